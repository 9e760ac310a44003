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
# start_sim, stop_sim, wait_line and the other waits; what start_sim starts is tracked.
. "$(dirname "$0")/../lib/sim.sh"
. "$(dirname "$0")/lib/xvfb.sh"
