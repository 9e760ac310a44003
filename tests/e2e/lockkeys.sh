#!/bin/sh
# Lock-key LEDs against a real X server: starts its own Xvfb (-noreset keeps the LED state
# between clients) and runs the lock-key gtest binary on it. $1: the build directory.
set -u
build=${1:?build directory}
bin="$build/test_lockkeys"
if [ ! -x "$bin" ]; then
  echo "lockkeys: $bin was not built" >&2
  exit 1
fi
for tool in Xvfb xset xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "lockkeys: $tool is missing" >&2; exit 1; }
done

# Xvfb picks a free display number itself (-displayfd), so parallel tests cannot collide.
log=$(mktemp)
numfile=$(mktemp)
Xvfb -displayfd 3 -noreset -nolisten tcp 3>"$numfile" >"$log" 2>&1 &
xpid=$!
cleanup() { kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; rm -f "$log" "$numfile"; }
trap cleanup EXIT INT TERM

tries=0
n=""
while :; do
  n=$(tr -dc 0-9 <"$numfile")
  if [ -n "$n" ] && DISPLAY=":$n" xset q >/dev/null 2>&1; then break; fi
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$xpid" 2>/dev/null; then
    echo "lockkeys: Xvfb did not come up" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done

out=$(mktemp)
DISPLAY=":$n" "$bin" >"$out" 2>&1
rc=$?
cat "$out"
# The display tests must have run, not skipped.
if [ "$rc" -eq 0 ] && grep -q '^\[  SKIPPED \]' "$out"; then
  echo "lockkeys: display tests were skipped" >&2
  rc=1
fi
rm -f "$out"
exit "$rc"
