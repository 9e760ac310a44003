#!/bin/sh
# Sessions with the BMC simulator: input logging and decryption, device information,
# power, language, QoS, keep-alive, cursor, privilege between two viewers, broken updates.
# Usage: bmcsim_session.sh BUILD_DIR
set -u
build=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/sim.sh"
client="python3 $here/simclient.py"
tmp=$(mktemp -d)
simpid=""
trap '[ -n "$simpid" ] && kill "$simpid" 2>/dev/null; rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
# Sanitizer builds of the simulator report on its standard error.
check_err() {
    if grep -q "Sanitizer\|runtime error" "$tmp/err"; then fail "simulator: $(cat "$tmp/err")"; fi
}
export BMCSIM_PASSWORD=pw
KEY=000102030405060708090a0b0c0d0e0f
IV=a0a1a2a3a4a5a6a7a8a9aaabacadaeaf

start() { start_sim -e "$tmp/err" "$tmp/log" --keepalive 0 --encoding raw-test --size 64x48 --boot-step-ms 0 "$@"; }
stop() { stop_sim; check_err; }
# Waits (at most 10 s) until the log has a line matching $1.
wait_log() { wait_line "$tmp/log" "$1"; }
expect_log() { grep -q "$1" "$tmp/log" || fail "log lacks \"$1\""; }
expect_out() { echo "$out" | grep -q "$1" || fail "client output lacks \"$1\": $out"; }

# Keys and pointer events are logged; an encrypted pointer event is decrypted with the
# key of the environment; information requests are answered with the flags' values.
CORVANE_EVENT_KEY=$KEY CORVANE_EVENT_IV=$IV start --encrypt-events --mouse-mode 2 --keyboard-type 3
out=$($client "$port" admin pw recv:1 key:1:4 key:0:0xff39 ptr:1:300:200 ptrenc:$KEY:$IV:4:1023:767 \
      raw:35 recv:1 raw:37 recv:1 raw:360003 raw:37 recv:1 raw:070780 raw:0802 raw:3a raw:1601 \
      raw:3b000000010000000200000003 raw:3200050006 raw:1500000010ffffffff raw:1701 update:0 recv:1)
expect_out "msg type=53 1 3 1 2 1"
expect_out "msg type=55 1 2 1"
expect_out "msg type=55 0 3 1"
expect_out "msg type=0 w=64 h=48 enc=0"
stop
expect_log "conn=1 key down=1 key=0x00000004 'a'"
expect_log "conn=1 key down=0 key=0x0000ff39 CapsLock(led off)"
expect_log "conn=1 pointer encrypted=0 buttons=0x01 x=300 y=200"
expect_log "conn=1 pointer encrypted=1 buttons=0x04 x=1023 y=767"
expect_log "conn=1 pointer-type encrypt=0 mode=3"
expect_log "conn=1 mouse-sync value=1920"
expect_log "conn=1 mouse-reset mode=2"
expect_log "conn=1 mouse-hot-plug"
expect_log "conn=1 keepalive-answer flag=1"
expect_log "conn=1 qos a=1 b=2 c=3"
expect_log "conn=1 video-settings level=5 mode=6"
expect_log "conn=1 screen-position x=16 y=-1"
expect_log "conn=1 calibration value=1"
grep -q "$KEY\|$IV" "$tmp/log" "$tmp/err" && fail "the event key appears in the output"

# Without a key an encrypted event is reported, not guessed at.
start
out=$($client "$port" admin pw ptrenc:$KEY:$IV:1:5:6 raw:37 recv:1)
stop
expect_log "pointer events are encrypted but CORVANE_EVENT_KEY"
expect_log "pointer encrypted=1 undecrypted"

# Power: off blanks the screen and is reported as power 0; on boots again; the language
# set by one viewer is what the next request answers.
start --ui-lang 4,5
out=$($client "$port" admin pw raw:3c recv:1 raw:3d0000000900000008 raw:3c recv:1 raw:1a00 recv:1 raw:37 recv:1 \
      raw:1a01 recv:1)
stop
expect_out "msg type=60 4 5"
expect_out "msg type=60 9 8"
[ "$(echo "$out" | grep -c 'msg type=55 0 1 0')" -eq 2 ] || fail "power off not reported twice (push, answer): $out"
expect_out "msg type=55 0 1 1"
expect_log "power action=0 (power off: off)"
expect_log "power action=1 (power on: booting)"
expect_log "ui-language-set a=9 b=8"

# The screen of a powered-off server is black; a running one is not.
start --power-off --dump "$tmp"
$client "$port" admin pw update:0 recv:1 raw:1a01 recv:1 update:0 recv:1 >/dev/null
stop
python3 - "$tmp/conn-1-frame-0.ppm" "$tmp/conn-1-frame-1.ppm" <<'PY' || fail "power-off frame not black or desktop blank"
import sys
def px(p):
    d = open(p, "rb").read()
    return d[len(b"P6\n64 48\n255\n"):]
off, on = px(sys.argv[1]), px(sys.argv[2])
sys.exit(0 if len(off) == 64 * 48 * 3 and not any(off) and any(on) else 1)
PY

# A static screen answers an incremental request only once something changed (here the
# typed login line); full requests are always answered. Sizes cycle with --size-cycle and
# --close-after ends the connection.
start --animate none --size 320x240,160x120 --size-cycle 2 --close-after 4
out=$($client "$port" admin pw update:0 recv:1 update:1 key:1:4 recv:1 update:0 recv:1 update:0 recv:1 recv:1)
stop
[ "$(echo "$out" | grep -c 'w=320 h=240 enc=0 overlay=0 len=307200')" -eq 2 ] || fail "first two updates: $out"
[ "$(echo "$out" | grep -c 'w=160 h=120 enc=0 overlay=0 len=76800')" -eq 2 ] || fail "next two updates: $out"
expect_out "connection ended: closed"
expect_log "closing after 4 updates"

