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
    pids="$pids $simpid"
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

[ $fails -eq 0 ] && echo "all fleet checks passed"
exit $fails
