#!/bin/sh
# Lock-key LEDs against a real X server: Xvfb (-noreset keeps the LED state between
# clients) running the lock-key gtest binary. $1: the build directory.
. "$(dirname "$0")/lib/prologue.sh"
bin="$build/test_lockkeys"
need_built "$bin"
need_programs Xvfb xset xdotool
start_xvfb 1280x1024x24
"$bin" >"$tmp/out" 2>&1
rc=$?
cat "$tmp/out"
# The display tests must have run, not skipped.
if [ "$rc" -eq 0 ] && grep -q '^\[  SKIPPED \]' "$tmp/out"; then
    echo "lockkeys: display tests were skipped" >&2
    rc=1
fi
exit "$rc"
