#!/bin/sh
# The console window in a real X server (Xvfb) against the simulator: the window shows the
# simulated screen, typed keys arrive as USB HID usages, a click in a scaled window arrives
# at the right remote pixel, and the power menu sends its message after confirmation.
# Usage: viewer_x11.sh BUILD_DIR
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

. "$(dirname "$0")/lib/xvfb.sh"
start_xvfb 1280x1024x24

export BMCSIM_PASSWORD="pw-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
export CORVANE_PASSWORD="$BMCSIM_PASSWORD"
user=operator
mkdir -p "$tmp/dump"
"$sim" --port 0 --user "$user" --boot-step-ms 0 --animate none --encoding hermon --size 1024x768 --dump "$tmp/dump" >"$tmp/log" 2>&1 &
pid=$!
port=""
for _ in $(seq 200); do
    port=$(sed -n 's/^bmcsim: listening on .*:\([0-9][0-9]*\)$/\1/p' "$tmp/log")
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { echo "simulator did not start: $(cat "$tmp/log")"; exit 1; }

java -Dcorvane.viewer.trace=true -Dcorvane.library="$lib" -jar "$jar" viewer --title corvane-e2e \
    --host 127.0.0.1 --port "$port" --user "$user" >"$tmp/viewer.log" 2>&1 &
vpid=$!
check() { java -cp "$tests:$jar" corvane.viewer.ImageCheck "$@"; }
wait_file() { # file pattern [tries of 50 ms]
    for _ in $(seq "${3:-300}"); do grep -q "$2" "$1" && return 0; sleep 0.05; done
    return 1
}
wait_log() { wait_file "$tmp/log" "$1" "${2:-200}"; }
# Latest geometry line: panel x,y,w,h, remote size, scale, offset.
geometry() { grep '^viewer-geometry' "$tmp/viewer.log" | tail -n 1; }
field() { geometry | sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }

if ! wait_file "$tmp/viewer.log" "viewer-geometry .*remote=1024,768"; then
    echo "viewer did not show the screen:"; cat "$tmp/viewer.log"; exit 1
fi
sleep 1

