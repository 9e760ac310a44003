#!/bin/sh
# A BMC that stalls (the simulator stopped with SIGSTOP) must not freeze the console window:
# the window keeps answering while the frame loop waits, and the time-out is reported.
# Usage: viewer_stall.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
need_built "$build/bmcsim" "$jar" "$lib"
need_programs java Xvfb xdotool
start_xvfb 1280x1024x24
export BMCSIM_PASSWORD="pw-$$" CORVANE_PASSWORD="pw-$$"
start_sim "$tmp/log" --user operator --boot-step-ms 0 --size 800x600
# A stopped simulator cannot be killed by the clean-up until it runs again.
trap 'kill -CONT "$simpid" 2>/dev/null; cleanup' EXIT
: >"$tmp/viewer.log"  # emptied here: a reader must never see the last run's lines
java -Dcorvane.viewer.trace=true -Dcorvane.library="$lib" -jar "$jar" viewer --title corvane-stall \
    --host 127.0.0.1 --port "$port" --user operator >"$tmp/viewer.log" 2>&1 &
track $!
geometries() { grep -c '^viewer-geometry' "$tmp/viewer.log"; }
# The window answers: a resize is laid out and traced.
responsive() {
    before=$(geometries)
    xdotool search --name corvane-stall windowsize "$1" "$2" >/dev/null 2>&1
    wait_until 5 laid_out
}
laid_out() { [ "$(geometries)" -gt "$before" ]; }
wait_line "$tmp/viewer.log" "viewer-geometry .*remote=800,600" 30 || { echo "viewer did not start: $(cat "$tmp/viewer.log")"; exit 1; }
wait_line "$tmp/log" "update-request" 10

kill -STOP "$simpid"
# The silence itself is the case (no wait can stand in): three seconds of it, with the frame
# loop inside a read.
sleep 3
responsive 700 500 && pass "window answers while the BMC is silent" || fail "window froze while the BMC was silent"
grep -q "viewer-session-lost" "$tmp/viewer.log" && fail "session reported lost too early: $(grep viewer-session-lost "$tmp/viewer.log");" \
    "library: $(grep '^\[' "$tmp/viewer.log" | tail -n 3); simulator: $(tail -n 3 "$tmp/log")"
if wait_line "$tmp/viewer.log" "viewer-session-lost code=-2" 60; then
    pass "stall reported: $(grep viewer-session-lost "$tmp/viewer.log")"
else
    fail "no time-out reported: $(tail -n 3 "$tmp/viewer.log")"
fi
responsive 820 640 && pass "window answers after the time-out" || fail "window froze after the time-out"
[ $fails -eq 0 ] && echo "all stall checks passed"
exit $fails
