# Sourced by the X tests (not a test itself); the one way they start an X server.
# start_xvfb SCREEN: Xvfb on a display number it picks itself (-displayfd, so parallel runs
# cannot collide), -noreset so lock-key state survives clients; waits until the server
# answers, sets DISPLAY and xpid. Expects $tmp to be a scratch directory.
start_xvfb() {
    # AWT's toolkit thread lets its poll of the X connection age to 250 ms; a Robot's
    # waitForIdle then waits out several such polls and can take seconds (10 s at worst).
    export _AWT_MAX_POLL_TIMEOUT=${_AWT_MAX_POLL_TIMEOUT:-20}
    : >"$tmp/xvfb.display"
    Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${1:-1280x1024x24}" 3>"$tmp/xvfb.display" >"$tmp/xvfb.log" 2>&1 &
    xpid=$!
    for _ in $(seq 200); do
        n=$(tr -dc 0-9 <"$tmp/xvfb.display")
        if [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ]; then
            export DISPLAY=":$n"
            return 0
        fi
        kill -0 "$xpid" 2>/dev/null || break
        sleep 0.05
    done
    echo "Xvfb did not start: $(cat "$tmp/xvfb.log")"
    exit 1
}