# Keep-alives arrive at the interval; the cursor pattern follows the first update and a
# cursor-position request is answered.
start --keepalive 1 --cursor
out=$($client "$port" admin pw update:0 recv:2 ptr:0:10:20 raw:19 recv:2)
stop
expect_out "msg type=4 x=32 y=24 w=12 h=19 pattern=1 type=0"
expect_out "msg type=4 x=10 y=20 w=12 h=19 pattern=0"
expect_out "msg type=22 flag=1"
expect_log "cursor-position-request"
# The alpha cursor type travels in the pattern message.
start --cursor-type alpha
out=$($client "$port" admin pw update:0 recv:2)
stop
expect_out "msg type=4 x=32 y=24 w=12 h=19 pattern=1 type=1"

# In overlay mode 0 the pointer is part of the video, as a real BMC's frames show it: once
# the viewer has moved it, the next update draws the arrow there; overlay mode 1 (the viewer
# draws the cursor) and --no-pointer-in-video leave the frames alone.
check_pointer() { # want(drawn|absent) simulator flags...
    want=$1; shift
    rm -rf "$tmp/pv"; mkdir -p "$tmp/pv"
    start --animate none --dump "$tmp/pv" "$@"
    $client "$port" admin pw update:0 recv:1 ptr:0:20:10 update:0 recv:1 >/dev/null
    stop
    python3 - "$tmp/pv/conn-1-frame-0.ppm" "$tmp/pv/conn-1-frame-1.ppm" "$want" <<'PY' || fail "pointer $want with $*"
import sys
def px(p):
    d = open(p, "rb").read()
    return d[len(b"P6\n64 48\n255\n"):]
before, after, want = px(sys.argv[1]), px(sys.argv[2]), sys.argv[3]
at = lambda img, x, y: tuple(img[(y * 64 + x) * 3:(y * 64 + x) * 3 + 3])
drawn = at(after, 20, 10) == (0, 0, 0) and at(after, 21, 12) == (255, 255, 255)
sys.exit(0 if (drawn if want == "drawn" else after == before) else 1)
PY
}
check_pointer drawn
check_pointer absent --overlay 1
check_pointer absent --no-pointer-in-video

# A second viewer while one is connected: both get privilege messages, and the first
# viewer's privilege request reaches the second.
start --max-connections 2
$client "$port" admin pw recv:1 raw:3800000005000000006f6b$(printf '%0124d' 0) sleep:500 >"$tmp/a" &
apid=$!
wait_log "conn=1 login ok" || fail "first viewer did not log in"
out=$($client "$port" admin pw recv:2)
wait $apid
expect_out "msg type=57 kind=1 value=4 data=admin@127.0.0.1"
expect_out "msg type=57 kind=3 value=5 data=ok"
grep -q "msg type=57 kind=2 value=2 data=admin@127.0.0.1" "$tmp/a" || fail "first viewer not told: $(cat "$tmp/a")"
expect_log "conn=1 privilege-request kind=5 data=\"ok\""
stop

# Without multi-session support the second viewer only gets 1x1 updates. The first one
# stays connected until the second one's power action reaches it as message 55.
start --max-connections 2 --single-session
$client "$port" admin pw recv:1 >"$tmp/a" &
apid=$!
wait_log "conn=1 login ok" || fail "first viewer did not log in"
out=$($client "$port" admin pw update:0 recv:1 raw:1a00 recv:1)
wait $apid
expect_out "msg type=0 w=1 h=1 enc=0 overlay=0 len=4"
grep -q "msg type=55 0 1 0" "$tmp/a" || fail "first viewer: $(cat "$tmp/a")"
grep -q "msg type=57" "$tmp/a" && fail "privilege message in single-session mode"
expect_log "conn=2 single-session"
stop

# Broken messages for the viewer's robustness tests.
check_hostile() {
    mode=$1 want=$2; shift 2
    start --hostile "$mode"
    out=$($client "$port" admin pw "$@")
    stop
    expect_out "$want"
    expect_log "hostile $mode"
}
check_hostile huge-length "connection ended" update:0 recv:1
check_hostile truncated "connection ended" update:0 recv:1
check_hostile negative-length "len=-5" update:0 recv:1
check_hostile oversize "len=7340032" update:0 recv:1 update:1 recv:1
check_hostile one-by-one "w=1 h=1" update:0 recv:1
check_hostile huge-screen "w=4096 h=4096" update:0 recv:1
check_hostile unknown-encoding "enc=12345" update:0 recv:1
check_hostile huge-cursor "w=1000 h=1000 pattern=1" update:0 recv:2
check_hostile unknown-type "msg type=200" update:0 recv:1
start --hostile huge-name
out=$($client "$port" admin pw); stop
expect_log "hostile huge-name"

# A client that sends a type the dialect does not have is dropped, the simulator goes on.
start --max-connections 2
$client "$port" admin pw raw:63 >/dev/null
out=$($client "$port" admin pw update:0 recv:1)
expect_out "msg type=0"
expect_log "conn=1 closed: unknown message type 99"
stop

[ "$fails" -eq 0 ] && echo "bmcsim_session: all checks passed"
[ "$fails" -eq 0 ]
