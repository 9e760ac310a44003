#!/bin/sh
# Gateway figures: latency of a change (next to the Java viewer's for the same change),
# frames per second and CPU per client for 1, 4 and 16 clients on a full-motion 1920x1080
# stream, and bytes per frame with Tight JPEG against raw. Figures only; nothing is asserted.
# Usage: bench/gateway.sh BUILD_DIR [CHANGES] [SECONDS]
set -u
build=$(cd "$1" && pwd)
changes=${2:-200}
secs=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
for f in bmcsim corvane-gateway gateway_client; do
    [ -x "$build/$f" ] || { echo "SKIP: $build/$f is not built"; exit 0; }
done
tmp=$(mktemp -d)
simpid="" gwpid=""
cleanup() {
    [ -n "$gwpid" ] && kill "$gwpid" 2>/dev/null
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
echo "pw-$$" >"$tmp/bmc.pw"
echo "vnc-$$" >"$tmp/client.pw"
start_sim() {
    BMCSIM_PASSWORD="pw-$$" "$build/bmcsim" --port 0 --user admin --boot-step-ms 0 --keepalive 0 "$@" \
        >"$tmp/sim.log" 2>&1 &
    simpid=$!
    for _ in $(seq 200); do
        simport=$(sed -n 's/^bmcsim: listening on .*:\([0-9][0-9]*\)$/\1/p' "$tmp/sim.log")
        [ -n "$simport" ] && return 0
        sleep 0.05
    done
    echo "simulator did not start: $(cat "$tmp/sim.log")"; exit 1
}
stop() { [ -n "$gwpid" ] && kill "$gwpid"; kill "$simpid"; wait 2>/dev/null; gwpid="" simpid=""; }

echo "== latency: $changes changes (a character typed on the login line, then removed), hermon"
start_sim --animate none --encoding hermon
"$build/gateway_client" latency "$build/corvane-gateway" "$tmp/client.pw" "$tmp/bmc.pw" "$simport" "$changes" 2>/dev/null
stop
# The Java viewer's figure from a build that has the Java parts (JAVA_BUILD, default BUILD_DIR).
jbuild=${JAVA_BUILD:-$build}
if [ -x "$here/../tests/e2e/viewer_latency.sh" ] && [ -e "$jbuild/corvane_tests.jar" ]; then
    echo "-- the Java viewer, same change (its own script, $jbuild):"
    "$here/../tests/e2e/viewer_latency.sh" "$jbuild" "$changes" hermon 2>&1 | grep -iv "^\[" | tail -4
else
    echo "-- the Java viewer's figure needs the Java build (tests/e2e/viewer_latency.sh)"
fi

echo "== full motion 1920x1080 (AST2100, a new frame every update), ${secs} s per run"
start_sim --size 1920x1080 --animate frame --precompute 30
"$build/corvane-gateway" --host 127.0.0.1 --port "$simport" --password-file "$tmp/bmc.pw" \
    --client-password-file "$tmp/client.pw" --listen 127.0.0.1:0 >"$tmp/gw.log" 2>/dev/null &
gwpid=$!
for _ in $(seq 200); do grep -q "logged in" "$tmp/gw.log" && break; sleep 0.05; done
gwport=$(sed -n 's/.*: listening on .*:\([0-9][0-9]*\)$/\1/p' "$tmp/gw.log")
for n in 1 4 16; do
    "$build/gateway_client" fps "$gwport" "$tmp/client.pw" "$n" "$secs" "$gwpid"
done
echo "== bytes per frame on the same stream"
"$build/gateway_client" bytes "$gwport" "$tmp/client.pw" "tight" "$secs"
"$build/gateway_client" bytes "$gwport" "$tmp/client.pw" "raw" "$secs"
