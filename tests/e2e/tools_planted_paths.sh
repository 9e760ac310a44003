#!/bin/sh
# Output paths an attacker prepared: every command that writes a file refuses a symbolic
# link at the path (to a file, to a directory, dangling) and another user's file, leaves the
# planted thing as it was, and in a world-writable directory creates its own 0600 file.
# Usage: tools_planted_paths.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
need_built "$build/bmcsim" "$jar" "$lib" "$build/rmdecode"
need_programs java

export BMCSIM_PASSWORD="pw-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
export CORVANE_PASSWORD="$BMCSIM_PASSWORD"
corvane() { timeout 90 java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" "$@"; }
start_sim "$tmp/sim.log" --user admin --boot-step-ms 0 --encoding hermon --animate clock
bmc="--host 127.0.0.1 --port $port --user admin"
corvane record 1 "$tmp/good.rec" $bmc >/dev/null 2>&1 || fail "a recording to export: $?"

# run COMMAND OUT: the command writing OUT; its exit status in rc, its output in $tmp/out.
run() {
    case $1 in
        record) corvane record 1 "$2" $bmc ;;
        screenshot) corvane screenshot $bmc "$2" ;;
        export) corvane export "$tmp/good.rec" "$2" ;;
        rmdecode) "$build/rmdecode" "$tmp/good.rec" "$2" ;;
    esac >"$tmp/out" 2>&1
    rc=$?
}

ww="$tmp/world"; mkdir -p "$ww"; chmod 1777 "$ww"
other=""
[ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1 && other=nobody
n=0
for cmd in record screenshot export rmdecode; do
    name=out.png; [ $cmd = export ] && name=frames
    # Table: planted thing at the output path | what must hold afterwards
    for plant in link-to-file link-to-dir dangling-link other-users world-writable; do
        n=$((n + 1))
        d="$tmp/c$n"; mkdir -p "$d/dir"
        printf precious >"$d/victim"; chmod 644 "$d/victim"
        out="$d/$name"
        case $plant in
            link-to-file) ln -s "$d/victim" "$out" ;;
            link-to-dir) ln -s "$d/dir" "$out" ;;
            dangling-link) ln -s "$d/none" "$out" ;;
            other-users)
                [ -z "$other" ] && { echo "SKIP: $cmd $plant: needs root and a user nobody"; continue; }
                chmod 755 "$d"
                if [ $cmd = export ]; then mkdir "$out"; chmod 777 "$out"; else printf theirs >"$out"; chmod 666 "$out"; fi
                chown "$other" "$out" ;;
            world-writable) out="$ww/$cmd-$name" ;;
        esac
        run $cmd "$out"
        what="$cmd into $plant"
        if [ $plant = world-writable ]; then
            mode=$(stat -c %a "$out" 2>/dev/null); owner=$(stat -c %u "$out" 2>/dev/null)
            want=600; [ $cmd = export ] && want=700
            [ $rc -eq 0 ] && [ "$mode" = $want ] && [ "$owner" = "$(id -u)" ] && [ ! -L "$out" ] \
                && pass "$what: created, mode $mode, ours" || fail "$what: rc=$rc mode=$mode owner=$owner: $(tail -n 2 "$tmp/out")"
            continue
        fi
        ok=1
        [ $rc -ne 0 ] || { ok=0; echo "  exit 0"; }
        [ "$(cat "$d/victim")" = precious ] && [ "$(stat -c %a "$d/victim")" = 644 ] || { ok=0; echo "  the link's target changed"; }
        [ -z "$(ls -A "$d/dir")" ] || { ok=0; echo "  files in the linked directory: $(ls "$d/dir")"; }
        [ ! -e "$d/none" ] || { ok=0; echo "  the dangling link's target was created"; }
        case $plant in
            other-users)
                [ "$(stat -c %U "$out")" = "$other" ] || { ok=0; echo "  the other user's file changed hands"; }
                [ $cmd = export ] && { [ -z "$(ls -A "$out")" ] || { ok=0; echo "  files in the other user's folder"; }; }
                [ $cmd = export ] || [ "$(cat "$out")" = theirs ] || { ok=0; echo "  the other user's file was written"; } ;;
            *) [ -L "$out" ] || { ok=0; echo "  the planted link is gone"; } ;;
        esac
        [ $ok = 1 ] && pass "$what: refused (exit $rc: $(tail -n 1 "$tmp/out"))" || fail "$what: rc=$rc: $(tail -n 2 "$tmp/out")"
    done
done

[ $fails -eq 0 ] && echo "all planted path checks passed"
exit $fails
