#!/bin/sh
# The viewer window under a window manager: openbox in Xvfb places and decorates it as a
# desktop does (the other window tests run with none). Usage: viewer_window_manager.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
need_built "$build/corvane_tests.jar" "$build/bmcsim" "$build/libcorvaneconsole.so"
need_programs java Xvfb xdotool setxkbmap openbox xprop
junit=/usr/share/java/junit-platform-console-standalone.jar
[ -e "$junit" ] || skip "JUnit console launcher not installed"
start_xvfb 1280x1024x24
openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
track $!
# A manager that runs has set its check window on the root window.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || skip "openbox did not start: $(cat "$tmp/openbox.log")"
java -Dcorvane.library="$build/libcorvaneconsole.so" -Dcorvane.bmcsim="$build/bmcsim" -Dcorvane.windowmanager=openbox \
    -Dsun.java2d.xrender=false -Dsun.java2d.pmoffscreen=false -Djava.util.prefs.userRoot="$tmp/prefs" \
    --add-opens java.desktop/java.awt.event=ALL-UNNAMED --add-exports java.desktop/sun.awt=ALL-UNNAMED \
    -jar "$junit" --disable-banner --details=tree --fail-if-no-tests \
    --class-path "$build/corvane.jar:$build/corvane_tests.jar" \
    --select-class corvane.viewer.ViewerWindowManagerTest \
    >"$tmp/junit.log" 2>&1
rc=$?
cat "$tmp/junit.log"
grep -q '\[ *0 tests skipped' "$tmp/junit.log" && grep -q '\[ *0 tests aborted' "$tmp/junit.log" || { echo "FAIL: tests skipped under the window manager"; exit 1; }
exit $rc
