#!/bin/sh
# The gateway's passwords (BMC, full-access, view-only, VeNCrypt) are nowhere in its memory
# in plain text, after clients have logged in by every way (VNC, VeNCrypt, WebSocket, the
# web's Basic log-in) and after the BMC has been logged into again.
# Usage: gateway_secrets.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
here=$(dirname "$0")
[ -x "$gw" ] && [ -x "$probe" ] || skip "corvane-gateway or vncprobe not built (libvncserver-dev, libcli11-dev)"
command -v openssl >/dev/null || skip "no openssl to make a certificate"
python3 -c "import cryptography" 2>/dev/null || skip "no python3-cryptography"

# Long and odd enough that none turns up in memory by chance.
bmcpw=Kq7vZr2wXm9tB
echo Zq8vK3jN >"$tmp/client.pw"
echo Yh2pW5eR >"$tmp/view.pw"
echo Tq9-real-Ks3-long >"$tmp/tls.pw"
echo "$bmcpw" >"$tmp/bmc.pw"
chmod 600 "$tmp"/*.pw
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 30 \
    -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1" >/dev/null 2>&1
chmod 600 "$tmp/key.pem"

BMCSIM_PASSWORD=$bmcpw start_sim -e "$tmp/sim.err" "$tmp/sim.log" --keepalive 0 --boot-step-ms 0 --encoding hermon \
    --size 64x48 --animate none
simport=$port
start_gw --view-only-password-file "$tmp/view.pw" --tls-cert "$tmp/cert.pem" --tls-key "$tmp/key.pem" \
    --tls-password-file "$tmp/tls.pw" --tls-user alice

# Every way in, right and wrong; the WebSocket's answer is checked by the gateway's hook.
VNCPROBE_USER=alice VNCPROBE_CA="$tmp/cert.pem" probe "$tmp/tls.pw" frame:"$tmp/c.ppm"
[ $rc -eq 0 ] || fail "VeNCrypt log-in: $out"
# The view-only one's key must not reach the BMC, the full one's must.
# way | password | rfblogin status | key | reaches the BMC (the wrong ones last: they make the address wait)
while IFS='|' read -r way pw want key reach; do
    port=$gwport
    [ "$way" = wss ] && port=$webport
    before=$(grep -c "key down=1" "$tmp/sim.log")
    out=$(timeout 20 python3 "$here/rfblogin.py" "$way" "$port" "$pw" $key 2>&1); rc=$?
    [ $rc -eq "$want" ] || fail "$way log-in with $pw: status $rc, want $want: $out"
    [ -z "$key" ] && continue
    sleep 0.3
    if [ "$(grep -c "key down=1" "$tmp/sim.log")" -gt "$before" ]; then got=yes; else got=no; fi
    [ "$got" = "$reach" ] || fail "$way log-in with $pw: key $key reached the BMC: $got, want $reach"
done <<TABLE
rfb|Zq8vK3jN|0||
rfb|Yh2pW5eR|0||
wss|Yh2pW5eR|0|62|no
wss|Zq8vK3jN|0|63|yes
wss|Zq8vK3jX|1||
TABLE
code=$(curl -sk -o /dev/null -w '%{http_code}' -m 5 -u "any:Zq8vK3jN" "https://127.0.0.1:$webport/status.json")
[ "$code" = 200 ] || fail "Basic log-in: status $code"

# The BMC goes and comes back: the gateway logs in again with the password it keeps.
stop_sim
wait_line "$tmp/gw.log" "BMC connection lost" 10 || fail "loss not noticed"
BMCSIM_PASSWORD=$bmcpw start_sim -e "$tmp/sim.err" "$tmp/sim.log" --keepalive 0 --boot-step-ms 0 --encoding hermon \
    --size 64x48 --animate none --port "$simport"
wait_count "$tmp/gw.log" "logged in" 2 30 || fail "no reconnect: $(cat "$tmp/gw.log")"
sleep 2.1  # the wrong answer above makes the address wait
VNCPROBE_USER=alice VNCPROBE_CA="$tmp/cert.pem" probe "$tmp/tls.pw" frame:"$tmp/d.ppm"
[ $rc -eq 0 ] || fail "VeNCrypt log-in after the reconnect: $out"

# The scanner must find a text the gateway does hold (so it read the process at all).
if seen=$(python3 "$here/../e2e/memscan.py" "$gwpid" "$tmp/cert.pem" 2>"$tmp/scan") && [ "$seen" -gt 0 ]; then
    for pw in "$bmcpw" Zq8vK3jN Yh2pW5eR Tq9-real-Ks3-long; do
        n=$(python3 "$here/../e2e/memscan.py" "$gwpid" "$pw")
        [ "$n" = 0 ] || fail "the password $pw is $n times in the gateway's memory"
    done
else
    skip "cannot read the gateway's memory: $(cat "$tmp/scan")"
fi
grep -q "Kq7vZr2wXm9tB\|Zq8vK3jN\|Yh2pW5eR\|Tq9-real" "$tmp/gw.log" "$tmp/gw.err" && fail "a password in the gateway's output"
finish
