#!/bin/sh
# rmdecode refuses every malformed recording with status 1 and a line naming the fault and
# its offset; a well-formed one is decoded and its screen rows written.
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

# NAME BYTES EXPECTED-TEXT [rmdecode options]
refused() {
    name=$1 bytes=$2 want=$3; shift 3
    make "$name" "$bytes"
    "$bin" "$@" "$tmp/$name.rec" "$tmp/out" >"$tmp/o" 2>"$tmp/e"; rc=$?
    [ "$rc" -eq 1 ] && grep -q -- "$want" "$tmp/e" || fail "$name: status $rc, stderr: $(cat "$tmp/e")"
    grep -qi "sanitizer\|runtime error" "$tmp/e" && fail "$name: $(cat "$tmp/e")"
}
refused empty 'b""' "holds no record"
refused type 'b"\x04" + bytes(23)' "offset 0: message type 4"
refused header 'rec(64, 48, 89, 0)[:10]' "header cut short: 10 of 24"
refused encoding 'rec(64, 48, 12345, 0)' "encoding 12345 has no decoder"
refused payload 'rec(64, 48, 89, 100, bytes(50))' "payload cut short: 50 of 100"
refused buffer 'rec(64, 48, 89, 7 << 20)' "exceeds the 6291456-byte payload buffer"
refused side 'rec(-32768, 48, 89, 0)' "side -32768"
refused frame 'rec(64, 48, 89, 0)' "does not fit a frame buffer of 1000 bytes" --frame-bytes 1000
refused second 'rec(64, 48, 89, 0) + rec(64, 48, 89, 3, b"ab")' "offset 24: payload cut short: 2 of 3"
"$bin" "$tmp/none.rec" "$tmp/out" 2>"$tmp/e"; rc=$?
[ "$rc" -eq 1 ] && grep -q "cannot open" "$tmp/e" || fail "missing file: status $rc, $(cat "$tmp/e")"
"$bin" >/dev/null 2>&1; rc=$?
[ "$rc" -eq 2 ] || fail "no arguments: status $rc"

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
