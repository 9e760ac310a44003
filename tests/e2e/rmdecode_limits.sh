#!/bin/sh
# rmdecode and export on recordings made by the simulator: memory as the recording needs it
# (not as --frame-bytes allows; an allocation that fails is a clear error), the last good
# frame kept after a damaged record, and a record that did not decode never an exit 0.
# Usage: rmdecode_limits.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
bin=$build/rmdecode
need_built "$build/bmcsim" "$jar" "$lib" "$bin"
need_programs java python3
export BMCSIM_PASSWORD="pw-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
export CORVANE_PASSWORD="$BMCSIM_PASSWORD"
corvane() { timeout 90 java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" "$@"; }
start_sim "$tmp/sim.log" --user admin --boot-step-ms 0 --encoding hermon --size 640x480 --animate clock
corvane record 1 "$tmp/good.rec" --host 127.0.0.1 --port "$port" --user admin >/dev/null 2>&1 || fail "recording: $?"
"$bin" "$tmp/good.rec" "$tmp/good.out" >/dev/null || fail "the good recording does not decode"
frame=$(wc -c <"$tmp/good.out")

# A limit on the address space far below what --frame-bytes allows: the recording's 640x480
# screen is all the frame buffer needs. Then a header claiming 32767x32767 (4 GiB of frame
# buffer) under the same limit: a clear error, exit 1, no abort.
for fb in 4294967296 17179869184; do
    ( ulimit -v 400000; "$bin" --frame-bytes $fb "$tmp/good.rec" "$tmp/o" ) >"$tmp/out" 2>&1; rc=$?
    [ $rc -eq 0 ] && [ "$(wc -c <"$tmp/o")" -eq "$frame" ] && pass "--frame-bytes $fb under ulimit -v 400000: exit 0" \
        || fail "--frame-bytes $fb under ulimit -v: rc=$rc $(cat "$tmp/out")"
done
python3 -c "
import struct, sys
open(sys.argv[1], 'wb').write(struct.pack('>BBHHHHHIIi', 0, 0, 1, 0, 0, 32767, 32767, 89, 0, 0))" "$tmp/huge.rec"
( ulimit -v 400000; "$bin" --frame-bytes 17179869184 "$tmp/huge.rec" "$tmp/o" ) >"$tmp/out" 2>&1; rc=$?
[ $rc -eq 1 ] && grep -q "not enough memory" "$tmp/out" && pass "a frame buffer that cannot be had: exit 1, said so" \
    || fail "a frame buffer that cannot be had: rc=$rc $(cat "$tmp/out")"

# table: name | bytes appended to the good recording (python) | what rmdecode says
while IFS='|' read -r name tail want; do
    [ -z "$name" ] && continue
    python3 -c "
import struct, sys
def rec(w, h, enc, n, data=b''):
    return struct.pack('>BBHHHHHIIi', 0, 0, 1, 0, 0, w & 0xFFFF, h & 0xFFFF, enc, 0, n) + data
open(sys.argv[1], 'wb').write(open(sys.argv[2], 'rb').read() + $tail)" "$tmp/$name.rec" "$tmp/good.rec"
    rm -f "$tmp/o"
    "$bin" "$tmp/$name.rec" "$tmp/o" >"$tmp/out" 2>&1; rc=$?
    [ $rc -eq 3 ] && grep -q -- "$want" "$tmp/out" && [ "$(wc -c <"$tmp/o")" -eq "$frame" ] && cmp -s "$tmp/o" "$tmp/good.out" \
        && pass "$name: rmdecode exit 3, the last good frame written" \
        || fail "$name: rc=$rc, $(wc -c <"$tmp/o") bytes (want $frame): $(cat "$tmp/out")"
    rm -rf "$tmp/frames"
    corvane export "$tmp/$name.rec" "$tmp/frames" >"$tmp/out" 2>&1; rc=$?
    [ $rc -eq 8 ] && grep -q -- "$want" "$tmp/out" && pass "$name: export exit 8, the record named" \
        || fail "$name: export rc=$rc: $(cat "$tmp/out")"
done <<'TABLE'
zero-by-zero|rec(0, 0, 89, 4, b'abcd')|offset [0-9]*: record [0-9]* (4 payload bytes) was not decoded
undecoded|rec(640, 480, 89, 4, b'abcd')|was not decoded
TABLE

[ $fails -eq 0 ] && echo "all rmdecode limit checks passed"
exit $fails
