#!/bin/sh
# A rack of ten simulators behind one supervisor: the index lists them all with live
# thumbnails; a simulator that dies is shown down and back up, a gateway process that dies
# is restarted.
# Usage: gateway_rack.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] || skip "corvane-gateway not built"
command -v curl >/dev/null || skip "curl is not installed"
sims=""
: >"$tmp/rack"
for i in 0 1 2 3 4 5 6 7 8 9; do
    BMCSIM_PASSWORD=pw start_sim -e "$tmp/sim$i.err" "$tmp/sim$i.log" --keepalive 0 --boot-step-ms 0 --encoding hermon \
        --size 320x240 --animate clock
    sims="$sims $simpid"
    eval "simpid$i=$simpid simport$i=$port"
    echo "bmc-$i 127.0.0.1:$port admin $tmp/bmc.pw  # rack slot $i" >>"$tmp/rack"
done
simpid=""
cleanup_rack() { for p in $sims; do kill "$p" 2>/dev/null; done; cleanup; }
trap cleanup_rack EXIT

start_listening -e "$tmp/gw.err" "$tmp/gw.log" "$gw" --rack "$tmp/rack" --client-password-file "$tmp/client.pw" \
    --listen 127.0.0.1:0 --reconnect-max 2 --audit "$tmp/audit.log" --no-audit-syslog
gwpid=$listen_pid index=$listen_port
grep -q "index on" "$tmp/gw.log" || fail "no index announced: $(cat "$tmp/gw.log")"
get() { curl -s -m 5 -u "any:secret1" "http://127.0.0.1:$index$1"; }
# Waits (at most $2 s) until rack.json says what $1 greps for.
rack_says() { get /rack.json | grep -q "$1"; }
wait_rack() { wait_until "$2" rack_says "$1"; }
connected() { get /rack.json | grep -o '"bmc":"connected"' | wc -l; }
all_connected() { [ "$(connected)" -eq 10 ]; }

