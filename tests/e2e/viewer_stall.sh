#!/bin/sh
# A BMC that stalls (the simulator stopped with SIGSTOP) must not freeze the console window:
# the window keeps answering while the frame loop waits, and the time-out is reported.
# Usage: viewer_stall.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
sim=$build/bmcsim
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
for f in "$sim" "$jar" "$lib"; do
    [ -e "$f" ] || { echo "SKIP: $f is not built"; exit 0; }
done
for p in java Xvfb xdotool; do
    command -v $p >/dev/null || { echo "SKIP: $p is not installed"; exit 0; }
done
tmp=$(mktemp -d)
pid="" xpid="" vpid=""
cleanup() {
    [ -n "$pid" ] && { kill -CONT "$pid"; kill "$pid"; } 2>/dev/null
    [ -n "$vpid" ] && kill "$vpid" 2>/dev/null
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
pass() { echo "ok: $*"; }

. "$(dirname "$0")/lib/xvfb.sh"
start_xvfb 1280x1024x24
export BMCSIM_PASSWORD="pw-$$" CORVANE_PASSWORD="pw-$$"
"$sim" --port 0 --user operator --boot-step-ms 0 --size 800x600 >"$tmp/log" 2>&1 &
pid=$!
port=""
for _ in $(seq 200); do
    port=$(sed -n 's/^bmcsim: listening on .*:\([0-9][0-9]*\)$/\1/p' "$tmp/log")
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { echo "simulator did not start: $(cat "$tmp/log")"; exit 1; }
java -Dcorvane.viewer.trace=true -Dcorvane.library="$lib" -jar "$jar" viewer --title corvane-stall \
    --host 127.0.0.1 --port "$port" --user operator >"$tmp/viewer.log" 2>&1 &
vpid=$!
wait_viewer() { # pattern tries
    for _ in $(seq "$2"); do grep -q "$1" "$tmp/viewer.log" && return 0; sleep 0.1; done
    return 1
}
geometries() { grep -c '^viewer-geometry' "$tmp/viewer.log"; }
# The window answers: a resize is laid out and traced.
responsive() {
    before=$(geometries)
    xdotool search --name corvane-stall windowsize "$1" "$2" >/dev/null 2>&1
    for _ in $(seq 50); do [ "$(geometries)" -gt "$before" ] && return 0; sleep 0.1; done
    return 1
}
wait_viewer "viewer-geometry .*remote=800,600" 300 || { echo "viewer did not start: $(cat "$tmp/viewer.log")"; exit 1; }
sleep 1

kill -STOP "$pid"
sleep 3
responsive 700 500 && pass "window answers while the BMC is silent" || fail "window froze while the BMC was silent"
grep -q "viewer-session-lost" "$tmp/viewer.log" && fail "session reported lost too early"
if wait_viewer "viewer-session-lost code=-2" 600; then
    pass "stall reported: $(grep viewer-session-lost "$tmp/viewer.log")"
else
    fail "no time-out reported: $(tail -n 3 "$tmp/viewer.log")"
fi
responsive 820 640 && pass "window answers after the time-out" || fail "window froze after the time-out"
[ $fails -eq 0 ] && echo "all stall checks passed"
exit $fails
