#!/bin/sh
# Accounts and roles (--users): a users file others can change is refused; each role
# through real VNC clients (VeNCrypt with the person's name): a watcher sends nothing on,
# an operator types but cannot power, power sends; the browser's log-in over TLS (cookie
# refused when forged or logged out, plain HTTP refused, failed log-ins throttled per
# address and per name, a WebSocket admitted by the cookie gets no password prompt and
# ends at log-out); SIGHUP removes a person and ends the session; the audit trail holds
# the events in order with names, and no secret.
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] && [ -x "$probe" ] || skip "no gateway or vncprobe built"
command -v openssl >/dev/null && command -v curl >/dev/null || skip "openssl or curl missing"
here=$(dirname "$0")

# The passwords go in through a pipe, as a script would give them.
for p in alice:view bob:operate carol:power dave:operate; do
    name=${p%%:*}
    printf '%s-pw-7\n' "$name" >"$tmp/$name.pw"
    "$gw" --hash-password "$p" <"$tmp/$name.pw" >>"$tmp/users" || fail "--hash-password $p"
done
chmod 600 "$tmp/users" "$tmp"/*.pw
grep -q '^carol:power:\$y\$' "$tmp/users" || fail "no yescrypt line: $(cat "$tmp/users")"

# A users file others can change is refused, with the reason.
# mode of the copy | what the refusal says
while IFS='|' read -r mode says; do
    cp "$tmp/users" "$tmp/users.bad"
    chmod "$mode" "$tmp/users.bad"
    out=$(timeout 10 "$gw" --host 127.0.0.1 --port 9 --password-file "$tmp/bmc.pw" --client-password-file \
        "$tmp/client.pw" --listen 127.0.0.1:0 --users "$tmp/users.bad" 2>&1); rc=$?
    [ $rc -eq 1 ] && echo "$out" | grep -q "$says" || fail "users file $mode: status $rc: $out"
done <<'TABLE'
620|users file refused: .* can be changed by its group
666|users file refused: .* can be changed by anyone
TABLE

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 1 \
    -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1" >/dev/null 2>&1 || skip "openssl cannot make a certificate"
start_bmc
export CORVANE_GATEWAY_TOKEN=0123abcd  # as a rack's front gives its consoles
start_gw --users "$tmp/users" --audit "$tmp/audit.log" --no-audit-syslog --paste-as-keys \
    --tls-cert "$tmp/cert.pem" --tls-key "$tmp/key.pem"

# Roles through a VNC client that logs in by name (VeNCrypt): the same input from each.
steps="key:61:1 key:61:0 paste:hi ptr:5:5:1 ptr:5:5:0 xvp:4 pump:500"
count() { grep -c "$1" "$tmp/sim.log"; }
# person | key presses and power actions the BMC has seen after the person's turn
while IFS='|' read -r who keys power; do
    # shellcheck disable=SC2086
    out=$(VNCPROBE_USER=$who VNCPROBE_CA="$tmp/cert.pem" ASAN_OPTIONS=detect_leaks=0 timeout 30 "$probe" \
        "127.0.0.1:$gwport" "$tmp/$who.pw" frame:"$tmp/$who.ppm" $steps 2>&1); rc=$?
    [ $rc -eq 0 ] || [ "$who" != carol ] || fail "$who's VNC client: status $rc: $out"
    [ "$keys" -eq 0 ] || wait_count "$tmp/sim.log" "key down=1" "$keys" 5
    [ "$power" -eq 0 ] || wait_count "$tmp/sim.log" "power action" "$power" 5
    [ "$(count "key down=1")" -eq "$keys" ] || fail "$who: $(count "key down=1") key presses at the BMC, want $keys"
    [ "$(count "power action")" -eq "$power" ] || fail "$who: $(count "power action") power actions, want $power"
    [ "$who" != alice ] || [ "$(count "pointer ")" -eq 0 ] || fail "alice's pointer reached the BMC"
done <<'TABLE'
alice|0|0
bob|3|0
carol|6|1
TABLE
out=$(VNCPROBE_USER=carol VNCPROBE_CA="$tmp/cert.pem" ASAN_OPTIONS=detect_leaks=0 timeout 30 "$probe" \
    "127.0.0.1:$gwport" "$tmp/bob.pw" frame:"$tmp/x.ppm" 2>&1); rc=$?
[ $rc -eq 2 ] || fail "carol with bob's password: status $rc: $out"

# The browser's log-in, over TLS only.
web="https://127.0.0.1:$webport"
code() { curl -s -m 10 --cacert "$tmp/cert.pem" -o /dev/null -w '%{http_code}' "$@"; }
login() { # login NAME PASSWORD [curl args]: the status; the cookie in $tmp/jar.NAME
    n=$1 p=$2; shift 2
    code -c "$tmp/jar.$n" --data-urlencode "name=$n" --data-urlencode "password=$p" -d next=/status.json "$@" "$web/login"
}
token_of() { awk '$6 == "corvane_session" { print $7 }' "$tmp/jar.$1"; }
[ "$(code "http://127.0.0.1:$webport/login")" = 403 ] || fail "the log-in page over plain HTTP"
[ "$(code -d name=bob -d password=bob-pw-7 "http://127.0.0.1:$webport/login")" = 403 ] || fail "a log-in over plain HTTP"
[ "$(code "$web/status.json")" = 401 ] || fail "status.json without a log-in"
[ "$(code "$web/vnc.html")" = 302 ] || fail "the page without a log-in does not go to the log-in page"
[ "$(login bob bob-pw-7)" = 303 ] || fail "bob's log-in"
grep -q "#HttpOnly_127.0.0.1.*TRUE.*corvane_session" "$tmp/jar.bob" || fail "no HttpOnly Secure cookie: $(cat "$tmp/jar.bob")"
hdr=$(curl -s -m 10 --cacert "$tmp/cert.pem" -D - -o /dev/null -d name=bob -d password=bob-pw-7 "$web/login")
echo "$hdr" | grep -qi "^Set-Cookie: corvane_session=[A-Za-z0-9_-]\{43\}; Path=/; Max-Age=[0-9]*; HttpOnly; SameSite=Strict; Secure" ||
    fail "cookie attributes: $hdr"
st=$(curl -s -m 10 --cacert "$tmp/cert.pem" -b "$tmp/jar.bob" "$web/status.json")
echo "$st" | grep -q '"person":"bob","role":"operate"' || fail "status.json: $st"
bob=$(token_of bob)
forged=$(echo "$bob" | tr 'A-Za-z' 'B-ZAb-za')
# cookie | status.json's status
while IFS='|' read -r cookie want; do
    [ "$(code -H "Cookie: $cookie" "$web/status.json")" = "$want" ] || fail "cookie '$cookie': not $want"
done <<TABLE
corvane_session=$bob|200
corvane_session=$forged|401
other=$bob|401
corvane_session=|401
TABLE
# The cookie admits the WebSocket, with no VNC password (security type None).
out=$(COOKIE="corvane_session=$bob" timeout 20 python3 "$here/rfblogin.py" wss "$webport" none 2>&1)
[ "$out" = ok ] || fail "WebSocket with bob's cookie: $out"
out=$(COOKIE="corvane_session=$forged" timeout 20 python3 "$here/rfblogin.py" wss "$webport" none 2>&1)
echo "$out" | grep -q "upgrade refused: HTTP/1.1 401" || fail "WebSocket with a forged cookie: $out"
# Log-out ends the session and the WebSocket it admitted.
COOKIE="corvane_session=$bob" HOLD=15 timeout 30 python3 "$here/rfblogin.py" wss "$webport" none >"$tmp/ws.out" 2>&1 &
wspid=$!
wait_line "$tmp/ws.out" "^ok" 10 || fail "bob's WebSocket: $(cat "$tmp/ws.out")"
[ "$(code -b "$tmp/jar.bob" -d '' "$web/logout")" = 303 ] || fail "log-out"
wait_line "$tmp/ws.out" "closed" 10 || fail "the WebSocket outlived the log-out: $(cat "$tmp/ws.out")"
wait "$wspid" 2>/dev/null
[ "$(code -H "Cookie: corvane_session=$bob" "$web/status.json")" = 401 ] || fail "a logged-out cookie still admits"

# The front's header admits a person with the token only; the front ends that session here.
out=$(HEADER="X-Corvane-Person: 0123abcd erin view 00ff" timeout 20 python3 "$here/rfblogin.py" wss "$webport" none 2>&1)
[ "$out" = ok ] || fail "WebSocket with the front's header: $out"
out=$(HEADER="X-Corvane-Person: 0123abce erin view" timeout 20 python3 "$here/rfblogin.py" wss "$webport" none 2>&1)
echo "$out" | grep -q "upgrade refused: HTTP/1.1 401" || fail "WebSocket with a wrong token: $out"
HEADER="X-Corvane-Person: 0123abcd erin view 00ff" HOLD=15 timeout 30 python3 "$here/rfblogin.py" wss "$webport" none \
    >"$tmp/erin.out" 2>&1 &
wspid=$!
wait_line "$tmp/erin.out" "^ok" 10 || fail "erin's WebSocket: $(cat "$tmp/erin.out")"
[ "$(code "$web/end-sessions?token=0123abce&session=00ff")" = 403 ] || fail "ending sessions with a wrong token"
[ "$(curl -s -m 5 --cacert "$tmp/cert.pem" "$web/end-sessions?token=0123abcd&session=00ff")" = 1 ] ||
    fail "the front's session not ended"
wait_line "$tmp/erin.out" "closed" 10 || fail "erin's WebSocket outlived her session at the front"
wait "$wspid" 2>/dev/null

# Failed log-ins: per address (two free, then a wait), and per name from many addresses.
for i in 1 2 3; do login bob wrong --interface 127.0.0.5 >/dev/null; done
[ "$(login bob bob-pw-7 --interface 127.0.0.5)" = 429 ] || fail "no wait after three failures from one address"
[ "$(login bob bob-pw-7 --interface 127.0.0.6)" = 303 ] || fail "another address waits for the first one's failures"
i=1
while [ $i -le 16 ]; do
    login dave wrong --interface "127.0.1.$i" >/dev/null
    login dave wrong --interface "127.0.1.$i" >/dev/null
    i=$((i + 1))
done
[ "$(login dave dave-pw-7 --interface 127.0.2.1)" = 429 ] || fail "no wait for a name guessed at from 16 addresses"

# SIGHUP: dave goes; his VNC session ends, his cookie no longer admits.
[ "$(login dave dave-pw-7 --interface 127.0.0.6)" = 303 ] || fail "dave's log-in from a known address"
VNCPROBE_USER=dave VNCPROBE_CA="$tmp/cert.pem" ASAN_OPTIONS=detect_leaks=0 timeout 60 "$probe" \
    "127.0.0.1:$gwport" "$tmp/dave.pw" frame:"$tmp/d.ppm" pump:30000 >"$tmp/dave.out" 2>&1 &
davepid=$!
wait_line "$tmp/gw.err" "connected as dave" 10 || fail "dave's VNC client: $(cat "$tmp/dave.out")"
grep -v '^dave:' "$tmp/users" >"$tmp/users.new" && cat "$tmp/users.new" >"$tmp/users"
kill -HUP "$gwpid"
wait_line "$tmp/gw.log" "SIGHUP: 3 accounts; 1 removed" 5 || fail "no reload: $(tail -3 "$tmp/gw.log" "$tmp/gw.err")"
wait_gone "$davepid" 5 || fail "dave's VNC session outlived his account"
[ "$(code -b "$tmp/jar.dave" "$web/status.json")" = 401 ] || fail "dave's cookie admits after his removal"
kill -0 "$gwpid" || fail "the gateway ended on SIGHUP"

# The BMC lost and back.
stop_sim
wait_line "$tmp/gw.log" "BMC connection lost" 10 || fail "loss not seen"
BMCSIM_PASSWORD=pw start_listening -e "$tmp/sim.err" "$tmp/sim2.log" "$sim" --port "$simport" --keepalive 0 --boot-step-ms 0
simpid=$listen_pid
wait_count "$tmp/gw.log" "logged in" 2 30 || fail "no reconnect"
wait_line "$tmp/audit.log" '"bmc-back"' 5 || fail "no bmc-back event"

# The trail: these events in this order, each with its person and address.
python3 - "$tmp/audit.log" <<'EOF' || fail "audit trail: $(cat "$tmp/audit.log")"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
want = [
    ("console-open", "alice", "view"), ("power", "alice", "refused: role view"), ("console-close", "alice", None),
    ("console-open", "bob", "operate"), ("clipboard", "bob", None), ("power", "bob", "refused: role operate"),
    ("typed", "bob", None), ("console-close", "bob", None),
    ("console-open", "carol", "power"), ("clipboard", "carol", None), ("power", "carol", "sent"),
    ("login-failed", "carol", None),
    ("login", "bob", "operate"), ("console-open", "bob", "operate"), ("logout", "bob", None),
    ("console-close", "bob", None), ("login-failed", "bob", None), ("login-failed", "dave", None),
    ("login", "dave", "operate"), ("session-ended", "dave", None), ("bmc-lost", "", None), ("bmc-back", "", None),
]
i = 0
for l in lines:
    assert l["console"] == "127.0.0.1" and l["time"].endswith("Z"), l
    if i < len(want):
        ev, who, extra = want[i]
        if l["event"] == ev and l["person"] == who and extra in (None, l.get("role"), l.get("result")):
            i += 1
if i < len(want):
    print("missing from", want[i], file=sys.stderr)
    sys.exit(1)
typed = [l for l in lines if l["event"] == "typed" and l["person"] == "carol"]
assert typed and typed[0]["keys"] == 1, typed  # counted, never shown
clip = [l for l in lines if l["event"] == "clipboard" and l["person"] == "carol"]
assert clip and clip[0]["chars"] == 2, clip
assert all(l["address"] for l in lines if l["event"] not in ("bmc-lost", "bmc-back", "role")), lines
EOF
st=$(stat -c %a "$tmp/audit.log")
[ "$st" = 600 ] || fail "audit file mode $st"
for f in alice bob carol dave client view; do
    grep -qF "$(cat "$tmp/$f.pw")" "$tmp/audit.log" "$tmp/gw.log" "$tmp/gw.err" && fail "the password of $f was logged"
done
grep -q 'pw"\|pw$' "$tmp/audit.log" "$tmp/gw.log" "$tmp/gw.err" && fail "the BMC password was logged"
grep -q '"hi"\|0x68' "$tmp/audit.log" && fail "typed text in the audit trail"

# One client per console here, and none without input for more than 2 s.
stop_gw
start_gw --idle-timeout 2 --max-clients 1 --audit "$tmp/audit2.log" --no-audit-syslog
ASAN_OPTIONS=detect_leaks=0 timeout 30 "$probe" "127.0.0.1:$gwport" "$tmp/client.pw" frame:"$tmp/i.ppm" pump:20000 \
    >"$tmp/idle.out" 2>&1 &
idlepid=$!
wait_line "$tmp/gw.err" "client 127.0.0.1 connected" 10 || fail "first client: $(cat "$tmp/idle.out")"
probe "$tmp/client.pw" frame:"$tmp/j.ppm"
[ $rc -ne 0 ] && grep -q "refused: 1 clients already" "$tmp/gw.err" || fail "a second client with --max-clients 1: $out"
wait_gone "$idlepid" 8 || fail "an idle client was not cut off"
grep -q "cut off: no input for 2 s" "$tmp/gw.err" || fail "no reason for the cut: $(cat "$tmp/gw.err")"
grep -q '"event":"session-ended",.*"reason":"idle"' "$tmp/audit2.log" || fail "idle cut not audited"

# Accounts without a shared password: VNC clients log in by name over TLS, and only so.
stop_gw
start_listening -e "$tmp/gw.err" "$tmp/gw.log" "$gw" --host 127.0.0.1 --port "$simport" --password-file "$tmp/bmc.pw" \
    --listen 127.0.0.1:0 --users "$tmp/users" --no-audit-syslog --tls-cert "$tmp/cert.pem" --tls-key "$tmp/key.pem"
gwpid=$listen_pid gwport=$listen_port
wait_line "$tmp/gw.log" "logged in" 10 || fail "no gateway without a client password: $(cat "$tmp/gw.err")"
out=$(VNCPROBE_USER=carol VNCPROBE_CA="$tmp/cert.pem" ASAN_OPTIONS=detect_leaks=0 timeout 30 "$probe" \
    "127.0.0.1:$gwport" "$tmp/carol.pw" frame:"$tmp/n.ppm" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "carol by name without a shared password: status $rc: $out"
n=$(grep -c "connected" "$tmp/gw.err")
probe "$tmp/client.pw" frame:"$tmp/n.ppm"
[ $rc -ne 0 ] && [ "$(grep -c "connected" "$tmp/gw.err")" -eq "$n" ] ||
    fail "a VNC password let a client in where there is none: status $rc: $out"
finish
