#!/bin/sh
# Many BMCs at once: 20 simulators named in a profiles file, `screenshot`, `power`, `keys` and
# `type` with --hosts and --parallel, one result per host (text and JSON), a contact sheet,
# and a non-zero exit when one host fails. Also profiles on their own: a name stands for
# host, port, user and password file; options override it; a file others may change is refused.
# Usage: tools_fleet.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
here=$(cd "$(dirname "$0")" && pwd)
sim=$build/bmcsim
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
need_built "$sim" "$jar" "$lib"
need_programs java python3
# Our own clean-up: a hung child must not hold the test in the prologue's wait.
cleanup_tools() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup_tools EXIT

pw="pw-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
export BMCSIM_PASSWORD="$pw"
unset CORVANE_PASSWORD CORVANE_USER
printf '%s\n' "$pw" >"$tmp/pw"; chmod 600 "$tmp/pw"
export XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$XDG_CONFIG_HOME/corvane"
hosts=$XDG_CONFIG_HOME/corvane/hosts
pngsize() { python3 -c "import struct, sys; d = open(sys.argv[1], 'rb').read(24); print('%dx%d' % struct.unpack('>II', d[16:24]))" "$1" 2>&1; }
corvane() { java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" "$@"; }

# 20 simulators, each its own port and size; profile rack-N names each.
n=20
printf 'Host *\n    HostName 127.0.0.1\n    User operator\n    PasswordFile %s\n' "$tmp/pw" >"$tmp/defaults"
: >"$hosts"
: >"$tmp/list"
for i in $(seq $n); do
    start_sim "$tmp/log-$i" --user operator --boot-step-ms 0 --animate none --encoding hermon --size $((640 + i * 16))x480
    eval "simpid$i=$simpid"
    printf 'Host rack-%s\n    Port %s\n' "$i" "$port" >>"$hosts"
    echo "rack-$i" >>"$tmp/list"
done
simpid=""
cat "$tmp/defaults" >>"$hosts"
chmod 600 "$hosts"

# Screenshots of all 20, five at a time: one line each, a PNG each at its own size, a sheet.
corvane screenshot --hosts "$tmp/list" --parallel 5 "$tmp/shots" >"$tmp/out" 2>&1; rc=$?
ok=$(grep -c '^rack-[0-9]* *ok: saved' "$tmp/out")
[ $rc -eq 0 ] && [ "$ok" -eq $n ] && pass "screenshot of $n BMCs: $ok result lines" || fail "fleet screenshot: rc=$rc $(cat "$tmp/out")"
for i in 1 7 20; do
    w=$((640 + i * 16))
    out=$(pngsize "$tmp/shots/rack-$i.png")
    [ "$out" = "${w}x480" ] || fail "rack-$i.png is $out, not ${w}x480"
done
out=$(pngsize "$tmp/shots/contact-sheet.png")
case $out in
    [0-9]*x[0-9]*) sw=${out%x*}; [ "$sw" -ge 1600 ] && pass "contact sheet $out" || fail "contact sheet too small: $out" ;;
    *) fail "contact sheet: $out" ;;
esac

# One host down: the others still succeed, its line says why, the exit is 9; JSON carries the same.
kill "$simpid3"
wait "$simpid3"
corvane power status --hosts "$tmp/list" --parallel 8 --json >"$tmp/json" 2>&1; rc=$?
good=$(grep -c '"ok": true, "exit": 0, "message": "power: on"' "$tmp/json")
bad=$(grep -c '"host": "rack-3", "ok": false, "exit": 3, "message": "cannot connect' "$tmp/json")
[ $rc -eq 9 ] && [ "$good" -eq $((n - 1)) ] && [ "$bad" -eq 1 ] && pass "power status with one BMC down: exit 9, JSON per host" \
    || fail "power status --json: rc=$rc good=$good bad=$bad $(head -c 600 "$tmp/json")"
grep -v rack-3 "$tmp/list" >"$tmp/list19"
corvane keys ctrl+alt+delete --hosts "$tmp/list19" --parallel 8 >"$tmp/out" 2>&1; rc=$?
[ $rc -eq 0 ] && [ "$(grep -c 'ok: sent 1 key combinations' "$tmp/out")" -eq $((n - 1)) ] \
    && pass "keys on 19 BMCs" || fail "fleet keys: rc=$rc $(cat "$tmp/out")"
echo "fleet text" | corvane type --delay 0 --hosts "$tmp/list19" --parallel 8 >"$tmp/out" 2>&1; rc=$?
[ $rc -eq 0 ] && [ "$(grep -c 'ok: typed 11 characters' "$tmp/out")" -eq $((n - 1)) ] \
    && pass "type from standard input on 19 BMCs" || fail "fleet type: rc=$rc $(cat "$tmp/out")"
grep -q "key down=1 key=0x00000009" "$tmp/log-20" && pass "typed text reached rack-20" || fail "rack-20 logged no typed f"

# Profiles on their own: the name alone logs in; an option overrides the profile.
out=$(corvane login --host rack-5 2>&1) && echo "$out" | grep -q "as operator" && pass "profile name logs in" \
    || fail "profile login: $out"
