# Sourced first by every end-to-end test (not a test itself): the build directory from $1,
# a scratch directory, clean-up of the processes the test started, pass/fail counting, and
# skipping that CTest reports as skipped (exit 77, SKIP_RETURN_CODE).
set -u
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
tmp=$(mktemp -d)
pids=""
xpid=""
fails=0
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
pass() { echo "ok: $*"; }
skip() { echo "SKIP: $*"; exit 77; }
need_built() { for f in "$@"; do [ -e "$f" ] || skip "$f is not built"; done; }
need_programs() { for p in "$@"; do command -v "$p" >/dev/null 2>&1 || skip "$p is not installed"; done; }
# Registers a background process for the clean-up: track $!
track() { pids="$pids $1"; }
# wait_for FILE PATTERN [SECONDS]: until a line of FILE matches (grep basic regex).
wait_for() {
    _end=$(( $(date +%s) + ${3:-15} ))
    while [ "$(date +%s)" -le "$_end" ]; do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}
# start_sim LOG ARGS...: the simulator on a free port; sets port and simpid.
start_sim() {
    _log=$1; shift
    : >"$_log"  # emptied here: a reader must never see the last run's lines
    "$build/bmcsim" --port 0 "$@" >"$_log" 2>&1 &
    simpid=$!
    track "$simpid"
    wait_for "$_log" "listening on" 15 || { echo "simulator did not start: $(cat "$_log")"; exit 1; }
    port=$(sed -n 's/^bmcsim: listening on .*:\([0-9][0-9]*\)$/\1/p' "$_log" | head -n 1)
}
. "$(dirname "$0")/lib/xvfb.sh"