# 1. The window shows the simulated screen, pixel for pixel at scale 1.
panel=$(field panel)
px=${panel%%,*}; rest=${panel#*,}; py=${rest%%,*}
last=$(ls "$tmp/dump"/conn-1-frame-*.ppm | sort -t- -k4 -n | tail -n 1)
check grab "$tmp/screen.png" || fail "screen grab"
if out=$(check find "$tmp/screen.png" "$last" 8 0.995); then
    at=$(echo "$out" | sed -n 's/^at \([0-9]*\) \([0-9]*\).*/\1,\2/p')
    off=$(field offset)
    ox=${off%%,*}; oy=${off#*,}
    [ "$at" = "$((px + ox)),$((py + oy))" ] && pass "window shows the simulated screen ($out)" \
        || fail "screen found at $at, panel says $((px + ox)),$((py + oy))"
else
    fail "simulated screen not in the window: $out"
fi

# 2. Keys typed into the window arrive as USB HID usages.
xdotool mousemove $((px + 20)) $((py + 20)) click 1
sleep 0.5
xdotool key a shift+b Return F5 F12 Left Up Tab KP_1 KP_Add ctrl+c
sleep 0.5
for k in "0x00000004 'a'" "0x000000e1" "0x00000005" "0x00000028" "0x0000003e" "0x00000045" \
         "0x00000050" "0x00000052" "0x0000002b" "0x00000059" "0x00000057" "0x000000e0" "0x00000006"; do
    wait_log "key down=1 key=$k" 40 || fail "key $k did not arrive"
done
wait_log "key down=0 key=0x00000004" 40 || fail "release of a did not arrive"
grep -q "key down=1 key=0x00000059" "$tmp/log" && pass "keys arrive as usages (letters, Shift, Enter, F-keys, arrows, Tab, keypad, Ctrl)"
# Caps Lock goes through the lock-key handling: its usage, marked while the local LED is off.
xdotool key Caps_Lock
wait_log "key down=1 key=0x0000\(ff\)\?\(00\)\?39" 40 && pass "Caps Lock sent as a lock key" \
    || fail "Caps Lock did not arrive: $(grep 'key down=1' "$tmp/log" | tail -n 2)"
xdotool key Caps_Lock

# 3. In a scaled window a click arrives at the remote pixel under the pointer.
wid=$(xdotool search --name corvane-e2e | head -n 1)
before=$(grep -c '^viewer-geometry' "$tmp/viewer.log")
xdotool windowsize "$wid" 640 560
for _ in $(seq 100); do [ "$(grep -c '^viewer-geometry' "$tmp/viewer.log")" -gt "$before" ] && break; sleep 0.05; done
sleep 0.5
scale=$(field scale)
case "$scale" in 1.0*|"") fail "window did not scale ($(geometry))" ;; esac
panel=$(field panel); px=${panel%%,*}; rest=${panel#*,}; py=${rest%%,*}
off=$(field offset); ox=${off%%,*}; oy=${off#*,}
for pt in "100 80" "300 250" "5 5"; do
    vx=${pt% *}; vy=${pt#* }
    ex=$(python3 -c "import math; print(int(math.floor($vx / $scale)))")
    ey=$(python3 -c "import math; print(int(math.floor($vy / $scale)))")
    xdotool mousemove $((px + ox + vx)) $((py + oy + vy)) click 1
    if wait_log "buttons=0x01 x=$ex y=$ey" 60; then
        pass "click at view $vx,$vy (scale $scale) arrives at $ex,$ey"
    else
        fail "click at view $vx,$vy: expected remote $ex,$ey; got $(grep 'buttons=0x01' "$tmp/log" | tail -n 1)"
    fi
done
grep -q "buttons=0x00 x=$ex y=$ey" "$tmp/log" || fail "button release not sent"

# 4. Power menu: Reset after confirmation.
menu=$(grep '^viewer-menu Power ' "$tmp/viewer.log" | tail -n 1 | awk '{print $3}')
mx=${menu%%,*}; r=${menu#*,}; my=${r%%,*}
grep -q "power action" "$tmp/log" && fail "power message before the menu was used"
xdotool mousemove $((mx + 10)) $((my + 5)) click 1
sleep 0.5
xdotool key Down Down Down Down Return
sleep 1
grep -q "power action" "$tmp/log" && fail "power message sent before confirmation"
xdotool key Return
wait_log "power action=2" 100 && pass "power menu sends reset after confirmation" \
    || fail "no power reset after confirming: $(tail -n 5 "$tmp/log")"

# 5. Keys menu: Ctrl+Alt+Del, which the local desktop would keep for itself.
menu=$(grep '^viewer-menu Keys ' "$tmp/viewer.log" | tail -n 1 | awk '{print $3}')
mx=${menu%%,*}; r=${menu#*,}; my=${r%%,*}
grep -q "key down=1 key=0x0000004c" "$tmp/log" && fail "Delete sent before the menu was used"
xdotool mousemove $((mx + 10)) $((my + 5)) click 1
sleep 0.5
xdotool key Down Return
if wait_log "key down=1 key=0x0000004c" 100; then
    tail -n 8 "$tmp/log" | grep "key down" | tr '\n' ' ' | grep -q "key=0x000000e0.*key=0x000000e2.*key=0x0000004c" \
        && pass "Keys menu sends Ctrl+Alt+Del" || fail "Ctrl+Alt+Del out of order: $(tail -n 8 "$tmp/log")"
else
    fail "Keys menu sent no Ctrl+Alt+Del"
fi

# 6. Console menu: screenshot, recording and playback through the file dialogs.
console_item() { # number of Down presses to the item, then a path for its file dialog
    menu=$(grep '^viewer-menu Console ' "$tmp/viewer.log" | tail -n 1 | awk '{print $3}')
    mx=${menu%%,*}; r=${menu#*,}; my=${r%%,*}
    xdotool mousemove $((mx + 10)) $((my + 5)) click 1
    sleep 0.5
    i=0; while [ $i -lt "$1" ]; do xdotool key Down; i=$((i + 1)); done
    xdotool key Return
    if [ -n "${2:-}" ]; then
        sleep 1.5
        xdotool type --delay 5 "$2"
        xdotool key Return
    fi
}
console_item 2 "$tmp/window-shot.png"
for _ in $(seq 100); do [ -s "$tmp/window-shot.png" ] && break; sleep 0.05; done
last=$(ls "$tmp/dump"/conn-1-frame-*.ppm | sort -t- -k4 -n | tail -n 1)
out=$(check compare "$tmp/window-shot.png" "$last" 8 0.999 2>&1) && pass "menu screenshot equals the simulated screen ($out)" \
    || fail "menu screenshot: $out"
console_item 3 "$tmp/rec.bin"
wait_file "$tmp/viewer.log" "viewer-status Recording into" 60 || fail "recording did not start: $(tail -n 2 "$tmp/viewer.log")"
xdotool mousemove $((px + ox + 50)) $((py + oy + 50)) click 1
sleep 0.3
xdotool type --delay 50 rec
sleep 0.5
console_item 4
wait_file "$tmp/viewer.log" "viewer-status Recording stopped" 60 || fail "recording did not stop: $(tail -n 2 "$tmp/viewer.log")"
# The file is closed with the next frame; a key makes the simulator send one.
xdotool mousemove $((px + ox + 50)) $((py + oy + 50)) click 1
xdotool key BackSpace
sleep 1
[ -s "$tmp/rec.bin" ] && pass "recording written ($(wc -c <"$tmp/rec.bin") bytes)" || fail "no recording written"
console_item 5 "$tmp/rec.bin"
wait_file "$tmp/viewer.log" "viewer-playback-ended code=-4" 100 && pass "recording played back to its end" \
    || fail "playback did not end: $(tail -n 3 "$tmp/viewer.log")"

# 7. Video quality and on-screen language through their menus.
open_menu() {
    menu=$(grep "^viewer-menu $1 " "$tmp/viewer.log" | tail -n 1 | awk '{print $3}')
    mx=${menu%%,*}; r=${menu#*,}; my=${r%%,*}
    xdotool mousemove $((mx + 10)) $((my + 5)) click 1
    sleep 0.5
}
open_menu Video
xdotool key Down Right Down Down Down Down Down Return
wait_log "video-settings level=5" 60 && pass "quality level 5 sent" || fail "no video settings: $(tail -n 3 "$tmp/log")"
open_menu Language
xdotool key Down Return
wait_log "ui-language-request" 60 || fail "no language request"
sleep 1.5
xdotool key ctrl+a
xdotool type "3 4"
xdotool key Return
wait_log "ui-language-set a=3 b=4" 60 && pass "on-screen language set through the dialog" \
    || fail "language not set: $(tail -n 3 "$tmp/log")"

# 8. Another user logs in meanwhile: the viewer reports the privilege change.
java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" login --host 127.0.0.1 --port "$port" \
    --user "$user" >"$tmp/second.log" 2>&1
wait_file "$tmp/viewer.log" "viewer-privilege kind=2" 100 && pass "privilege report shown ($(grep viewer-privilege "$tmp/viewer.log" | head -n 1))" \
    || fail "no privilege report: $(tail -n 3 "$tmp/viewer.log")"

kill "$vpid" 2>/dev/null; wait "$vpid" 2>/dev/null; vpid=""
[ $fails -eq 0 ] && echo "all X server checks passed"
exit $fails
