#!/bin/sh
# demo.sh BUILD_DIR [viewer|login|screenshot [FILE]]
# Starts the bundled BMC simulator on 127.0.0.1 with a password generated for this run and
# connects to it: the console window when a display is available, otherwise the headless
# screenshot tool (into BUILD_DIR/console-screenshot.png unless FILE is given). The password
# travels only through the environment of the two processes.
# The simulator is stopped when the demo ends. CORVANE_DEMO_LOG=FILE keeps the simulator's
# log in FILE after the demo.
set -eu
build=$(cd "${1:?usage: demo.sh BUILD_DIR [viewer|login|screenshot [FILE]]}" && pwd)
mode=${2:-viewer}
shot=${3:-$build/console-screenshot.png}
sim=$build/bmcsim
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
for f in "$sim" "$jar" "$lib"; do
  [ -e "$f" ] || { echo "demo: $f is missing; build first (scripts/build.sh $build)" >&2; exit 1; }
done
java=java
[ -n "${JAVA_HOME:-}" ] && [ -x "$JAVA_HOME/bin/java" ] && java=$JAVA_HOME/bin/java

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo.XXXXXX")
simpid=""
cleanup() {
  if [ -n "$simpid" ] && kill -0 "$simpid" 2>/dev/null; then
    kill "$simpid" 2>/dev/null || true
    wait "$simpid" 2>/dev/null || true
  fi
  if [ -n "${CORVANE_DEMO_LOG:-}" ] && [ -e "$tmp/bmcsim.log" ]; then
    cp "$tmp/bmcsim.log" "$CORVANE_DEMO_LOG" && echo "demo: simulator log kept in $CORVANE_DEMO_LOG"
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A fresh password per run, never on a command line.
CORVANE_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
BMCSIM_PASSWORD=$CORVANE_PASSWORD
export CORVANE_PASSWORD BMCSIM_PASSWORD
user=operator

# The window shows the simulated boot; a screenshot wants the desktop at once.
# The most common BMC video engine, with the remote cursor composed over it.
simopts="--encoding ast2100 --cursor"
[ "$mode" = viewer ] && [ -z "${DISPLAY:-}" ] && mode=headless
[ "$mode" = viewer ] || simopts="$simopts --boot-step-ms 0"
. "$(dirname "$0")/../tests/lib/sim.sh"
# shellcheck disable=SC2086
start_sim "$tmp/bmcsim.log" --listen 127.0.0.1 --user "$user" $simopts >&2
unset BMCSIM_PASSWORD
echo "demo: BMC simulator listening on 127.0.0.1:$port (user $user, password generated for this run)"
if [ -n "${CORVANE_DEMO_LOG:-}" ]; then
  echo "demo: simulator log: $tmp/bmcsim.log (kept in $CORVANE_DEMO_LOG at exit)"
else
  echo "demo: simulator log: $tmp/bmcsim.log (removed at exit; CORVANE_DEMO_LOG=FILE keeps it)"
fi
# While the window is open, a second tool reaches the same simulator with the password in a
# private file; the headless modes end with their one command, and the simulator with them.
if [ "$mode" = viewer ]; then
  (umask 077; printf '%s\n' "$CORVANE_PASSWORD" >"$tmp/password")
  launcher=$build/corvane
  [ -x "$launcher" ] || launcher="$java -Dcorvane.library=$lib -jar $jar"
  echo "demo: while the window is open, a second tool reaches it with:"
  echo "demo:   $launcher login --host 127.0.0.1 --port $port --user $user --password-file $tmp/password"
fi

run() {
  "$java" -Dcorvane.library="$lib" -jar "$jar" "$@" --host 127.0.0.1 --port "$port" --user "$user"
}

if [ "$mode" = headless ]; then
  echo "demo: no display (DISPLAY is not set), so no window; taking a headless screenshot instead"
  mode=screenshot
fi
status=0
case "$mode" in
  viewer)
    echo "demo: opening the console window; close it to end the demo"
    run viewer || status=$?
    if [ $status -eq 6 ]; then
      echo "demo: the display cannot be used; taking a headless screenshot instead"
      status=0
      run screenshot "$shot" --frames 40 || status=$?
      [ $status -eq 0 ] && echo "demo: the simulated console's screen is in $shot"
    fi
    ;;
  login)
    run login || status=$?
    ;;
  screenshot)
    run screenshot "$shot" || status=$?
    [ $status -eq 0 ] && echo "demo: the simulated console's screen is in $shot"
    ;;
  *)
    echo "demo: unknown mode $mode (viewer, login or screenshot)" >&2
    status=1
    ;;
esac
exit $status
