#!/bin/sh
# `record` when things go wrong: the BMC dies, the disk fills, the tool gets SIGINT, SIGTERM,
# SIGKILL or SIGSTOP. The file always holds whole records that `export` decodes; the loss is
# reported when it happens, with its own exit status.
# Usage: tools_record.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
here=$(cd "$(dirname "$0")" && pwd)
sim=$build/bmcsim
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
need_built "$sim" "$jar" "$lib"
need_programs java python3
rpid=""
# Our own clean-up: a hung recorder must not hold the test in the prologue's wait.
cleanup_tools() {
    [ -n "$rpid" ] && kill -9 "$rpid" 2>/dev/null
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null
    for p in $pids; do kill "$p" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup_tools EXIT

export BMCSIM_PASSWORD="pw-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
export CORVANE_PASSWORD="$BMCSIM_PASSWORD"
user=operator
corvane() { timeout 90 java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" "$@"; }
# record_bg ARGS...: the tool in the background as $rpid itself (signals reach it, not a shell);
# a background job of a script ignores SIGINT, so the wrapper gives it the default back.
record_bg() {
    ( exec python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp(sys.argv[1], sys.argv[1:])' \
        java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" record "$@" >"$tmp/out" 2>&1 ) &
    rpid=$!
}
start() { start_sim "$tmp/log" --user "$user" --boot-step-ms 0 --encoding hermon "$@"; }
stop() { stop_sim; }
# finish SECS: waits for the background tool at most SECS seconds (then kills it and says so);
# its exit status is in rc.
finish() {
    if ! wait_gone "$rpid" "$1"; then
        fail "the tool did not end within $1 s: $(tail -c 300 "$tmp/out")"
        kill -9 "$rpid" 2>/dev/null
    fi
    wait "$rpid"; rc=$?; rpid=""
}
# Waits until the recording has some frames in it.
bigger() { [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -gt 100000 ]; }
grown() { wait_until 10 bigger "$1"; }
# whole FILE WHAT: export decodes every record of FILE with no damage report.
whole() {
    rm -rf "$tmp/frames"
    if timeout 90 java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" export "$1" "$tmp/frames" >"$tmp/exp" 2>&1; then
        pass "$2: the file holds whole records ($(cat "$tmp/exp"))"
    else
        fail "$2: export of the file: $(cat "$tmp/exp")"
    fi
}

# The BMC dies 2 s into a 60 s recording: exit 5 within seconds, the file is whole.
start
record_bg 60 "$tmp/lost.rec" --host 127.0.0.1 --port "$port" --user "$user"
grown "$tmp/lost.rec" || fail "recording did not grow"
kill -9 "$simpid"; wait "$simpid" 2>/dev/null; simpid=""
t0=$(date +%s)
finish 40
took=$(( $(date +%s) - t0 ))
[ $rc -eq 5 ] && [ $took -le 10 ] && grep -q "session lost after" "$tmp/out" \
    && pass "BMC killed: exit 5 after $took s" || fail "BMC killed: rc=$rc after $took s: $(cat "$tmp/out")"
whole "$tmp/lost.rec" "BMC killed"

# Signals: SIGINT and SIGTERM end with 128+signal and a whole file; SIGKILL leaves whole records
# (export keeps every frame before a cut tail); SIGSTOP then SIGCONT finishes normally.
start --animate clock
for sig in INT TERM KILL STOP; do
    f="$tmp/sig-$sig.rec"
    secs=30; [ $sig = STOP ] && secs=4
    record_bg $secs "$f" --host 127.0.0.1 --port "$port" --user "$user"
    grown "$f" || fail "SIG$sig: recording did not grow"
    kill -s $sig "$rpid"
    # Stopped for a while: the pause itself is the case.
    if [ $sig = STOP ]; then sleep 2; kill -s CONT "$rpid"; fi
    finish 60
    case $sig in
        INT) want=130 ;; TERM) want=143 ;; KILL) want=137 ;; STOP) want=0 ;;
    esac
    [ $rc -eq $want ] && pass "SIG$sig: exit $rc" || fail "SIG$sig: rc=$rc (want $want): $(cat "$tmp/out")"
    if [ $sig = KILL ]; then
        rm -rf "$tmp/frames"
        timeout 90 java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" export "$f" "$tmp/frames" >"$tmp/exp" 2>&1; rc=$?
        n=$(ls "$tmp/frames" 2>/dev/null | wc -l)
        { [ $rc -eq 0 ] || [ $rc -eq 8 ]; } && [ "$n" -ge 1 ] && pass "SIGKILL: export keeps $n frames (exit $rc)" \
            || fail "SIGKILL: export rc=$rc, $n frames: $(cat "$tmp/exp")"
    else
        whole "$f" "SIG$sig"
    fi
    [ $sig = INT ] || [ $sig = TERM ] && { grep -q "recording interrupted" "$tmp/out" || fail "SIG$sig: no report: $(cat "$tmp/out")"; }
done

