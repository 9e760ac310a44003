#!/bin/sh
# The console window with AST2100 video (encoding 87) in a real X server: a screen width that
# is no multiple of the block size (padded frame-buffer rows) shown equal to the simulated
# screen within the format's loss, in both sub-samplings, through X shared memory and through
# Java2D, and the remote cursor of overlay mode drawn where the pointer is.
# Usage: viewer_cursor.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
tests=$build/corvane_tests.jar
need_built "$build/bmcsim" "$jar" "$lib" "$tests"
need_programs java Xvfb xdotool
check() { java -cp "$tests:$jar" corvane.viewer.ImageCheck "$@"; }
start_xvfb 1600x1200x24
export BMCSIM_PASSWORD="pw-$$" CORVANE_PASSWORD="pw-$$"
vpid=""

# run SUBSAMPLING OVERLAY [JAVA_OPTION]: simulator and viewer; sets port and the panel origin px, py.
run() {
    rm -rf "$tmp/dump"; mkdir -p "$tmp/dump"
    start_sim "$tmp/log" --user operator --boot-step-ms 0 --animate none --size 1366x768 --encoding ast2100 \
        --enc-opt subsampling="$1" --enc-opt luma=11 --enc-opt chroma=11 --overlay "$2" --cursor --dump "$tmp/dump"
    : >"$tmp/viewer.log"
    java ${3:-} -Dcorvane.viewer.trace=true -Dcorvane.library="$lib" -jar "$jar" viewer --one-to-one \
        --host 127.0.0.1 --port "$port" --user operator >"$tmp/viewer.log" 2>&1 &
    vpid=$!
    track "$vpid"
    wait_line "$tmp/viewer.log" "viewer-geometry .*remote=1366,768" 30 || { echo "viewer did not start: $(cat "$tmp/viewer.log")"; exit 1; }
    panel=$(grep '^viewer-geometry' "$tmp/viewer.log" | tail -n 1 | sed -n 's/.* panel=\([0-9]*\),\([0-9]*\),.*/\1 \2/p')
    px=${panel% *}; py=${panel#* }
}
finish() {
    kill "$vpid" "$simpid" 2>/dev/null; wait "$vpid" "$simpid" 2>/dev/null; vpid=""
}
# Both sub-samplings shown from the frame buffers through X shared memory (as the viewer
# does where the display allows), and once through Java2D.
for way in "444 shared" "420 shared" "444 java2d"; do
    sub=${way% *}; how=${way#* }
    opt=""; [ "$how" = java2d ] && opt=-Dcorvane.sharedScreen=false
    run "$sub" 0 "$opt"
    last=$(ls "$tmp/dump"/conn-1-frame-*.ppm | sort -t- -k4 -n | tail -n 1)
    for _ in $(seq 50); do
        check grab "$tmp/screen.png"
        out=$(check find "$tmp/screen.png" "$last" 48 0.97) && break
        sleep 0.1
    done
    if [ -n "${out:-}" ] && check find "$tmp/screen.png" "$last" 48 0.97 >/dev/null; then
        case "$out" in
            "at $px $py "*) pass "AST2100 $sub, 1366 wide, $how: window shows the simulated screen ($out)" ;;
            *) fail "AST2100 $sub, $how: screen found $out, panel at $px $py" ;;
        esac
    else
        fail "AST2100 $sub, $how: simulated screen not in the window: $out"
    fi
    if grep -q "^viewer-shared-screen on" "$tmp/viewer.log"; then shown=shared; else shown=java2d; fi
    [ "$shown" = "$how" ] || fail "AST2100 $sub: shown through $shown, expected $how ($(grep shared-screen "$tmp/viewer.log"))"
    finish
done

# Overlay mode: the library composes the cursor over the frame and the window draws it at
# the pointer. The simulator's arrow has pixels of colour F0F0F0, which its screen lacks.
run 444 1
xdotool mousemove $((px + 400)) $((py + 300))
wait_line "$tmp/log" "x=400 y=300" 5
xdotool mousemove $((px + 401)) $((py + 301))
wait_line "$tmp/log" "x=401 y=301" 5
c=""
for _ in $(seq 50); do
    check grab "$tmp/cursor.png"
    c=$(check count "$tmp/cursor.png" $((px + 399)) $((py + 299)) 24 28 F0F0F0) && break
    sleep 0.1
done
if check count "$tmp/cursor.png" $((px + 399)) $((py + 299)) 24 28 F0F0F0 >/dev/null; then
    pass "remote cursor drawn at the pointer ($c pixels of its colour)"
else
    fail "no remote cursor at the pointer; log: $(grep -c cursor "$tmp/log") cursor lines"
fi
far=$(check count "$tmp/cursor.png" $((px + 800)) $((py + 600)) 24 28 F0F0F0)
[ "$far" = 0 ] || fail "cursor colour also far from the pointer ($far pixels)"
finish

[ $fails -eq 0 ] && echo "all AST2100 window checks passed"
exit $fails
