#!/bin/sh
# Hostile clients while a legitimate one watches (attack.py): half handshakes, clients that
# stop reading or stop mid-message, 1,000 silent sockets, slow HTTP heads, challenges
# answered together, guesses from rotating addresses, brute force on the web log-in. The
# watcher's frames must keep coming and a new client must get its first frame. Then the
# descriptor limit, and WebSocket clients that vanish mid-update (vanish.py).
# Usage: gateway_attack.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] || skip "corvane-gateway not built"
python3 -c "import cryptography" 2>/dev/null || skip "python3-cryptography is not installed"
# 1,000 sockets of the attacker and the gateway's own on one machine.
[ "$(ulimit -n)" -ge 2200 ] || ulimit -n 4096 2>/dev/null || skip "cannot open enough descriptors"
start_bmc --encoding hermon --size 320x200 --animate frame
start_gw
timeout 120 python3 "$(dirname "$0")/attack.py" "$gwport" "$webport" secret1; rc=$?
[ $rc -eq 0 ] || fail "an attack took the legitimate client's frames or got too many guesses"
grep -q "failed authentication" "$tmp/gw.err" || fail "failed log-ins are not logged"
kill -0 "$gwpid" 2>/dev/null || fail "the gateway died under attack: $(tail -5 "$tmp/gw.err")"
stop_gw

# A browser's socket opened ahead of its request and silent for a while gets the page, not
# the RFB greeting.
start_gw
early=$(python3 -c "
import socket, time
s = socket.create_connection(('127.0.0.1', $webport))
time.sleep(1.0)
s.sendall(b'GET /vnc.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
print(s.recv(12).decode(errors='replace'))")
[ "$early" = "HTTP/1.1 200" ] || fail "a silent early socket on the web port got '$early'"
stop_gw

# At the descriptor limit connections are refused without the accept thread spinning, and a
# client gets in once there is room again. (A still screen: the gateway has nothing else to do.)
stop_sim
start_bmc --encoding hermon --size 320x200 --animate none
(ulimit -n 48 && exec "$gw" --host 127.0.0.1 --port "$simport" --password-file "$tmp/bmc.pw" \
    --client-password-file "$tmp/client.pw" --listen 127.0.0.1:0 >"$tmp/gw.log" 2>"$tmp/gw.err") &
gwpid=$!
wait_line "$tmp/gw.log" "logged in" 10 || fail "the gateway with 48 descriptors did not start"
gwport=$(port_of "$tmp/gw.log")
ticks=$(python3 -c "
import socket, time, os
held = []
for i in range(80):
    try:
        s = socket.socket(); s.bind(('127.0.0.%d' % (2 + i % 40), 0)); s.connect(('127.0.0.1', $gwport)); held.append(s)
    except OSError:
        pass
def cpu():
    f = open('/proc/$gwpid/stat').read().rsplit(')', 1)[1].split()
    return int(f[11]) + int(f[12])
a = cpu(); time.sleep(2); print(cpu() - a)
for s in held: s.close()")
[ "${ticks:-999}" -lt 40 ] || fail "at the descriptor limit the gateway used $ticks ticks in 2 s"
sleep 6  # the held connections' handshakes time out
probe "$tmp/client.pw" frame:"$tmp/after.ppm"
[ $rc -eq 0 ] || fail "no client served after the descriptor limit was reached: $out"

# Browsers gone while their update is being written (a tab closed mid-frame): the client's
# input and output threads end it at once, which must cost nothing but that client.
stop_gw; stop_sim
start_bmc --size 1920x1080 --animate none
start_gw
timeout 60 python3 "$(dirname "$0")/vanish.py" "$webport" secret1 20 >"$tmp/vanish.out" 2>&1
out=$(timeout 20 python3 "$(dirname "$0")/rfblogin.py" ws "$webport" secret1 2>&1)
[ "$out" = ok ] || fail "no client served after WebSocket clients went mid-update: $(cat "$tmp/vanish.out") $(tail -2 "$tmp/gw.err")"
finish
