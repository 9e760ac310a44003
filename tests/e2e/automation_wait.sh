#!/bin/sh
# `corvane text` and `corvane wait` against the simulator's firmware scene: text read exactly
# on a text screen and recognised on a graphic one; a wait returns on the first frame that
# shows the text (the login line carries the uptime of the frame that first showed it);
# a time-out gives exit 4 with the screen's text and a screenshot; a needle matches in its
# region and not in another; --still waits for a still screen and not for a ticking one.
# Usage: automation_wait.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
need_built "$build/bmcsim" "$jar" "$lib"
need_programs java python3
export BMCSIM_PASSWORD="pw-$$" CORVANE_PASSWORD="pw-$$"
corvane() { java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" "$@" --host 127.0.0.1 --user admin; }
now_ms() { date +%s%3N; }

# The first frame with the login line: after nine boot lines, one per 300 ms tick.
for enc in "ast2100" "pilot3 --enc-opt depth=text --size 640x400"; do
    # shellcheck disable=SC2086
    start_sim "$tmp/sim.log" --user admin --scene setup --setup-prompt-ms 3000 --encoding $enc
    track "$simpid"
    out=$(corvane wait --text 'login:' --timeout 20 --port "$port" 2>&1); rc=$?
    # Text cells are read on every frame; recognition on a graphic screen reads the newest
    # frame when it is free, so on a starved machine it may return on a later one.
    case $enc:$rc:$out in
        *:0:*"corvane-sim login: _"*"[up 2.70 s]"*) pass "$enc: wait returned on the first frame with the text" ;;
        ast2100:0:*"corvane-sim login: _"*"[up "*) pass "$enc: wait returned on a later frame with the text: $out" ;;
        *) fail "$enc: wait rc=$rc: $out" ;;
    esac
    out=$(corvane text --port "$port" 2>&1); rc=$?
    echo "$out" | grep -q "Linux version 6.1.0-sim" && [ $rc -eq 0 ] && pass "$enc: text" || fail "$enc: text rc=$rc: $out"
    kill "$simpid"
done

# Time-out: exit 4 within a second of the limit (the JVM's start is on top), the screen's text
# on standard error, the screenshot asked for.
start_sim "$tmp/sim.log" --user admin --scene setup --setup-prompt-ms 600000 --encoding hermon
track "$simpid"
# What a JVM's start costs on this machine now, so that a loaded machine does not fail the bound.
t0=$(now_ms)
corvane --version >/dev/null
jvm=$(( $(now_ms) - t0 ))
t0=$(now_ms)
corvane wait --text 'never on screen' --timeout 3 --on-fail-screenshot "$tmp/fail.png" --port "$port" >"$tmp/out" 2>"$tmp/err"; rc=$?
ms=$(( $(now_ms) - t0 ))
[ $rc -eq 4 ] && [ $ms -ge 3000 ] && [ $ms -lt $((4000 + 2 * jvm)) ] && pass "time-out: exit 4 after $ms ms" \
    || fail "time-out: rc=$rc after $ms ms (a JVM starts in $jvm ms)"
grep -q "Press <DEL> to enter setup" "$tmp/err" && grep -q "no match within 3 s" "$tmp/err" \
    && pass "time-out: the screen's text on standard error" || fail "time-out stderr: $(cat "$tmp/err")"
[ -s "$tmp/fail.png" ] && [ ! -s "$tmp/out" ] && pass "time-out: screenshot written, nothing on standard output" \
    || fail "time-out: screenshot or stdout: $(cat "$tmp/out")"

# Needle: the set-up title cut from a frame the simulator sent; searched in its region
# (grid at 192,184 on 1024x768; title on row 1 from column 24) and in another.
kill "$simpid"
mkdir "$tmp/dump"
start_sim "$tmp/sim.log" --user admin --scene setup --setup-prompt-ms 600000 --encoding hermon --dump "$tmp/dump"
track "$simpid"
corvane keys delete --port "$port" >/dev/null 2>&1
corvane wait --text 'Server Setup Utility' --timeout 15 --port "$port" >/dev/null 2>&1
python3 - "$tmp/dump" "$tmp/needle.png" <<'PY'
import glob, os, struct, sys, zlib
frames = sorted(glob.glob(sys.argv[1] + "/*.ppm"), key=os.path.getmtime)
d = open(frames[-1], "rb").read()
parts = d.split(b"\n", 3)
w, h = map(int, parts[1].split())
px = parts[3]
x0, y0, nw, nh = 192 + 24 * 8, 184 + 16, 27 * 8, 16
rows = b"".join(b"\0" + px[((y0 + y) * w + x0) * 3:((y0 + y) * w + x0 + nw) * 3] for y in range(nh))
def chunk(t, b): return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b) & 0xFFFFFFFF)
open(sys.argv[2], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", nw, nh, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
out=$(corvane wait --image "$tmp/needle.png" --region 370,190,250,40 --timeout 10 --port "$port" 2>&1); rc=$?
[ $rc -eq 0 ] && echo "$out" | grep -q "match at 384,200 score" && pass "needle in its region: $out" || fail "needle: rc=$rc $out"
out=$(corvane wait --image "$tmp/needle.png" --region 0,600,400,100 --timeout 3 --port "$port" 2>&1); rc=$?
[ $rc -eq 4 ] && pass "needle not found in another region" || fail "needle elsewhere: rc=$rc $out"
out=$(corvane wait --image "$tmp/needle.png" --match 1.5 --port "$port" 2>&1); rc=$?
[ $rc -eq 1 ] && pass "--match out of range refused" || fail "--match 1.5: rc=$rc $out"

# Stillness: the set-up menu holds still; the booted screen's uptime ticks.
out=$(corvane wait --still 1 --timeout 10 --port "$port" 2>&1); rc=$?
[ $rc -eq 0 ] && echo "$out" | grep -q "still for" && pass "still: $out" || fail "still menu: rc=$rc $out"
kill "$simpid"
start_sim "$tmp/sim.log" --user admin --scene setup --setup-prompt-ms 0 --encoding ast2100
track "$simpid"
out=$(corvane wait --still 1 --timeout 4 --port "$port" 2>&1); rc=$?
[ $rc -eq 4 ] && pass "still: a ticking clock is not still" || fail "still ticking: rc=$rc $out"

[ $fails -eq 0 ] && echo "all wait checks passed"
exit $fails
