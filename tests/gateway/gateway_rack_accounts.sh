#!/bin/sh
# A rack with accounts: one log-in at the front admits the index and each console behind it
# (/c/NAME/, its WebSocket with no VNC password and the person's role applied in the
# child); the consoles' events reach the front's audit trail, the power role reads them;
# a log-out at the front, or a person removed by SIGHUP, ends their consoles there.
# Usage: gateway_rack_accounts.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] || skip "corvane-gateway not built"
command -v curl >/dev/null || skip "curl is not installed"
here=$(dirname "$0")
sims=""
: >"$tmp/rack"
for i in 0 1; do
    BMCSIM_PASSWORD=pw start_sim -e "$tmp/sim$i.err" "$tmp/sim$i.log" --keepalive 0 --boot-step-ms 0 --size 320x240
    sims="$sims $simpid"
    echo "bmc-$i 127.0.0.1:$port admin $tmp/bmc.pw" >>"$tmp/rack"
done
simpid=""
cleanup_rack() { for p in $sims; do kill "$p" 2>/dev/null; done; cleanup; }
trap cleanup_rack EXIT
for p in alice:view bob:operate carol:power; do
    printf '%s-pw-7\n' "${p%%:*}" >"$tmp/${p%%:*}.pw"
    "$gw" --hash-password "$p" <"$tmp/${p%%:*}.pw" >>"$tmp/users"
done
chmod 600 "$tmp/users" "$tmp"/*.pw
start_listening -e "$tmp/gw.err" "$tmp/gw.log" "$gw" --rack "$tmp/rack" --client-password-file "$tmp/client.pw" \
    --listen 127.0.0.1:0 --users "$tmp/users" --audit "$tmp/audit.log" --no-audit-syslog
gwpid=$listen_pid index=$listen_port
front="http://127.0.0.1:$index"
code() { curl -s -m 5 -o /dev/null -w '%{http_code}' "$@"; }
login() { code -c "$tmp/jar.$1" --data-urlencode "name=$1" --data-urlencode "password=$1-pw-7" "$front/login"; }
token_of() { awk '$6 == "corvane_session" { print $7 }' "$tmp/jar.$1"; }
connected() { [ "$(curl -s -m 5 -b "$tmp/jar.carol" "$front/rack.json" | grep -o '"bmc":"connected"' | wc -l)" -eq 2 ]; }

[ "$(code "$front/")" = 302 ] || fail "the index without a log-in"
[ "$(code -u any:secret1 "$front/rack.json")" = 401 ] || fail "the client password opens the index of a rack with accounts"
for p in alice bob carol; do [ "$(login $p)" = 303 ] || fail "$p's log-in at the front"; done
wait_until 15 connected || fail "not both consoles connected: $(curl -s -b "$tmp/jar.carol" "$front/rack.json")"
st=$(curl -s -m 5 -b "$tmp/jar.bob" "$front/c/bmc-1/status.json")
echo "$st" | grep -q '"person":"bob","role":"operate"' || fail "the console does not know bob: $st"

# The WebSocket through the front: no VNC password, the role applied behind it.
ws() { # ws PERSON PATH KEYSYM: a console's WebSocket with PERSON's cookie
    COOKIE="corvane_session=$(token_of "$1")" WSPATH="$2" timeout 20 python3 "$here/rfblogin.py" ws "$index" none ${3:-} 2>&1
}
keys() { grep -c "key down=1" "$tmp/sim$1.log"; }
[ "$(ws alice /c/bmc-0/websockify 61)" = ok ] || fail "alice's console"
[ "$(keys 0)" -eq 0 ] || fail "alice's key reached bmc-0"
[ "$(ws bob /c/bmc-0/websockify 61)" = ok ] || fail "bob's console"
wait_count "$tmp/sim0.log" "key down=1" 1 5 || fail "bob's key did not reach bmc-0"
out=$(COOKIE="corvane_session=forged" WSPATH=/c/bmc-0/websockify timeout 20 python3 "$here/rfblogin.py" ws "$index" none 2>&1)
echo "$out" | grep -q "upgrade refused: HTTP/1.1 401" || fail "a forged cookie through the front: $out"

# The consoles' events, at the front, for the power role.
wait_line "$tmp/audit.log" '"event":"console-open","person":"bob",.*"console":"bmc-0"' 5 ||
    fail "bob's console not in the front's trail: $(cat "$tmp/audit.log")"
[ "$(code -b "$tmp/jar.bob" "$front/events.json?console=bmc-0")" = 403 ] || fail "events for the operate role"
ev=$(curl -s -m 5 -b "$tmp/jar.carol" "$front/events.json?console=bmc-0")
echo "$ev" | grep -q '"event":"console-open","person":"bob"' || fail "carol does not see bob's console: $ev"
echo "$ev" | grep -q '"console":"bmc-1"' && fail "another console's events: $ev"

# Log-out at the front ends the console behind it; so does SIGHUP for a person removed.
COOKIE="corvane_session=$(token_of bob)" WSPATH=/c/bmc-1/websockify HOLD=15 timeout 30 \
    python3 "$here/rfblogin.py" ws "$index" none >"$tmp/bob.out" 2>&1 &
bobpid=$!
COOKIE="corvane_session=$(token_of carol)" WSPATH=/c/bmc-0/websockify HOLD=15 timeout 30 \
    python3 "$here/rfblogin.py" ws "$index" none >"$tmp/carol.out" 2>&1 &
carolpid=$!
wait_line "$tmp/bob.out" "^ok" 10 && wait_line "$tmp/carol.out" "^ok" 10 || fail "consoles: $(cat "$tmp"/*.out)"
[ "$(code -b "$tmp/jar.bob" -d '' "$front/logout")" = 303 ] || fail "bob's log-out"
wait_line "$tmp/bob.out" "closed" 10 || fail "bob's console outlived his log-out"
grep -v '^carol:' "$tmp/users" >"$tmp/users.new" && cat "$tmp/users.new" >"$tmp/users"
kill -HUP "$gwpid"
wait_line "$tmp/carol.out" "closed" 10 || fail "carol's console outlived her account"
[ "$(code -b "$tmp/jar.carol" "$front/rack.json")" = 401 ] || fail "carol's cookie after her removal"
kill -0 "$gwpid" || fail "the rack stopped on SIGHUP"
wait "$bobpid" "$carolpid" 2>/dev/null
grep -q '"event":"session-ended","person":"carol",.*"console":"bmc-0"' "$tmp/audit.log" ||
    fail "carol's end not audited at bmc-0"
for f in alice bob carol client; do
    grep -qF "$(cat "$tmp/$f.pw")" "$tmp/audit.log" "$tmp/gw.log" "$tmp/gw.err" && fail "$f's password was logged"
done
finish
