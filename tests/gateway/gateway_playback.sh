#!/bin/sh
# A recording of the gateway played back in headless Chromium: the list page names it, the
# playback page shows the recorded screen read-only, and pause, speed and seek act on it.
# Skipped when Chromium, Debian's novnc or puppeteer-core cannot be had.
# Usage: gateway_playback.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] || skip "corvane-gateway not built"
command -v node >/dev/null || skip "node is not installed"
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || skip "Chromium is not installed"
[ -f /usr/share/novnc/core/rfb.js ] || skip "Debian's novnc is not installed"
mkdir -p "$tmp/dump"
mkdir -m 700 "$tmp/rec"
# Only the clock moves, about once a second: a recording of a few seconds holds a few frames.
start_bmc --encoding ast2100 --size 640x480 --animate clock --dump "$tmp/dump"
start_gw --record-dir "$tmp/rec" --record-cut-time 4s
wait_line "$tmp/gw.log" "recording cut:" 15 || fail "no whole recording: $(cat "$tmp/gw.log")"
# Without the client password the list is not given.
code=$(curl -s -m 5 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$webport/recordings.json")
[ "$code" = 401 ] || fail "recordings.json without a password: $code"
code=$(curl -s -m 5 -o /dev/null -w '%{http_code}' -u x:secret1 "http://127.0.0.1:$webport/playback.json?f=../gw.log")
[ "$code" = 404 ] || fail "a path outside the recordings: $code"
# The canvas is compared with the simulator's last frame: the clock may differ, and JPEG
# tiles add a little everywhere, so the mean is the measure.
out=$(HOME="$tmp" timeout 120 node "$(dirname "$0")/playback_check.js" "http://127.0.0.1:$webport/" secret1 \
    "$(last_dump)" 3 255 2>&1); rc=$?
echo "$out"
[ $rc -eq 77 ] && skip "$(echo "$out" | grep SKIPPED)"
[ $rc -eq 0 ] || fail "playback in the browser"
grep -q "power action\|key down\|pointer" "$tmp/sim.log" && fail "the playback sent input to the BMC"
finish
