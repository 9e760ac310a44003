#!/bin/sh
# The console window with AST2100 video (encoding 87) in a real X server: a screen width that
# is no multiple of the block size (padded frame-buffer rows) shown equal to the simulated
# screen within the format's loss, in both sub-samplings, and the remote cursor of overlay
# mode drawn where the pointer is.
# Usage: viewer_cursor.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
sim=$build/bmcsim
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
tests=$build/corvane_tests.jar
for f in "$sim" "$jar" "$lib" "$tests"; do
    [ -e "$f" ] || { echo "SKIP: $f is not built"; exit 0; }
done
for p in java Xvfb xdotool; do
    command -v $p >/dev/null || { echo "SKIP: $p is not installed"; exit 0; }
done
tmp=$(mktemp -d)
pid="" xpid="" vpid=""
cleanup() {
    [ -n "$vpid" ] && kill "$vpid" 2>/dev/null
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
pass() { echo "ok: $*"; }
check() { java -cp "$tests:$jar" corvane.viewer.ImageCheck "$@"; }

. "$(dirname "$0")/lib/xvfb.sh"
start_xvfb 1600x1200x24
export BMCSIM_PASSWORD="pw-$$" CORVANE_PASSWORD="pw-$$"

# run SUBSAMPLING OVERLAY: simulator and viewer; sets port and the panel origin px, py.
run() {
    rm -rf "$tmp/dump"; mkdir -p "$tmp/dump"
    "$sim" --port 0 --user operator --boot-step-ms 0 --animate none --size 1366x768 --encoding ast2100 \
        --enc-opt subsampling="$1" --enc-opt luma=11 --enc-opt chroma=11 --overlay "$2" --cursor \
        --dump "$tmp/dump" >"$tmp/log" 2>&1 &
    pid=$!
    port=""
    for _ in $(seq 200); do
        port=$(sed -n 's/^bmcsim: listening on .*:\([0-9][0-9]*\)$/\1/p' "$tmp/log")
        [ -n "$port" ] && break
        sleep 0.05
    done
    [ -n "$port" ] || { echo "simulator did not start: $(cat "$tmp/log")"; exit 1; }
    : >"$tmp/viewer.log"
    java -Dcorvane.viewer.trace=true -Dcorvane.library="$lib" -jar "$jar" viewer --one-to-one \
        --host 127.0.0.1 --port "$port" --user operator >"$tmp/viewer.log" 2>&1 &
    vpid=$!
    for _ in $(seq 300); do grep -q "viewer-geometry .*remote=1366,768" "$tmp/viewer.log" && break; sleep 0.05; done
    grep -q "viewer-geometry .*remote=1366,768" "$tmp/viewer.log" || { echo "viewer did not start: $(cat "$tmp/viewer.log")"; exit 1; }
    sleep 1
    panel=$(grep '^viewer-geometry' "$tmp/viewer.log" | tail -n 1 | sed -n 's/.* panel=\([0-9]*\),\([0-9]*\),.*/\1 \2/p')
    px=${panel% *}; py=${panel#* }
}
finish() {
    kill "$vpid" "$pid" 2>/dev/null; wait "$vpid" "$pid" 2>/dev/null; vpid="" pid=""
}

for sub in 444 420; do
    run "$sub" 0
    check grab "$tmp/screen.png"
    last=$(ls "$tmp/dump"/conn-1-frame-*.ppm | sort -t- -k4 -n | tail -n 1)
    if out=$(check find "$tmp/screen.png" "$last" 48 0.97); then
        case "$out" in
            "at $px $py "*) pass "AST2100 $sub, 1366 wide: window shows the simulated screen ($out)" ;;
            *) fail "AST2100 $sub: screen found $out, panel at $px $py" ;;
        esac
    else
        fail "AST2100 $sub: simulated screen not in the window: $out"
    fi
    finish
done

# Overlay mode: the library composes the cursor over the frame and the window draws it at
# the pointer. The simulator's arrow has pixels of colour F0F0F0, which its screen lacks.
run 444 1
xdotool mousemove $((px + 400)) $((py + 300))
sleep 0.3
xdotool mousemove $((px + 401)) $((py + 301))
sleep 1.5
check grab "$tmp/cursor.png"
if c=$(check count "$tmp/cursor.png" $((px + 399)) $((py + 299)) 24 28 F0F0F0); then
    pass "remote cursor drawn at the pointer ($c pixels of its colour)"
else
    fail "no remote cursor at the pointer; log: $(grep -c cursor "$tmp/log") cursor lines"
fi
far=$(check count "$tmp/cursor.png" $((px + 800)) $((py + 600)) 24 28 F0F0F0)
[ "$far" = 0 ] || fail "cursor colour also far from the pointer ($far pixels)"
finish

[ $fails -eq 0 ] && echo "all AST2100 window checks passed"
exit $fails