out=$(corvane login --host rack-5 --user nobody 2>&1); rc=$?
[ $rc -eq 2 ] && pass "--user overrides the profile" || fail "override: rc=$rc $out"
out=$(corvane viewer rack-5 2>&1); rc=$?
[ $rc -eq 6 ] && echo "$out" | grep -q "no display" && pass "viewer takes a profile name (then finds no display)" \
    || fail "viewer rack-5: rc=$rc $out"
out=$(corvane viewer 2>&1); rc=$?
[ $rc -eq 1 ] && echo "$out" | grep -q "missing --host" && pass "viewer without host or profile" || fail "viewer: rc=$rc $out"
chmod 620 "$hosts"
out=$(corvane login --host rack-5 2>&1); rc=$?
[ $rc -eq 1 ] && echo "$out" | grep -q "bad permissions of .*hosts" && pass "group-writable profiles file refused" \
    || fail "group-writable profiles: rc=$rc $out"
chmod 600 "$hosts"

# Hosts as people write them, in --hosts lines and as the first argument of every command that
# connects: HOST:PORT, USER@HOST:PORT (its user wins over --user there), a profile name.
p1=$(sed -n '/^Host rack-1$/{n;s/ *Port //p}' "$hosts")
p2=$(sed -n '/^Host rack-2$/{n;s/ *Port //p}' "$hosts")
printf '127.0.0.1:%s\noperator@localhost:%s\n' "$p1" "$p2" >"$tmp/forms"
corvane power status --hosts "$tmp/forms" --user nobody --json >"$tmp/json" 2>&1; rc=$?
[ $rc -eq 9 ] && grep -q '^{"results": \[$' "$tmp/json" \
    && grep -q '"host": "127.0.0.1:'"$p1"'", "ok": false, "exit": 2' "$tmp/json" \
    && grep -q '"host": "operator@localhost:'"$p2"'", "ok": true, "exit": 0, "message": "power: on", "power": "on"' "$tmp/json" \
    && pass "--hosts lines HOST:PORT and USER@HOST:PORT, power state in JSON" || fail "host forms in --hosts: rc=$rc $(cat "$tmp/json")"
corvane screenshot --hosts "$tmp/forms" --json "$tmp/shots2" >"$tmp/json" 2>&1; rc=$?
[ $rc -eq 0 ] && grep -q '"contact_sheet": "'"$tmp"'/shots2/contact-sheet.png"}$' "$tmp/json" && [ -s "$tmp/shots2/contact-sheet.png" ] \
    && grep -q '"file": "'"$tmp"'/shots2/operator_localhost_'"$p2"'.png"' "$tmp/json" \
    && pass "screenshot --hosts --json names the contact sheet" || fail "contact sheet in JSON: rc=$rc $(cat "$tmp/json")"
corvane power status "127.0.0.1:$p1" --json >"$tmp/json" 2>&1; rc=$?
[ $rc -eq 0 ] && [ "$(grep -c '"host": ' "$tmp/json")" -eq 1 ] && grep -q '"power": "on"' "$tmp/json" \
    && pass "--json for one host" || fail "--json for one host: rc=$rc $(cat "$tmp/json")"
corvane screenshot rack-4 --json "$tmp/one.png" >"$tmp/json" 2>&1; rc=$?
[ $rc -eq 0 ] && grep -q '"file": "'"$tmp"'/one.png"' "$tmp/json" && [ "$(pngsize "$tmp/one.png")" = 704x480 ] \
    && pass "screenshot --json for one host" || fail "screenshot --json for one host: rc=$rc $(cat "$tmp/json")"
corvane power status 127.0.0.1:1 --json >"$tmp/json" 2>&1; rc=$?
[ $rc -eq 3 ] && grep -q '"ok": false, "exit": 3' "$tmp/json" && pass "--json for one host that fails: its exit" \
    || fail "--json one failing host: rc=$rc $(cat "$tmp/json")"
while IFS='|' read -r what pattern args; do
    # shellcheck disable=SC2086
    out=$(echo text | corvane $args 2>&1); rc=$?
    [ $rc -eq 0 ] && echo "$out" | grep -Eq "$pattern" && pass "host first: $what" || fail "host first: $what: rc=$rc $out"
done <<EOF
login|logged in to 127.0.0.1:$p1 as operator|login 127.0.0.1:$p1
login as USER@HOST:PORT|logged in to 127.0.0.1:$p1 as operator|login operator@127.0.0.1:$p1 --user operator
screenshot|saved 656x480 screenshot|screenshot rack-1 $tmp/first.png
power|power: on|power rack-1 status
keys|sent 2 key combinations to 127.0.0.1:$p1|keys rack-1 --delay 0 alt+sysrq+b enter
type|typed 5 characters to 127.0.0.1:$p1|type --delay 0 rack-1
EOF
out=$(corvane screenshot rack-1 --hosts "$tmp/forms" "$tmp/x" 2>&1); rc=$?
[ $rc -eq 1 ] && echo "$out" | grep -q "give no other host (rack-1)" && pass "a host and --hosts refused" || fail "host and --hosts: rc=$rc $out"

[ $fails -eq 0 ] && echo "all fleet checks passed"
exit $fails
