#!/bin/sh
# Log-in to the first console frame in the browser: a simulated BMC (1080p desktop) behind
# the gateway with one account; bench/console_login.js times the log-in page to the console
# page's first picture, next to noVNC's own page (already logged in) to its first picture.
# Figures only; nothing is asserted about them.
# Usage: bench/console_login.sh BUILD_DIR [REPETITIONS]
set -u
build=$(cd "$1" && pwd)
reps=${2:-20}
for f in "$build/bmcsim" "$build/corvane-gateway"; do
    [ -x "$f" ] || { echo "console_login.sh: $f is not built" >&2; exit 2; }
done
command -v node >/dev/null || { echo "console_login.sh: node is not installed" >&2; exit 2; }
tmp=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
. "$(dirname "$0")/../tests/lib/sim.sh"
(
    umask 077
    echo "bench-$$" >"$tmp/bmc.pw"
    echo "client-1" >"$tmp/client.pw"
    printf 'reader-%s\n' "$$" | "$build/corvane-gateway" --hash-password reader:operate >"$tmp/users"
)
BMCSIM_PASSWORD="bench-$$" start_sim "$tmp/sim.log" --keepalive 0 --boot-step-ms 0 --size 1920x1080
pids="$pids $simpid"
start_listening "$tmp/gw.log" "$build/corvane-gateway" --host 127.0.0.1 --port "$port" --password-file "$tmp/bmc.pw" \
    --client-password-file "$tmp/client.pw" --users "$tmp/users" --no-audit-syslog --listen 127.0.0.1:0
pids="$pids $listen_pid"
wait_line "$tmp/gw.log" "logged in" 30 || { tail -5 "$tmp/gw.log"; exit 1; }
url=$(sed -n 's/.*: web page on \(http[^ ]*\)$/\1/p' "$tmp/gw.log" | head -n 1)
echo "console_login.sh: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(chromium --version 2>/dev/null)"
HOME="$tmp" CONSOLE_PASSWORD="reader-$$" node "$(dirname "$0")/console_login.js" "$url" reader "$reps" || { tail -5 "$tmp/gw.log"; exit 1; }
