# Sourced by the X tests (not a test itself). Expects $tmp to be a scratch directory.
# Starts Xvfb on the first free display from $1 with screen $2; sets DISPLAY and xpid.
start_xvfb() {
    n=$1
    for _ in $(seq 20); do
        while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
        Xvfb ":$n" -noreset -screen 0 "$2" -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
        xpid=$!
        for _ in $(seq 100); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            kill -0 "$xpid" 2>/dev/null || break
            sleep 0.05
        done
        sleep 0.3
        if kill -0 "$xpid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
            export DISPLAY=":$n"
            return 0
        fi
        n=$((n + 1))
    done
    echo "Xvfb did not start: $(cat "$tmp/xvfb.log")"
    exit 1
}
