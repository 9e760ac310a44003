# Sourced by the test, benchmark and demo scripts (not a script itself): the one way they start
# the simulator (or another program that prints "NAME: listening on ADDR:PORT"), read its port
# and wait for what a log says, each wait with a deadline. POSIX sh, also under set -eu; start_sim needs $build.

# wait_line FILE PATTERN [SECONDS [PID]]: until a line of FILE matches PATTERN (grep basic
# regular expression), at most SECONDS (default 10); with PID, no longer than that process
# lives. Status 1 when the line did not come.
wait_line() {
    _wl_end=$(($(date +%s) + ${3:-10}))
    while :; do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        if [ -n "${4:-}" ] && ! kill -0 "$4" 2>/dev/null; then
            grep -q -- "$2" "$1" 2>/dev/null  # it may have written the line as it ended
            return
        fi
        [ "$(date +%s)" -le "$_wl_end" ] || return 1
        sleep 0.05
    done
}

# wait_count FILE PATTERN N [SECONDS]: until at least N lines of FILE match PATTERN.
wait_count() {
    _wc_end=$(($(date +%s) + ${4:-10}))
    while [ "$(grep -c -- "$2" "$1" 2>/dev/null)" -lt "$3" ]; do
        [ "$(date +%s)" -le "$_wc_end" ] || return 1
        sleep 0.05
    done
}

# wait_until SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds, at most SECONDS.
wait_until() {
    _wu_end=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -le "$_wu_end" ] || return 1
        sleep 0.05
    done
}

# wait_gone PID [SECONDS]: until the process has ended (default 10 s). Status 1 while it runs.
wait_gone() {
    _wg_end=$(($(date +%s) + ${2:-10}))
    while kill -0 "$1" 2>/dev/null; do
        [ "$(date +%s)" -le "$_wg_end" ] || return 1
        sleep 0.05
    done
}

# port_of FILE: the port of the first "listening on ADDR:PORT" line of FILE; empty before it.
port_of() {
    sed -n 's/.*: listening on .*:\([0-9][0-9]*\)$/\1/p' "$1" 2>/dev/null | head -n 1
}

# start_listening [-e ERRFILE] LOG COMMAND...: COMMAND in the background, its output in LOG
# (its error output in ERRFILE when given), until it prints its "listening on" line (at most
# $LISTEN_SECONDS, default 60: pre-encoding frames takes a while). Sets listen_pid and
# listen_port, and adds the process to $pids (what the e2e prologue's clean-up stops). A program that ends first or does not listen in time is stopped, its output
# shown, and the script exits 1.
start_listening() {
    _sl_err=""
    if [ "$1" = -e ]; then
        _sl_err=$2
        shift 2
    fi
    _sl_log=$1
    shift
    : >"$_sl_log" # emptied here: a reader must never see the last run's lines
    if [ -n "$_sl_err" ]; then
        : >"$_sl_err"
        "$@" >"$_sl_log" 2>"$_sl_err" &
    else
        "$@" >"$_sl_log" 2>&1 &
    fi
    listen_pid=$!
    pids="${pids:-} $listen_pid"
    if wait_line "$_sl_log" ': listening on .*:[0-9][0-9]*$' "${LISTEN_SECONDS:-60}" "$listen_pid"; then
        listen_port=$(port_of "$_sl_log")
        return 0
    fi
    kill "$listen_pid" 2>/dev/null || :
    echo "$(basename "$0"): $(basename "$1") did not start listening:"
    cat "$_sl_log" ${_sl_err:+"$_sl_err"}
    exit 1
}

# start_sim [-e ERRFILE] LOG [ARGS...]: the simulator of $build on a free port (a --port among
# ARGS wins) as start_listening runs it; sets simpid and port.
start_sim() {
    if [ "$1" = -e ]; then
        _ss_err=$2 _ss_log=$3
        shift 3
        start_listening -e "$_ss_err" "$_ss_log" "$build/bmcsim" --port 0 "$@"
    else
        _ss_log=$1
        shift
        start_listening "$_ss_log" "$build/bmcsim" --port 0 "$@"
    fi
    simpid=$listen_pid
    port=$listen_port
}

# stop_sim: stops the simulator start_sim started and waits for it.
stop_sim() {
    if [ -n "${simpid:-}" ]; then
        kill "$simpid" 2>/dev/null || :
        wait "$simpid" 2>/dev/null || :
    fi
    simpid=""
}
