#!/bin/sh
# `corvane script`: the README's script enters the simulator's set-up, changes a setting and
# saves it (the simulator logs what it saved), on one BMC and on 20 with --hosts --parallel;
# on a BMC without the set-up scene the waiting step fails with exit 4, its line number and
# that BMC's artifacts, while the others succeed. Bad scripts are refused before any login.
# Usage: automation_script.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
here=$(cd "$(dirname "$0")/../.." && pwd)
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
need_built "$build/bmcsim" "$jar" "$lib"
need_programs java
export BMCSIM_PASSWORD="pw-$$"
unset CORVANE_PASSWORD CORVANE_USER
printf '%s\n' "$BMCSIM_PASSWORD" >"$tmp/pw"; chmod 600 "$tmp/pw"
corvane() { java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" "$@"; }
script=$here/docs/examples/setup-virtualization.txt
saved="setup: saved Boot Mode=UEFI, Virtualization=Disabled,"

# Refused before a login: power without --yes, an unknown step, a bad pattern.
printf 'power reset\n' >"$tmp/power.txt"
printf 'wait text ok\nfrobnicate\n' >"$tmp/unknown.txt"
printf 'wait text "(unclosed"\n' >"$tmp/pattern.txt"
for case in "power.txt:line 1: power steps need --yes" "unknown.txt:line 2: unknown step 'frobnicate'" \
    "pattern.txt:line 1: bad pattern"; do
    f=${case%%:*}; want=${case#*:}
    out=$(corvane script "$tmp/$f" --host 127.0.0.1 --port 9 --user admin --password-file "$tmp/pw" 2>&1); rc=$?
    [ $rc -eq 1 ] && echo "$out" | grep -qF "$want" && pass "refused: $want" || fail "$f: rc=$rc $out"
done

# One BMC.
start_sim "$tmp/one.log" --user admin --scene setup --setup-prompt-ms 8000 --encoding ast2100
track "$simpid"
out=$(corvane script "$script" --yes --host 127.0.0.1 --port "$port" --user admin --password-file "$tmp/pw" 2>&1); rc=$?
[ $rc -eq 0 ] && echo "$out" | grep -q "steps done" && pass "script on one BMC" || fail "one BMC: rc=$rc $out"
grep -q "$saved" "$tmp/one.log" && pass "the simulator saved the setting" || fail "not saved: $(grep setup: "$tmp/one.log")"
kill "$simpid"

# 20 BMCs in every graphic format and the text screen; rack-7 shows no set-up scene.
export XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$XDG_CONFIG_HOME/corvane"
hosts=$XDG_CONFIG_HOME/corvane/hosts
: >"$hosts"; : >"$tmp/list"
n=20
for i in $(seq $n); do
    case $((i % 5)) in
        0) enc="ast2100" ;;
        1) enc="hermon" ;;
        2) enc="yarkon" ;;
        3) enc="pilot3 --enc-opt depth=text --size 640x400" ;;
        4) enc="ast2100 --enc-opt subsampling=420" ;;
    esac
    scene="--scene setup"
    [ "$i" -eq 7 ] && scene="--scene desktop"
    # shellcheck disable=SC2086
    start_sim "$tmp/log-$i" --user admin $scene --setup-prompt-ms 8000 --boot-step-ms 0 --encoding $enc
    track "$simpid"
    printf 'Host rack-%s\n    HostName 127.0.0.1\n    Port %s\n    User admin\n    PasswordFile %s\n' "$i" "$port" "$tmp/pw" >>"$hosts"
    echo "rack-$i" >>"$tmp/list"
done
chmod 600 "$hosts"
corvane script "$script" --yes --timeout 10 --hosts "$tmp/list" --parallel $n --artifacts "$tmp/art" >"$tmp/out" 2>&1; rc=$?
ok=$(grep -c '^rack-[0-9]* *ok: script setup-virtualization.txt: 10 steps done' "$tmp/out")
[ $rc -eq 9 ] && [ "$ok" -eq $((n - 1)) ] && pass "script on $n BMCs: $ok done, exit 9" || fail "fleet: rc=$rc ok=$ok $(cat "$tmp/out")"
grep -q '^rack-7 *failed (exit 4): line 3 (wait text "Press <DEL> to enter setup"): no match within 10 s' "$tmp/out" \
    && pass "rack-7: the failing step's line and exit 4" || fail "rack-7 line: $(grep rack-7 "$tmp/out")"
[ -s "$tmp/art/rack-7/line-3-screen.png" ] && grep -q "Linux" "$tmp/art/rack-7/line-3-text.txt" \
    && pass "rack-7: screenshot and screen text in its artifacts" || fail "rack-7 artifacts: $(ls "$tmp/art/rack-7"; cat "$tmp/art/rack-7/line-3-text.txt")"
[ ! -e "$tmp/art/rack-8/line-3-screen.png" ] && pass "no artifacts for a BMC that succeeded" || fail "rack-8 has artifacts"
savedn=0
for i in $(seq $n); do grep -q "$saved" "$tmp/log-$i" && savedn=$((savedn + 1)); done
[ $savedn -eq $((n - 1)) ] && pass "$savedn simulators logged the saved setting" || fail "saved on $savedn of $((n - 1))"

[ $fails -eq 0 ] && echo "all script checks passed"
exit $fails