# The BMC stops answering (SIGSTOP) early in a 6 s recording: the session dies of the
# library's 30 s read time-out, the recording is shorter than asked, so exit 5 with the frames
# kept; not "recorded" and exit 0.
record_bg 6 "$tmp/simstop.rec" --host 127.0.0.1 --port "$port" --user "$user"
grown "$tmp/simstop.rec" || fail "simulator stopped: recording did not grow"
kill -STOP "$simpid"
t0=$(date +%s)
finish 60
took=$(( $(date +%s) - t0 ))
kill -CONT "$simpid"
[ $rc -eq 5 ] && grep -q "keeps [0-9]* whole frames" "$tmp/out" && ! grep -q "^recorded" "$tmp/out" \
    && pass "simulator stopped: exit 5 after $took s: $(tail -n 1 "$tmp/out")" || fail "simulator stopped: rc=$rc after $took s: $(cat "$tmp/out")"
whole "$tmp/simstop.rec" "simulator stopped"
# The tool itself stopped for 5 s: the time it was stopped recorded nothing, so the recording
# runs that much longer and says so.
record_bg 6 "$tmp/toolstop.rec" --host 127.0.0.1 --port "$port" --user "$user"
grown "$tmp/toolstop.rec" || fail "tool stopped: recording did not grow"
sleep 1  # the first record is in: the tool's clock starts just after it
kill -STOP "$rpid"; sleep 5; kill -CONT "$rpid"
t0=$(date +%s)
finish 60
took=$(( $(date +%s) - t0 ))
[ $rc -eq 0 ] && [ $took -ge 3 ] && grep -q "stopped for .*ran that much longer" "$tmp/out" \
    && pass "tool stopped for 5 s: recorded $took s more after it went on" || fail "tool stopped: rc=$rc, ended $took s after: $(cat "$tmp/out")"
whole "$tmp/toolstop.rec" "tool stopped"

# A record killed before it removed its private folder leaves it in /tmp: the next start
# removes it once its process is gone, and leaves those of live processes alone.
dead=/tmp/cv4999999-$$; live=/tmp/cv$$-$$
mkdir -m 700 "$dead" "$live" && mkfifo -m 600 "$dead/r" "$live/r"
corvane record 1 "$tmp/after-kill.rec" --host 127.0.0.1 --port "$port" --user "$user" >"$tmp/out" 2>&1
[ ! -e "$dead" ] && [ -p "$live/r" ] && pass "a killed record's folder is removed at the next start" \
    || fail "leftover folders: dead $(ls -d "$dead" 2>&1), live $(ls -d "$live" 2>&1)"
rm -rf "$dead" "$live"

# Progress on a terminal only; the password is not in the memory of a running recording.
printf '%s\n' "$BMCSIM_PASSWORD" >"$tmp/pw"; chmod 600 "$tmp/pw"
corvane record 2 "$tmp/plain.rec" --host 127.0.0.1 --port "$port" --user "$user" >"$tmp/out" 2>"$tmp/err"
grep -q "recording .* left" "$tmp/err" && fail "progress written to a file: $(cat "$tmp/err")" || pass "no progress when standard error is a file"
if command -v script >/dev/null; then
    timeout 60 script -qec "java -Djava.awt.headless=true -Dcorvane.library=$lib -jar $jar record 2 $tmp/tty.rec --host 127.0.0.1 --port $port --user $user" \
        /dev/null >"$tmp/tty" 2>&1 </dev/null
    grep -q "recording .* frames, .* left" "$tmp/tty" && pass "progress on a terminal" || fail "no progress on a terminal: $(cat "$tmp/tty")"
fi
# Its readable memory is what a core dump would hold; the scanner must find the output path
# (so it reads the process at all) and must not find the password.
( exec env -u CORVANE_PASSWORD -u BMCSIM_PASSWORD java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" record 20 "$tmp/core.rec" \
    --host 127.0.0.1 --port "$port" --user "$user" --password-file "$tmp/pw" >"$tmp/out" 2>&1 ) &
rpid=$!
grown "$tmp/core.rec" || fail "memory scan: recording did not grow"
if seen=$(python3 "$here/memscan.py" "$rpid" "$tmp/core.rec" 2>"$tmp/scan") && [ "$seen" -gt 0 ]; then
    n=$(python3 "$here/memscan.py" "$rpid" "$BMCSIM_PASSWORD")
    [ "$n" = 0 ] && pass "the password is nowhere in the memory of a running record" \
        || fail "the password is $n times in the memory of a running record"
else
    echo "SKIP: cannot read the memory of the recording process: $(cat "$tmp/scan")"
fi
kill -9 "$rpid" 2>/dev/null; wait "$rpid" 2>/dev/null; rpid=""

# A full disk: /dev/full refuses every write, a file size limit cuts the file part-way.
stop
start
corvane record 3 /dev/full --host 127.0.0.1 --port "$port" --user "$user" >"$tmp/out" 2>&1; rc=$?
[ $rc -eq 1 ] && grep -q "cannot write /dev/full (No space left on device)" "$tmp/out" \
    && pass "/dev/full: exit 1, reported" || fail "/dev/full: rc=$rc $(cat "$tmp/out")"
( ulimit -f 8000; corvane record 10 "$tmp/limit.rec" --host 127.0.0.1 --port "$port" --user "$user" ) >"$tmp/out" 2>&1; rc=$?
[ $rc -eq 1 ] && grep -q "recording stopped, the file keeps [0-9]* whole frames" "$tmp/out" \
    && pass "file size limit: exit 1, reported" || fail "file size limit: rc=$rc $(cat "$tmp/out")"
whole "$tmp/limit.rec" "file size limit"
stop

[ $fails -eq 0 ] && echo "all recording checks passed"
exit $fails
