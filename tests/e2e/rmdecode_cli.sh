#!/bin/sh
# rmdecode decodes every readable record and names the first bad one with its offset; it
# fails (status 1) only when nothing is readable from the start; a well-formed recording
# is decoded and its screen rows written.
# Usage: rmdecode_cli.sh BUILD_DIR
set -u
bin="$1/rmdecode"
[ -x "$bin" ] || { echo "SKIP: $bin is not built"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: no python3"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# NAME BYTES-AS-PYTHON: writes $tmp/NAME.rec. rec(w, h, enc, length, payload bytes) is one record.
make() {
    python3 - "$tmp/$1.rec" "$2" <<'PY'
import struct, sys
def rec(w, h, enc, n, data=b"", t=0):
    return struct.pack(">BBHHHHHIIi", t, 0, 1, 0, 0, w & 0xFFFF, h & 0xFFFF, enc, 0, n) + data
open(sys.argv[1], "wb").write(eval(sys.argv[2]))
PY
}

# NAME STATUS BYTES EXPECTED-TEXT [rmdecode options]: status 1 nothing readable from the
# start, 3 decoded up to or past a bad record (the frame is still written).
bad() {
    name=$1 status=$2 bytes=$3 want=$4; shift 4
    make "$name" "$bytes"
    rm -f "$tmp/out"
    "$bin" "$@" "$tmp/$name.rec" "$tmp/out" >"$tmp/o" 2>"$tmp/e"; rc=$?
    [ "$rc" -eq "$status" ] && grep -q -- "$want" "$tmp/e" || fail "$name: status $rc, stderr: $(cat "$tmp/e")"
    if [ "$status" -eq 3 ]; then [ -f "$tmp/out" ] || fail "$name: no frame written"; fi
    if [ "$status" -eq 1 ]; then [ ! -e "$tmp/out" ] || fail "$name: a frame was written"; fi
    grep -qi "sanitizer\|runtime error" "$tmp/e" && fail "$name: $(cat "$tmp/e")"
}
bad empty 1 'b""' "holds no record"
bad type 1 'b"\x04" + bytes(23)' "offset 0: message type 4"
bad header 1 'rec(64, 48, 89, 0)[:10]' "header cut short: 10 of 24"
bad encoding 3 'rec(64, 48, 12345, 0)' "encoding 12345 has no decoder"
bad payload 1 'rec(64, 48, 89, 100, bytes(50))' "payload cut short: 50 of 100"
bad buffer 1 'rec(64, 48, 89, 7 << 20)' "exceeds the 6291456-byte payload buffer"
bad side 3 'rec(-32768, 48, 89, 0)' "side -32768"
bad frame 3 'rec(64, 48, 89, 0)' "does not fit a frame buffer of 1000 bytes" --frame-bytes 1000
bad second 3 'rec(64, 48, 89, 0) + rec(64, 48, 89, 3, b"ab")' "offset 24: payload cut short: 2 of 3"
bad tail 3 'rec(64, 48, 89, 0) + b"\x00\x00"' "offset 24: record header cut short: 2 of 24"
# Payloads that draw nothing, with no error of their own: still not every record decoded.
bad undecoded 3 'rec(64, 48, 89, 4, b"abcd") * 3' "offset 0: record 0 (4 payload bytes) was not decoded"
# An update over the payload buffer is read past, as a live session does, and the next decoded.
bad oversize 3 'rec(64, 48, 89, 7 << 20, bytes(7 << 20)) + rec(64, 48, 89, 0)' "offset 0: payload of 7340032 bytes exceeds"
grep -q "2 records" "$tmp/o" || fail "oversize: not read past: $(cat "$tmp/o")"
"$bin" "$tmp/none.rec" "$tmp/out" 2>"$tmp/e"; rc=$?
[ "$rc" -eq 1 ] && grep -q "cannot open" "$tmp/e" || fail "missing file: status $rc, $(cat "$tmp/e")"
"$bin" >/dev/null 2>&1; rc=$?
[ "$rc" -eq 2 ] || fail "no arguments: status $rc"
"$bin" --frame-bytes 2 a b >/dev/null 2>&1; rc=$?
[ "$rc" -eq 2 ] || fail "frame bytes out of range: status $rc"
"$bin" --help >"$tmp/o" 2>&1; rc=$?
[ "$rc" -eq 0 ] && grep -q -- "--frame-bytes" "$tmp/o" && grep -q "Exit status" "$tmp/o" || fail "--help: status $rc, $(cat "$tmp/o")"

# Updates without payload decode nothing; the last header gives the screen as sent.
make good 'rec(64, 48, 89, 0) + rec(-64, 48, 89, -5)'
if out=$("$bin" "$tmp/good.rec" "$tmp/out" 2>&1); then
    echo "$out" | grep -q "2 records (0 decoded, 0 not decoded), screen -64x48" || fail "good file: $out"
else
    fail "good file refused: $out"
fi
make hermon 'rec(64, 48, 89, 0)'
out=$("$bin" "$tmp/hermon.rec" "$tmp/out" 2>&1) && [ "$(wc -c <"$tmp/out")" -eq $((64 * 48 * 4)) ] \
    || fail "hermon screen rows: $out, $(wc -c <"$tmp/out") bytes"

[ "$fails" -eq 0 ] && echo "rmdecode_cli: all checks passed"
[ "$fails" -eq 0 ]
