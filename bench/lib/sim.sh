# Sourced by the benchmark scripts (not a benchmark itself); the one way they start the
# simulator. start_sim LOG COMMAND...: runs COMMAND (a bmcsim with --port 0 among its
# arguments) in the background with its output in LOG, waits up to 60 s for its
# "listening on" line and sets sim (its pid) and port. A simulator that does not start is
# stopped, its log printed, and the script exits 1.
start_sim() {
    _log=$1
    shift
    : >"$_log"
    "$@" >"$_log" 2>&1 &
    sim=$!
    port=
    for _ in $(seq 1 600); do
        port=$(sed -n 's/.*listening on .*:\([0-9][0-9]*\)$/\1/p' "$_log")
        [ -n "$port" ] && return 0
        kill -0 "$sim" 2>/dev/null || break
        sleep 0.1
    done
    kill "$sim" 2>/dev/null
    echo "$(basename "$0"): simulator did not start" >&2
    cat "$_log" >&2
    exit 1
}
