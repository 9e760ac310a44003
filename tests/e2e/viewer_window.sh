#!/bin/sh
# The viewer window's JUnit tests (tests/java/viewer/*Window*, key layouts) on a real X
# server: Xvfb, one JVM, menus clicked by name with real pointer and key events.
# Usage: viewer_window.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
need_built "$build/corvane_tests.jar" "$build/bmcsim" "$build/libcorvaneconsole.so"
need_programs java Xvfb xdotool setxkbmap
junit=/usr/share/java/junit-platform-console-standalone.jar
[ -e "$junit" ] || skip "JUnit console launcher not installed"
start_xvfb 1280x1024x24
# The Java2D pipeline the viewer command selects (ViewerWindow.preferFastPainting).
java -Dcorvane.library="$build/libcorvaneconsole.so" -Dcorvane.bmcsim="$build/bmcsim" \
    -Dsun.java2d.xrender=false -Dsun.java2d.pmoffscreen=false -Djava.util.prefs.userRoot="$tmp/prefs" \
    --add-opens java.desktop/java.awt.event=ALL-UNNAMED --add-exports java.desktop/sun.awt=ALL-UNNAMED \
    -jar "$junit" --disable-banner --details=tree --fail-if-no-tests \
    --class-path "$build/corvane.jar:$build/corvane_tests.jar" \
    --select-class corvane.viewer.ViewerWindowTest --select-class corvane.viewer.KeyLayoutTest \
    --select-class corvane.viewer.SharedScreenTest --select-class corvane.viewer.ViewerKeysTest \
    --select-class corvane.viewer.ViewerConsoleTest \
    >"$tmp/junit.log" 2>&1
rc=$?
cat "$tmp/junit.log"
# Every test of the classes ran: none may have been skipped for want of a display.
grep -q '\[ *0 tests skipped' "$tmp/junit.log" && grep -q '\[ *0 tests aborted' "$tmp/junit.log" || { echo "FAIL: tests skipped under Xvfb"; exit 1; }
exit $rc
