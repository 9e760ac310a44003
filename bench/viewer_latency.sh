#!/bin/sh
# Every change the simulator sends reaches the console window, and how long it takes:
# 200 changes (a character typed on the simulated login line, then removed), each timed from
# the first byte of the server's answer to the pixels on the X screen, next to the time the
# frame loop took to decode and copy the same update. Figures only; nothing is asserted about
# them.
# Usage: bench/viewer_latency.sh BUILD_DIR [CHANGES] [ENCODING]
set -u
build=$(cd "$1" && pwd)
changes=${2:-200}
encoding=${3:-hermon}
simulator=$build/bmcsim
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
tests=$build/corvane_tests.jar
for f in "$simulator" "$jar" "$lib" "$tests"; do
    [ -e "$f" ] || { echo "viewer_latency.sh: $f is not built" >&2; exit 2; }
done
for p in java Xvfb; do
    command -v $p >/dev/null || { echo "viewer_latency.sh: $p is not installed" >&2; exit 2; }
done
tmp=$(mktemp -d)
simpid="" xpid=""
cleanup() {
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
. "$(dirname "$0")/../tests/e2e/lib/xvfb.sh"
start_xvfb 1280x1024x24
unset _AWT_MAX_POLL_TIMEOUT  # measured as users run it, not with the tests' toolkit setting
export BMCSIM_PASSWORD="pw-$$" CORVANE_PASSWORD="pw-$$"
. "$(dirname "$0")/../tests/lib/sim.sh"
start_sim "$tmp/log" --user operator --boot-step-ms 0 --animate none --keepalive 0 --encoding "$encoding"
java -Dcorvane.library="$lib" -cp "$tests:$jar" corvane.viewer.LatencyBench 127.0.0.1 "$port" operator "$changes" \
    2>&1 | grep -v '^\[runImage'