wait_until 15 all_connected || fail "not all ten consoles connected: $(get /rack.json)"
[ "$(curl -s -m 5 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$index/")" = 401 ] || fail "index served without the password"
[ "$(curl -s -m 5 -o /dev/null -w '%{http_code}' -u any:wrong "http://127.0.0.1:$index/")" = 401 ] || fail "index served with a wrong password"
page=$(get /)
for i in 0 1 2 3 4 5 6 7 8 9; do
    echo "$page" | grep -q "id=\"c-bmc-$i\"" || fail "index lacks bmc-$i"
done
get /thumb/bmc-3.jpg >"$tmp/t1.jpg"
[ "$(head -c 2 "$tmp/t1.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "thumbnail is not a JPEG"
# Live: the clock moves, so a later thumbnail differs.
thumb_changed() { get /thumb/bmc-3.jpg >"$tmp/t2.jpg" && ! cmp -s "$tmp/t1.jpg" "$tmp/t2.jpg"; }
wait_until 10 thumb_changed || fail "thumbnail did not change"
child_port=$(get /rack.json | grep -o '"name":"bmc-3",[^}]*"web":[0-9]*' | sed 's/.*://')
snap=$(curl -s -m 5 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$child_port/snapshot.jpg")
[ "$snap" = 403 ] || fail "a console's picture is served without the rack's token ($snap)"

# A simulator dies: shown lost, then connected again once it is back on its port.
kill "$simpid5"
wait_rack '"name":"bmc-5"[^}]*"bmc":"lost"' 10 || fail "dead BMC not shown: $(get /rack.json)"
BMCSIM_PASSWORD=pw start_sim "$tmp/sim5b.log" --port "$simport5" --keepalive 0 --boot-step-ms 0 --encoding hermon \
    --size 320x240
sims="$sims $simpid"
simpid=""
wait_rack '"name":"bmc-5"[^}]*"bmc":"connected"' 15 || fail "BMC back but not shown up: $(get /rack.json)"
# The consoles' events are in the front's one audit trail, under their names.
wait_line "$tmp/audit.log" '"event":"bmc-back",.*"console":"bmc-5"' 5 || fail "no bmc-back of bmc-5: $(cat "$tmp/audit.log")"
grep -q '"event":"bmc-lost",.*"console":"bmc-5"' "$tmp/audit.log" || fail "no bmc-lost of bmc-5"

# A gateway process dies: the supervisor restarts it on the same port.
pid7=$(get /rack.json | grep -o '"name":"bmc-7"[^}]*' | sed 's/.*"pid":\([0-9]*\).*/\1/')
port7=$(get /rack.json | grep -o '"name":"bmc-7","port":[0-9]*' | sed 's/.*://')
kill -KILL "$pid7"
wait_rack '"name":"bmc-7"[^}]*"process":"down"' 5 || fail "dead gateway process not shown down"
wait_rack "\"name\":\"bmc-7\",\"port\":$port7,\"process\":\"running\",\"bmc\":\"connected\"[^}]*\"restarts\":1" 15 ||
    fail "gateway process not restarted: $(get /rack.json)"
[ "$(connected)" -eq 10 ] || fail "after the failures not all ten are connected: $(get /rack.json)"

# SIGTERM ends the supervisor and every gateway process.
pids=$(get /rack.json | grep -o '"pid":[0-9]*' | sed 's/.*://')
kill -TERM "$gwpid"
wait_gone "$gwpid" 5 || fail "rack still running 5 s after SIGTERM"
gwpid=""
for p in $pids; do kill -0 "$p" 2>/dev/null && fail "gateway process $p outlived the rack"; done

# --rack-ports: each line's ports fixed by its place in the rack file, VNC then web; a port
# another program holds is reported and retried.
# A free range of four ports, the third held by another program until the holder ends.
python3 -c "
import random, socket, time
for _ in range(200):
    b = random.randrange(20000, 30000)
    ss = [socket.socket() for _ in range(4)]
    try:
        for i, s in enumerate(ss): s.bind(('127.0.0.1', b + i))
    except OSError:
        continue
    finally:
        for s in ss: s.close()
    h = socket.socket(); h.bind(('127.0.0.1', b + 2)); h.listen()
    open('$tmp/base', 'w').write(str(b))
    time.sleep(5)
    break" &
holder=$!
wait_until 10 test -s "$tmp/base" || fail "no free ports for the rack"
base=$(cat "$tmp/base")
head -2 "$tmp/rack" >"$tmp/rack2"
start_listening -e "$tmp/gw.err" "$tmp/gw.log" "$gw" --rack "$tmp/rack2" --client-password-file "$tmp/client.pw" \
    --listen 127.0.0.1:0 --rack-ports "$base-$((base + 3))" --reconnect-max 1
gwpid=$listen_pid index=$listen_port
wait_rack "\"name\":\"bmc-0\",\"port\":$base,[^}]*\"bmc\":\"connected\"[^}]*\"web\":$((base + 1))" 10 ||
    fail "the first line's ports are not $base and $((base + 1)): $(get /rack.json) $(tail -5 "$tmp/gw.err")"
wait_line "$tmp/gw.log" "bmc-1.*$((base + 2)).*Address already in use" 10 ||
    wait_line "$tmp/gw.err" "$((base + 2)).*Address already in use" 1 || fail "a taken port not reported: $(tail -5 "$tmp/gw.log" "$tmp/gw.err")"
wait "$holder"
wait_rack "\"name\":\"bmc-1\",\"port\":$((base + 2)),[^}]*\"bmc\":\"connected\"" 15 ||
    fail "the second console not up on its port once free: $(get /rack.json)"
kill -TERM "$gwpid"; wait "$gwpid"; gwpid=""
"$gw" --rack "$tmp/rack" --client-password-file "$tmp/client.pw" --rack-ports "$base-$((base + 3))" >"$tmp/o.out" 2>&1 &&
    fail "ten consoles on four ports"
grep -q "consoles need 20" "$tmp/o.out" || fail "no reason for a range too small: $(cat "$tmp/o.out")"

# With a certificate the index and the consoles are served over https only; the supervisor
# still sees each console's state and thumbnail.
if command -v openssl >/dev/null; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 1 \
        -subj /CN=127.0.0.1 >/dev/null 2>&1
    head -1 "$tmp/rack" >"$tmp/rack1"
    start_listening -e "$tmp/gw.err" "$tmp/gw.log" "$gw" --rack "$tmp/rack1" --client-password-file "$tmp/client.pw" \
        --listen 127.0.0.1:0 --tls-cert "$tmp/cert.pem" --tls-key "$tmp/key.pem"
    gwpid=$listen_pid index=$listen_port
    [ "$(curl -s -m 5 -o /dev/null -w '%{redirect_url}' "http://127.0.0.1:$index/")" = "https://127.0.0.1:$index/" ] ||
        fail "plain http to the index not sent to https"
    tls_connected() { curl -sk -m 5 -u any:secret1 "https://127.0.0.1:$index/rack.json" | grep -q '"bmc":"connected"'; }
    wait_until 10 tls_connected || fail "console state not seen behind TLS"
    curl -sk -m 5 -u any:secret1 "https://127.0.0.1:$index/thumb/bmc-0.jpg" >"$tmp/t3.jpg"
    [ "$(head -c 2 "$tmp/t3.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "no thumbnail behind TLS"
    kill -TERM "$gwpid"; wait "$gwpid"; gwpid=""
fi
finish
