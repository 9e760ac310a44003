#!/bin/sh
# Clients that share one encoding of each update see the right pixels: clients of one
# encoding and of others (Tight at two qualities, raw at 32 and 16 bits, hextile, ZRLE) join
# while the picture changes, one leaves, one of the raw group stops reading; in the end each
# shows the simulator's frame, and the Tight clients took updates encoded for another.
# Usage: gateway_shared.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] && [ -x "$probe" ] || skip "corvane-gateway or vncprobe not built (libvncserver-dev, libcli11-dev)"
python3 -c "import cryptography" 2>/dev/null || skip "python3-cryptography is not installed"
mkdir -p "$tmp/dump"
start_bmc --encoding ast2100 --size 640x480 --animate none --no-pointer-in-video --dump "$tmp/dump"
start_gw

# bg NAME MEAN PEAK STEP...: a client in the background, its output in $tmp/NAME.out; at the end it
# waits for $tmp/done, then takes a whole frame and compares it with $tmp/ref.ppm within a
# mean and a peak channel difference (the loss of its encoding and format).
clients=""
bg() {
    name=$1 mean=$2 peak=$3
    shift 3
    ASAN_OPTIONS=detect_leaks=0 timeout 60 "$probe" "127.0.0.1:$gwport" "$tmp/client.pw" "$@" \
        waitfile:"$tmp/done" pump:300 frame:"$tmp/$name.ppm" match:"$tmp/ref.ppm":$mean:$peak >"$tmp/$name.out" 2>&1 &
    eval "pid_$name=$!"
    clients="$clients $name"
}
frames() { ls "$tmp/dump" | wc -l; }
# type KEYSYM: one key from a passing client; the simulator sends the changed picture.
type_key() {
    n=$(frames)
    probe "$tmp/client.pw" encodings:tight key:"$1":1 key:"$1":0 pump:200
    [ $rc -eq 0 ] || fail "typing $1: $out"
    wait_until 10 test "$(frames)" -gt "$n" || fail "no new frame after key $1"
}

bg tight1 3 16 encodings:tight frame:"$tmp/t0.ppm"
bg raw16 3 12 encodings:raw format:16 frame:"$tmp/r0.ppm"
for n in tight1 raw16; do wait_line "$tmp/$n.out" "frame:.* ok\|FAILED\|failed" 15 || fail "$n: no first frame"; done
type_key 78
# Mid-stream: more of the same groups, other groups, a client that stops reading.
python3 "$(dirname "$0")/stalled_reader.py" "$gwport" secret1 0 >"$tmp/stalled.out" 2>&1 &
stalled=$!
wait_line "$tmp/stalled.out" "stalled" 10 || fail "the stalled reader did not log in: $(cat "$tmp/stalled.out")"
bg tight2 3 16 encodings:tight
bg tightq2 6 120 encodings:tight quality:2
bg raw32 1 4 encodings:raw
bg hextile 1 4 encodings:hextile
bg zrle 1 4 encodings:zrle
bg leaver 3 16 encodings:tight frame:"$tmp/l0.ppm"
for n in tight2 tightq2 raw32 hextile zrle; do
    wait_line "$tmp/$n.out" "^connected" 15 || fail "$n did not connect: $(cat "$tmp/$n.out")"
done
type_key 79
wait_line "$tmp/leaver.out" "frame:.*l0.ppm ok" 15 || fail "leaver: no first frame"
kill "$pid_leaver"
type_key ff08
type_key 7a
cp "$(last_dump)" "$tmp/ref.ppm"
touch "$tmp/done"
for n in $clients; do
    [ "$n" = leaver ] && continue
    wait_line "$tmp/$n.out" "match:.* ok\|FAILED\|failed" 30 || fail "$n: no end"
    grep -q "match:.* ok" "$tmp/$n.out" || fail "$n: $(cat "$tmp/$n.out")"
done
# The stalled reader held only itself; the clients of its group had every frame.
kill "$stalled" 2>/dev/null
cmp -s "$tmp/tight1.ppm" "$tmp/tight2.ppm" || fail "two clients of one group saw different pictures"
cmp -s "$tmp/raw32.ppm" "$tmp/hextile.ppm" || fail "raw and hextile (both lossless) differ"
stop_gw
shared=$(sed -n 's/.*left (\([0-9]*\) updates, \([0-9]*\) shared with other clients)/\2/p' "$tmp/gw.err" |
    awk '{ s += $1 } END { print s + 0 }')
[ "$shared" -gt 0 ] || fail "no client was sent another's encoding: $(grep left "$tmp/gw.err")"

# A Tight client that stops asking for cursor shapes while the BMC's cursor is shown goes
# back to LibVNCServer's own encoder, which draws the cursor in: its zlib streams are reset
# first, so it goes on decoding (the cursor drawn in differs from the simulator's frame).
stop_sim
rm -f "$tmp/dump"/*
start_bmc --encoding ast2100 --size 640x480 --animate none --cursor-type mask --overlay 1 --dump "$tmp/dump"
start_gw
probe "$tmp/client.pw" encodings:tight frame:"$tmp/c1.ppm" cursor:12x19 \
    raw:0200000400000007ffffffe9ffffff01ffffff20 pump:300 frame:"$tmp/c2.ppm" match:"$(last_dump)":3:255
[ $rc -eq 0 ] || fail "after giving up cursor shapes: $out"
finish
