#!/bin/sh
# A disk that stops answering while a full-motion session is recorded: the recorder's
# writer thread is held in every write (strace delays its write calls), yet a VNC client
# keeps getting new frames; the file ends whole, a gap is logged, and once the writer
# catches up a new file starts with the whole screen. Every file decodes whole with rmdecode.
# Skipped where strace is missing or may not attach to the gateway.
# Usage: gateway_record_stall.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] && [ -x "$probe" ] || skip "corvane-gateway or vncprobe not built"
command -v strace >/dev/null || skip "strace is not installed"
rmdecode="$build/rmdecode"
rec="$tmp/rec"
mkdir -m 700 "$rec"
start_bmc --encoding ast2100 --size 640x480 --precompute 8 --full-motion --precompute-content photo
start_gw --record-dir "$rec" --record-queue 2M
wait_line "$tmp/gw.log" "recording to" 15 || fail "not recording: $(cat "$tmp/gw.log")"
writer=""
for t in /proc/"$gwpid"/task/*; do [ "$(cat "$t/comm")" = recorder ] && writer=${t##*/}; done
[ -n "$writer" ] || fail "no recorder thread"
# Each write of the writer waits 3 s: the disk is stalled for as long as strace holds it.
strace -p "$writer" -e trace=write -e inject=write:delay_enter=3000000 -o "$tmp/strace.out" 2>"$tmp/strace.err" &
stracepid=$!
wait_until 5 grep -q attached "$tmp/strace.err" ||
    { kill "$stracepid" 2>/dev/null; skip "strace may not attach here: $(cat "$tmp/strace.err")"; }
wait_line "$tmp/gw.log" "ended early: the disk is behind" 15 || fail "no gap logged: $(cat "$tmp/gw.log")"
# The session goes on: two frames a second apart differ (the simulator's video moves).
probe "$tmp/client.pw" frame:"$tmp/a.ppm" pump:1000 frame:"$tmp/b.ppm"
[ $rc -eq 0 ] || fail "no frames while the disk is stalled: $out"
cmp -s "$tmp/a.ppm" "$tmp/b.ppm" && fail "the frames stopped while the disk is stalled"
kill "$stracepid" 2>/dev/null
wait "$stracepid" 2>/dev/null
wait_line "$tmp/gw.log" "recording resumed in" 20 || fail "the recording does not resume: $(cat "$tmp/gw.log")"
stop_gw
n=0
for f in "$rec"/*.rec; do
    n=$((n + 1))
    "$rmdecode" "$f" "$tmp/frame.raw" >"$tmp/rmdecode.out" 2>&1 ||
        fail "$(basename "$f") does not decode whole: $(cat "$tmp/rmdecode.out")"
    records=$(sed -n 's/.* \([0-9][0-9]*\) records.*/\1/p' "$tmp/rmdecode.out" | head -n 1)
    times=$(($(wc -l <"$f.times") - 1))
    [ -n "$records" ] && [ "$times" -ge "$records" ] || fail "$(basename "$f"): $times times for '$records' records"
    [ "$(stat -c %a "$f")" = 600 ] || fail "$(basename "$f") is not 0600"
done
[ "$n" -ge 2 ] || fail "$n files, wanted the one before the gap and the one after"
finish
