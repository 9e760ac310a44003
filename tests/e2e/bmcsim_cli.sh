#!/bin/sh
# Command line of the BMC simulator: help, settings errors, login accepted and refused.
# Usage: bmcsim_cli.sh BUILD_DIR
set -u
build=$1
sim="$build/bmcsim"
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

# The simulator with these arguments; its error output apart, for the sanitizers' reports.
start() { start_sim -e "$tmp/err" "$tmp/log" "$@"; }
# Waits for the simulator to exit by itself (--max-connections), at most 10 s.
finish() {
    if wait_gone "$simpid" 10; then
        wait "$simpid"; rc=$?; simpid=""; check_err
    else
        fail "simulator did not exit after its last connection"
        stop_sim
    fi
}

# --help documents the flags and exits 0 without a password.
out=$(env -u BMCSIM_PASSWORD "$sim" --help) || fail "--help exit status $?"
for flag in --port --listen --user --password-file BMCSIM_PASSWORD --session-id --viewer-config \
            --keepalive --encoding --size --max-connections --hostile CORVANE_EVENT_KEY; do
    echo "$out" | grep -q -- "$flag" || fail "--help does not mention $flag"
done

# No password anywhere: a clear error naming both ways to give one, status 2.
env -u BMCSIM_PASSWORD "$sim" --port 0 >"$tmp/out" 2>"$tmp/err"; rc=$?
[ "$rc" -eq 2 ] || fail "missing password: exit status $rc, expected 2"
grep -q "no password set" "$tmp/err" && grep -q BMCSIM_PASSWORD "$tmp/err" && grep -q -- --password-file "$tmp/err" \
    || fail "missing password: unclear error: $(cat "$tmp/err")"
grep -q "listening" "$tmp/out" && fail "missing password: the simulator listened anyway"

# Other bad settings are refused with status 2 and a message naming the setting.
check_refused() {
    want=$1; shift
    BMCSIM_PASSWORD=pw "$@" >/dev/null 2>"$tmp/err"; rc=$?
    [ "$rc" -eq 2 ] && grep -q -- "$want" "$tmp/err" || fail "$* : status $rc, stderr: $(cat "$tmp/err")"
}
check_refused "--port" "$sim" --port 70000
check_refused "unknown option" "$sim" --frobnicate
check_refused "--viewer-config" "$sim" --viewer-config 123
check_refused "--encoding" "$sim" --encoding no-such-format
check_refused "--password-file" "$sim" --password-file "$tmp/none"
check_refused "--precompute-content: scene, photo or desktop" "$sim" --precompute 2 --precompute-content tv
check_refused "--precompute-content needs --precompute" "$sim" --precompute-content photo
# A flag with a value ("--cursor=0" must not read as "no cursor"), a value for nobody, and
# a missing value.
check_refused "--cursor: takes no value" "$sim" --cursor=0
check_refused 'unknown option "b=2"' "$sim" --enc-opt a=1 b=2
check_refused "--port" "$sim" --port
check_refused "CORVANE_EVENT_KEY" env CORVANE_EVENT_KEY=00112233 CORVANE_EVENT_IV=00112233445566778899aabbccddeeff "$sim"
# The key is a secret: the error must not echo it.
grep -q 00112233 "$tmp/err" && fail "event key error prints the key"

# Password from a file; wrong password refused with a failure text, right one accepted with
# the session id and the viewer configuration of the flags; then the simulator exits.
printf 'file-pw\n' >"$tmp/pw"
BMCSIM_PASSWORD=ignored start --password-file "$tmp/pw" --user operator --session-id 7 \
    --viewer-config 0a0b0c0d --max-connections 3 --encoding raw-test
r=$($client "$port" operator wrong-pw); [ $? -eq 1 ] || fail "wrong password: client status"
echo "$r" | grep -q "^login refused: Invalid user name or password" || fail "wrong password: $r"
r=$($client "$port" intruder file-pw); echo "$r" | grep -q "^login refused" || fail "wrong user: $r"
r=$($client "$port" operator file-pw)
echo "$r" | grep -q "^login ok session=7 config=0a0b0c0d size=1024x768" || fail "right password: $r"
finish
[ "$rc" -eq 0 ] || fail "exit status $rc after --max-connections"
grep -q "conn=1 login refused user=operator" "$tmp/log" || fail "refusal not logged"
grep -q "conn=2 login refused user=intruder" "$tmp/log" || fail "wrong user not logged"
grep -q "conn=3 login ok user=operator session=7" "$tmp/log" || fail "login not logged"
grep -q "file-pw\|wrong-pw" "$tmp/log" && fail "a password appears in the log"

# A long failure text arrives whole; an empty security list is followed by its reason.
long=$(printf 'x%.0s' $(seq 100))
BMCSIM_PASSWORD=pw start --max-connections 1 --encoding raw-test --refusal-text "$long"
r=$($client "$port" admin bad); [ "$r" = "login refused: $long" ] || fail "long refusal text: $r"
finish
BMCSIM_PASSWORD=pw start --max-connections 1 --security none --security 1,2,16
r=$($client "$port" admin pw); echo "$r" | grep -q "^login ok" || fail "security list 1,2,16: $r"
finish
grep -q "security type 16" "$tmp/log" || fail "last security type not chosen"
BMCSIM_PASSWORD=pw start --max-connections 1 --security none
python3 - "$port" >"$tmp/out" <<'PY'
import socket, struct, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
v = s.recv(12); s.sendall(v)
d = b""
while len(d) < 5: d += s.recv(64)
n, ln = d[0], struct.unpack(">I", d[1:5])[0]
while len(d) < 5 + ln: d += s.recv(64)
print(n, d[5:5 + ln].decode())
PY
finish
grep -q "^0 No security types configured" "$tmp/out" || fail "empty security list: $(cat "$tmp/out")"

# Without --session-id each connection gets the next identifier.
BMCSIM_PASSWORD=pw start --max-connections 2 --encoding raw-test
a=$($client "$port" admin pw); b=$($client "$port" admin pw)
echo "$a" | grep -q "session=1 " && echo "$b" | grep -q "session=2 " || fail "session ids: $a / $b"
finish

[ "$fails" -eq 0 ] && echo "bmcsim_cli: all checks passed"
[ "$fails" -eq 0 ]
