#!/bin/sh
# The console window in a real X server (Xvfb) against the simulator: the window shows the
# simulated screen, typed keys arrive as USB HID usages, a click in a scaled window arrives
# at the right remote pixel, and the menus (chosen by name) send what they say.
# Usage: viewer_x11.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
tests=$build/corvane_tests.jar
need_built "$build/bmcsim" "$jar" "$lib" "$tests"
need_programs java Xvfb xdotool python3
start_xvfb 1280x1024x24

export BMCSIM_PASSWORD="pw-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
export CORVANE_PASSWORD="$BMCSIM_PASSWORD"
user=operator
mkdir -p "$tmp/dump"
start_sim "$tmp/log" --user "$user" --boot-step-ms 0 --animate none --encoding hermon --size 1024x768 --dump "$tmp/dump"

: >"$tmp/viewer.log"  # emptied here: a reader must never see the last run's lines
java -Dcorvane.viewer.trace=true -Dcorvane.library="$lib" -jar "$jar" viewer --title corvane-e2e \
    --host 127.0.0.1 --port "$port" --user "$user" >"$tmp/viewer.log" 2>&1 &
vpid=$!
track "$vpid"
vlog=$tmp/viewer.log
check() { java -cp "$tests:$jar" corvane.viewer.ImageCheck "$@"; }
wait_log() { wait_line "$tmp/log" "$1" "${2:-10}"; }
# Lines of the simulator's log matching $1 (a count that a step waits to see grow).
count_log() { grep -c -- "$1" "$tmp/log"; }
wait_more() { wait_count "$tmp/log" "$1" $(($2 + 1)) "${3:-10}"; } # pattern count [seconds]
# Latest geometry line: panel x,y,w,h, remote size, scale, offset.
geometry() { grep '^viewer-geometry' "$vlog" | tail -n 1; }
field() { geometry | sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }
lines() { wc -l <"$vlog"; }
# The pointer to the middle of a traced x,y,w,h; with "click", a left click there.
at_geom() { # geometry [click]
    gx=${1%%,*}; r=${1#*,}; gy=${r%%,*}; r=${r#*,}; gw=${r%%,*}; gh=${r#*,}
    xdotool mousemove $((gx + gw / 2)) $((gy + gh / 2))
    [ "${2:-}" = click ] && xdotool click 1
    return 0
}
# The latest trace of a menu item after line $2 of the viewer's log, in g.
item_after() { # path from
    g=$(tail -n +"$(($2 + 1))" "$vlog" | awk -v p="viewer-item $1" \
        '{ g = $NF; l = $0; sub(/ [^ ]*$/, "", l); if (l == p) last = g } END { print last }')
    [ -n "$g" ]
}
wait_item() { wait_until "${3:-10}" item_after "$1" "$2" && echo "$g"; } # path from [seconds]
# choose "Video/Quality/Level 5": opens the menus along the path by name and clicks the item.
choose() {
    top=${1%%/*}; rest=${1#*/}; prefix=$top
    from=$(lines)
    at_geom "$(grep "^viewer-menu $top " "$vlog" | tail -n 1 | awk '{print $3}')" click
    while :; do
        name=${rest%%/*}
        g=$(wait_item "$prefix/$name" "$from") || { fail "menu item $prefix/$name not shown"; xdotool key Escape; return 1; }
        if [ "$rest" = "$name" ]; then at_geom "$g" click; return 0; fi
        from=$(lines)
        # A click on a submenu opens it at once (hovering waits for the toolkit's delay).
        at_geom "$g" click
        prefix="$prefix/$name"; rest=${rest#*/}
    done
}
# A dialog of the window opened (after line $2).
dialog_after() { tail -n +"$(($2 + 1))" "$vlog" | grep -qF "viewer-dialog $1"; }
wait_dialog() { wait_until 10 dialog_after "$1" "$2"; } # title from
click_screen() { # view x y: a click on the remote screen; returns once the simulator saw it
    n=$(count_log "buttons=0x01")
    xdotool mousemove $((px + ox + $1)) $((py + oy + $2)) click 1
    wait_more "buttons=0x01" "$n" || fail "click at $1,$2 did not arrive"
}

if ! wait_line "$vlog" "viewer-geometry .*remote=1024,768" 30; then
    echo "viewer did not show the screen:"; cat "$vlog"; exit 1
fi
# The first frame has been painted once the full update's dump exists and a frame was traced.
wait_line "$vlog" "viewer-status $" 10 || true

# 1. The window shows the simulated screen, pixel for pixel at scale 1.
panel=$(field panel)
px=${panel%%,*}; rest=${panel#*,}; py=${rest%%,*}
off=$(field offset); ox=${off%%,*}; oy=${off#*,}
shown=""
for _ in $(seq 50); do
    last=$(ls "$tmp/dump"/conn-1-frame-*.ppm | sort -t- -k4 -n | tail -n 1)
    check grab "$tmp/screen.png" || fail "screen grab"
    if out=$(check find "$tmp/screen.png" "$last" 8 0.995); then shown=$out; break; fi
    sleep 0.1
done
if [ -n "$shown" ]; then
    at=$(echo "$shown" | sed -n 's/^at \([0-9]*\) \([0-9]*\).*/\1,\2/p')
    [ "$at" = "$((px + ox)),$((py + oy))" ] && pass "window shows the simulated screen ($shown)" \
        || fail "screen found at $at, panel says $((px + ox)),$((py + oy))"
else
    fail "simulated screen not in the window: $out"
fi

# 2. Keys typed into the window arrive as USB HID usages.
click_screen 20 20
xdotool key a shift+b Return F5 F12 Left Up Tab KP_1 KP_Add ctrl+c
for k in "0x00000004 'a'" "0x000000e1" "0x00000005" "0x00000028" "0x0000003e" "0x00000045" \
         "0x00000050" "0x00000052" "0x0000002b" "0x00000059" "0x00000057" "0x000000e0" "0x00000006"; do
    wait_log "key down=1 key=$k" 2 || fail "key $k did not arrive"
done
wait_log "key down=0 key=0x00000004" 2 || fail "release of a did not arrive"
grep -q "key down=1 key=0x00000059" "$tmp/log" && pass "keys arrive as usages (letters, Shift, Enter, F-keys, arrows, Tab, keypad, Ctrl)"
# Caps Lock goes through the lock-key handling: its usage, marked while the local LED is off.
xdotool key Caps_Lock
wait_log "key down=1 key=0x0000\(ff\)\?\(00\)\?39" 2 && pass "Caps Lock sent as a lock key" \
    || fail "Caps Lock did not arrive: $(grep 'key down=1' "$tmp/log" | tail -n 2)"
xdotool key Caps_Lock

# 3. In a scaled window a click arrives at the remote pixel under the pointer.
wid=$(xdotool search --name corvane-e2e | head -n 1)
before=$(grep -c '^viewer-geometry' "$vlog")
xdotool windowsize "$wid" 640 560
scaled() { case "$(field scale)" in 1.0*|"") return 1 ;; esac; [ "$(grep -c '^viewer-geometry' "$vlog")" -gt "$before" ]; }
wait_until 10 scaled
scale=$(field scale)
case "$scale" in 1.0*|"") fail "window did not scale ($(geometry))" ;; esac
panel=$(field panel); px=${panel%%,*}; rest=${panel#*,}; py=${rest%%,*}
off=$(field offset); ox=${off%%,*}; oy=${off#*,}
for pt in "100 80" "300 250" "5 5"; do
    vx=${pt% *}; vy=${pt#* }
    ex=$(python3 -c "import math; print(int(math.floor($vx / $scale)))")
    ey=$(python3 -c "import math; print(int(math.floor($vy / $scale)))")
    xdotool mousemove $((px + ox + vx)) $((py + oy + vy)) click 1
    if wait_log "buttons=0x01 x=$ex y=$ey" 3; then
        pass "click at view $vx,$vy (scale $scale) arrives at $ex,$ey"
    else
        fail "click at view $vx,$vy: expected remote $ex,$ey; got $(grep 'buttons=0x01' "$tmp/log" | tail -n 1)"
    fi
done
wait_log "buttons=0x00 x=$ex y=$ey" 3 || fail "button release not sent"

# 4. Power menu: the confirmation names the action and the host and defaults to Cancel;
# Enter cancels, the Reset button sends the reset.
grep -q "power action" "$tmp/log" && fail "power message before the menu was used"
from=$(lines)
choose "Power/Reset"
wait_dialog "Reset - 127.0.0.1" "$from" || fail "no confirmation naming the host"
xdotool key Return
n=$(count_log "key down=1 key=0x00000028")
from=$(lines)
choose "Power/Reset"
wait_dialog "Reset - 127.0.0.1" "$from" || fail "no second confirmation"
grep -q "power action" "$tmp/log" && fail "Enter in the confirmation reset the server"
# Focus from Cancel back to Reset, then press it.
xdotool key shift+Tab space
wait_log "power action=2" 5 && pass "power reset only after choosing Reset (Enter cancels)" \
    || fail "no power reset after choosing Reset: $(tail -n 5 "$tmp/log")"
[ "$(count_log "key down=1 key=0x00000028")" -eq "$n" ] || fail "Enter of the dialog reached the BMC"

# 5. Keys menu: Ctrl+Alt+Del, which the local desktop would keep for itself.
grep -q "key down=1 key=0x0000004c" "$tmp/log" && fail "Delete sent before the menu was used"
choose "Keys/Ctrl+Alt+Del"
if wait_log "key down=1 key=0x0000004c" 5; then
    tail -n 8 "$tmp/log" | grep "key down" | tr '\n' ' ' | grep -q "key=0x000000e0.*key=0x000000e2.*key=0x0000004c" \
        && pass "Keys menu sends Ctrl+Alt+Del" || fail "Ctrl+Alt+Del out of order: $(tail -n 8 "$tmp/log")"
else
    fail "Keys menu sent no Ctrl+Alt+Del"
fi

# 6. Console menu: screenshot, recording and playback through the file dialogs.
console_file() { # item title path
    from=$(lines)
    choose "Console/$1"
    wait_dialog "$2" "$from" || { fail "no file dialog '$2'"; return; }
    xdotool type --delay 5 "$3"
    xdotool key Return
}
console_file "Save screenshot..." "Save screenshot" "$tmp/window-shot.png"
wait_until 10 test -s "$tmp/window-shot.png"
last=$(ls "$tmp/dump"/conn-1-frame-*.ppm | sort -t- -k4 -n | tail -n 1)
out=$(check compare "$tmp/window-shot.png" "$last" 8 0.999 2>&1) && pass "menu screenshot equals the simulated screen ($out)" \
    || fail "menu screenshot: $out"
console_file "Start recording..." "Record the screen into" "$tmp/rec.bin"
wait_line "$vlog" "viewer-status Recording into" 5 || fail "recording did not start: $(tail -n 2 "$vlog")"
click_screen 50 50
n=$(count_log "key down=1")
xdotool type --delay 50 rec
wait_more "key down=1" $((n + 2)) || fail "typed keys did not arrive"
choose "Console/Stop recording"
wait_line "$vlog" "viewer-status Recording stopped" 5 || fail "recording did not stop: $(tail -n 2 "$vlog")"
# The file is closed with the next frame; a key makes the simulator send one.
click_screen 50 50
xdotool key BackSpace
wait_log "key down=1 key=0x0000002a" 5
wait_until 5 test -s "$tmp/rec.bin"
[ -s "$tmp/rec.bin" ] && pass "recording written ($(wc -c <"$tmp/rec.bin") bytes)" || fail "no recording written"
console_file "Open recording for playback..." "Play a recording" "$tmp/rec.bin"
wait_line "$vlog" "viewer-playback-window end" 10 && pass "recording played back to its end" \
    || fail "playback did not end: $(tail -n 3 "$vlog")"
# The playback has a window of its own; the console window stays deaf to input until it closes.
xdotool windowraise "$wid"
sleep 0.5
n=$(count_log "key down=1\|buttons=0x01")
xdotool mousemove $((px + ox + 60)) $((py + oy + 60)) click 1
xdotool key y
sleep 0.5
[ "$(count_log "key down=1\|buttons=0x01")" -eq "$n" ] && pass "no input reaches the BMC during the playback" \
    || fail "input reached the BMC during the playback: $(tail -n 3 "$tmp/log")"
choose "Console/Stop playback"
wait_line "$vlog" "viewer-playback-window closed" 5 || fail "Stop playback left the playback window open"
# Input again once the playback window is closed (the session went on beside it).
click_screen 60 60
xdotool key x
wait_log "key down=1 key=0x0000001b" 5 && pass "input reaches the BMC after the playback" \
    || fail "no input after the playback: $(tail -n 6 "$tmp/log")"

# 7. Video quality and on-screen language through their menus; the choices stay checked.
choose "Video/Quality/Level 5"
wait_log "video-settings level=5" 5 && pass "quality level 5 sent" || fail "no video settings: $(tail -n 3 "$tmp/log")"
choose "Video/Colour sub-sampling/4:2:0 (less bandwidth)"
wait_log "video-settings level=5 mode=422" 5 && pass "sub-sampling keeps the chosen level" \
    || fail "sub-sampling sent another level: $(grep video-settings "$tmp/log" | tail -n 1)"
from=$(lines)
choose "Language/Set the on-screen language..."
wait_dialog "Input" "$from" || wait_dialog "" "$from" || fail "no language dialog"
xdotool key ctrl+a
xdotool type "3 4"
xdotool key Return
wait_log "ui-language-set a=3 b=4" 5 && pass "on-screen language set through the dialog" \
    || fail "language not set: $(tail -n 3 "$tmp/log")"

# 8. Another user logs in meanwhile: the viewer reports the privilege change in words.
java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" login --host 127.0.0.1 --port "$port" \
    --user "$user" >"$tmp/second.log" 2>&1
wait_line "$vlog" "viewer-privilege kind=2" 10 && pass "privilege report shown ($(grep viewer-privilege "$vlog" | head -n 1))" \
    || fail "no privilege report: $(tail -n 3 "$vlog") $(cat "$tmp/second.log")"
grep "viewer-privilege kind=2" "$vlog" | grep -q "Another viewer has joined" || fail "privilege report not in words"

# 9. Closing the window prints no stack trace.
choose "Console/Exit"
wait_gone "$vpid" 10 || fail "the viewer did not exit"
grep -q "Exception\|^\s*at " "$vlog" && fail "stack trace in the viewer's output: $(grep -m 3 "Exception" "$vlog")"

[ $fails -eq 0 ] && echo "all X server checks passed"
exit $fails
