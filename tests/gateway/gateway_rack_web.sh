#!/bin/sh
# A rack on one address: each console's page and WebSocket through the front's /c/NAME/
# (one log-in, the user's query kept), its VNC port fixed by --rack-base-port, and the index
# in headless Chromium: thumbnails pushed over one WebSocket, nothing fetched again while
# nothing changes, the filter box, and a console opened from its card.
# Usage: gateway_rack_web.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] && [ -x "$probe" ] || skip "corvane-gateway or vncprobe not built"
command -v curl >/dev/null || skip "curl is not installed"
sims=""
: >"$tmp/rack"
for i in 0 1 2; do
    BMCSIM_PASSWORD=pw start_sim -e "$tmp/sim$i.err" "$tmp/sim$i.log" --keepalive 0 --boot-step-ms 0 --encoding hermon \
        --size 320x240 --animate clock
    sims="$sims $simpid"
    echo "bmc-$i 127.0.0.1:$port admin $tmp/bmc.pw" >>"$tmp/rack"
done
simpid=""
cleanup_rack() { for p in $sims; do kill "$p" 2>/dev/null; done; cleanup; }
trap cleanup_rack EXIT
# Three free ports in a row for --rack-base-port (console K on BASE+K).
base=$(python3 -c "
import random, socket
for _ in range(200):
    b = random.randrange(20000, 30000)
    try:
        ss = [socket.socket() for _ in range(3)]
        for i, s in enumerate(ss): s.bind(('127.0.0.1', b + 1 + i))
    except OSError:
        continue
    finally:
        for s in ss: s.close()
    print(b)
    break")
start_listening -e "$tmp/gw.err" "$tmp/gw.log" "$gw" --rack "$tmp/rack" --client-password-file "$tmp/client.pw" \
    --listen 127.0.0.1:0 --rack-base-port "$base"
gwpid=$listen_pid index=$listen_port
connected() { [ "$(curl -s -m 5 -u any:secret1 "http://127.0.0.1:$index/rack.json" | grep -o '"bmc":"connected"' | wc -l)" -eq 3 ]; }
wait_until 15 connected || fail "not all three consoles connected"

# Through the front: page, redirects with the user's query, refusals.
code() { curl -s -m 5 -o /dev/null -w '%{http_code} %{redirect_url}' "$@"; }
# request | answer (status and where it sends)
while IFS='|' read -r auth path want; do
    # As a header: curl would put -u's credentials into the redirect it shows.
    got=$(code -H "Authorization: Basic $(printf %s "$auth" | base64)" "http://127.0.0.1:$index$path")
    [ "$got" = "$want" ] || fail "$path as $auth: '$got', want '$want'"
done <<TABLE
any:secret1|/c/bmc-1?view_only=1|302 http://127.0.0.1:$index/c/bmc-1/?view_only=1
any:secret1|/c/bmc-1/?view_only=1&quality=3|302 http://127.0.0.1:$index/c/bmc-1/console.html?view_only=1&quality=3
any:secret1|/c/bmc-1/console.html|200 
any:secret1|/c/bmc-1/vnc.html|200 
any:secret1|/c/nobody/|404 
any:wrong|/c/bmc-1/console.html|401 
TABLE
[ "$(curl -s -m 5 -u any:secret1 "http://127.0.0.1:$index/c/bmc-2/vnc.html" | head -c 15)" = "<!DOCTYPE html>" ] ||
    fail "noVNC's page not relayed"
# The children's pages are on loopback ports of their own, the VNC ports on BASE+K.
grep -q "\[bmc-0\] corvane-gateway: web page on http://127.0.0.1:" "$tmp/gw.log" || fail "a child's page is not on loopback"
for k in 1 2 3; do
    grep -q "\[bmc-$((k - 1))\] corvane-gateway: listening on 127.0.0.1:$((base + k))$" "$tmp/gw.log" ||
        fail "console $k not on VNC port $((base + k)): $(grep listening "$tmp/gw.log")"
done
gwport=$((base + 2))
probe "$tmp/client.pw" frame:"$tmp/f.ppm"
[ $rc -eq 0 ] || fail "no frame on the fixed VNC port $gwport: $out"

if command -v node >/dev/null && [ -x "${CHROMIUM:-/usr/bin/chromium}" ] && [ -f /usr/share/novnc/vnc.html ]; then
    out=$(HOME="$tmp" timeout 120 node "$(dirname "$0")/rack_check.js" "http://127.0.0.1:$index/" any secret1 3 bmc-1 2>&1)
    rc=$?
    echo "$out"
    [ $rc -eq 0 ] || [ $rc -eq 77 ] || fail "browser steps failed"
else
    echo "browser steps skipped: node, Chromium or Debian's novnc missing"
fi
# With accounts: the front's log-in admits the index and every console it relays, and the
# console hears who it is; a log-out ends that.
printf 'alice-pw-7\n' | "$gw" --hash-password alice:operate >"$tmp/users" || fail "no users line"
chmod 600 "$tmp/users"
head -1 "$tmp/rack" >"$tmp/rack1"
kill "$gwpid"; wait "$gwpid" 2>/dev/null
start_listening -e "$tmp/gw2.err" "$tmp/gw2.log" "$gw" --rack "$tmp/rack1" --client-password-file "$tmp/client.pw" \
    --listen 127.0.0.1:0 --users "$tmp/users"
gwpid=$listen_pid front=$listen_port
wait_line "$tmp/gw2.log" "logged in to the BMC" 15 || fail "the console behind the log-in did not log in"
web="http://127.0.0.1:$front"
[ "$(code "$web/c/bmc-0/console.html" | cut -d' ' -f1)" = 302 ] || fail "a console page without a log-in"
[ "$(code -H "Authorization: Basic $(printf any:secret1 | base64)" "$web/c/bmc-0/status.json" | cut -d' ' -f1)" = 401 ] ||
    fail "the client password instead of a log-in"
[ "$(code -c "$tmp/jar" -d name=alice -d password=alice-pw-7 -d next=/ "$web/login" | cut -d' ' -f1)" = 303 ] ||
    fail "alice's log-in"
st=$(curl -s -m 5 -b "$tmp/jar" "$web/c/bmc-0/status.json")
echo "$st" | grep -q '"person":"alice","role":"operate"' || fail "the console does not know alice: $st"
[ "$(code -b "$tmp/jar" "$web/" | cut -d' ' -f1)" = 200 ] || fail "the index after the log-in"
[ "$(code -b "$tmp/jar" -d bye=1 "$web/logout" | cut -d' ' -f1)" = 303 ] || fail "the log-out"
[ "$(code -b "$tmp/jar" "$web/c/bmc-0/status.json" | cut -d' ' -f1)" = 401 ] || fail "a console after the log-out"

finish
