#!/bin/sh
# Session recordings of the gateway: files cut by time decode whole with rmdecode, also
# after a kill -9 in the middle of full-motion 1080p records; each has its frame times and
# `corvane export` reads it; a rack's consoles record into folders of their own.
# Usage: gateway_record.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] || skip "corvane-gateway not built"
rmdecode="$build/rmdecode"
rec="$tmp/rec"
mkdir -m 700 "$rec"

# Every file whole: rmdecode decodes each to its end, and its times list no fewer records.
check_files() {
    n=0
    for f in "$1"/*.rec; do
        [ -f "$f" ] || continue
        # A kill between a cut and the next record leaves the new file empty (whole, too).
        [ -s "$f" ] || continue
        n=$((n + 1))
        "$rmdecode" "$f" "$tmp/frame.raw" >"$tmp/rmdecode.out" 2>&1 ||
            fail "$2: $(basename "$f") does not decode whole: $(cat "$tmp/rmdecode.out")"
        records=$(sed -n 's/.* \([0-9][0-9]*\) records.*/\1/p' "$tmp/rmdecode.out" | head -n 1)
        times=$(($(wc -l <"$f.times") - 1))
        [ -n "$records" ] && [ "$times" -ge "$records" ] || fail "$2: $(basename "$f"): $times times for '$records' records"
        [ "$(stat -c %a "$f")" = 600 ] || fail "$2: $(basename "$f") is not 0600"
    done
    [ "$n" -ge "$3" ] || fail "$2: $n files, wanted at least $3"
}

# Cut every second: whole files, each starting with the whole screen.
start_bmc --encoding hermon --size 640x480 --animate frame
start_gw --record-dir "$rec" --record-cut-time 1s
wait_count "$tmp/gw.log" "recording cut:" 3 15 || fail "no three cuts: $(cat "$tmp/gw.log")"
stop_gw
grep -q "recording ended:" "$tmp/gw.log" || fail "the end of the recording is not logged"
check_files "$rec" "cut by time" 4
if [ -x "$build/corvane" ] && command -v java >/dev/null; then
    first=$(ls "$rec"/*.rec | head -n 1)
    "$build/corvane" export "$first" "$tmp/frames" >"$tmp/export.out" 2>&1 || fail "export: $(cat "$tmp/export.out")"
    [ "$(($(wc -l <"$tmp/frames/times.csv") - 1))" -eq "$(ls "$tmp/frames"/*.png | wc -l)" ] ||
        fail "export: times.csv and the frames disagree"
fi
stop_sim

# kill -9 while 1080p full-motion records are being written: the guard cuts the last one.
rm -f "$rec"/*
start_bmc --encoding ast2100 --size 1920x1080 --precompute 8 --full-motion --precompute-content photo
start_gw --record-dir "$rec" --record-cut-time 1s
wait_count "$tmp/gw.log" "recording cut:" 1 15 || fail "no cut at 1080p: $(cat "$tmp/gw.log")"
kill -9 "$gwpid"
wait "$gwpid" 2>/dev/null
gwpid=""
for f in "$rec"/*.rec; do flock "$f" true; done  # the guard is done with it
check_files "$rec" "after kill -9" 2
stop_sim

# A rack: each console records into DIR/NAME/; a record directory others can write is refused.
start_bmc --encoding hermon --size 320x240 --animate clock
echo "bmc-a 127.0.0.1:$simport admin $tmp/bmc.pw" >"$tmp/rack"
chmod 770 "$rec"
"$gw" --rack "$tmp/rack" --client-password-file "$tmp/client.pw" --listen 127.0.0.1:0 --record-dir "$rec" \
    >"$tmp/refused.log" 2>&1 && fail "a group-writable record directory was taken"
grep -q "others can write" "$tmp/refused.log" || fail "refusal does not say why: $(cat "$tmp/refused.log")"
chmod 700 "$rec"
rm -f "$rec"/*
start_listening -e "$tmp/rack.err" "$tmp/rack.log" "$gw" --rack "$tmp/rack" --client-password-file "$tmp/client.pw" \
    --listen 127.0.0.1:0 --record-dir "$rec"
gwpid=$listen_pid
wait_line "$tmp/rack.log" "recording to $rec/bmc-a/bmc-a-" 15 || fail "the rack's console does not record: $(cat "$tmp/rack.log")"
[ "$(stat -c %a "$rec/bmc-a")" = 700 ] || fail "the console's folder is not 0700"
# Played back through the front's /c/bmc-a/: the first record, decoded here, is the screen.
f=$(ls "$rec/bmc-a"/*.rec | head -n 1)
wait_until 10 sh -c "[ \$(stat -c %s '$f') -gt 24 ]" || fail "nothing recorded in $f"
python3 -c "
import struct, sys
d = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(d[:24 + struct.unpack('>I', d[20:24])[0]])" "$f" "$tmp/first.rec"
"$rmdecode" "$tmp/first.rec" "$tmp/first.raw" >/dev/null 2>&1 || fail "the first record does not decode"
front=$(sed -n 's/.*index on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$tmp/rack.log" | head -n 1)
[ -n "$front" ] || front=$listen_port
out=$(timeout 30 python3 "$(dirname "$0")/rack_playback.py" "$front" bmc-a "$(cat "$tmp/client.pw")" "$tmp/first.raw" \
    320 240 $(($(stat -c %s "$tmp/first.raw") / 4 / 240)) 2>&1) || fail "playback through the rack: $out"
echo "$out"
stop_gw
check_files "$rec/bmc-a" "rack" 1
stop_sim
finish
