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
chmod 600 "$tmp/bmc.pw" "$tmp/client.pw"
. "$here/../tests/lib/sim.sh"
bench_sim() { BMCSIM_PASSWORD="pw-$$" start_sim "$tmp/sim.log" --user admin --boot-step-ms 0 --keepalive 0 "$@"; }
stop() { [ -n "$gwpid" ] && kill "$gwpid"; kill "$simpid"; wait 2>/dev/null; gwpid="" simpid=""; }

echo "== latency: $changes changes (a character typed on the login line, then removed), hermon"
bench_sim --animate none --encoding hermon
gwlat=$("$build/gateway_client" latency "$build/corvane-gateway" "$tmp/client.pw" "$tmp/bmc.pw" "$port" \
    "$changes" 2>/dev/null)
echo "$gwlat"
stop
# The Java viewer's figure from a build that has the Java parts (JAVA_BUILD, default BUILD_DIR).
jbuild=${JAVA_BUILD:-$build}
if [ -e "$jbuild/corvane_tests.jar" ]; then
    echo "-- the Java viewer, same change (bench/viewer_latency.sh, $jbuild):"
    jlat=$(sh "$here/viewer_latency.sh" "$jbuild" "$changes" hermon 2>&1 | grep -iv "^\[" | tail -4)
    echo "$jlat"
    g=$(echo "$gwlat" | sed -n 's/.*median \([0-9.]*\) ms.*/\1/p')
    j=$(echo "$jlat" | sed -n 's/.*window shows it: *median \([0-9.]*\) ms.*/\1/p')
    [ -n "$g" ] && [ -n "$j" ] && awk -v g="$g" -v j="$j" \
        'BEGIN { printf "ratio gateway client / Java viewer window (median): %.3f\n", g / j }'
else
    echo "-- the Java viewer's figure needs the Java build (bench/viewer_latency.sh)"
fi

echo "== full motion 1920x1080 (AST2100, every update a whole new frame), ${secs} s per run"
bench_sim --size 1920x1080 --precompute 8 --full-motion --no-privilege
start_listening -e /dev/null "$tmp/gw.log" "$build/corvane-gateway" --host 127.0.0.1 --port "$port" \
    --password-file "$tmp/bmc.pw" --client-password-file "$tmp/client.pw" --listen 127.0.0.1:0
gwpid=$listen_pid gwport=$listen_port
wait_line "$tmp/gw.log" "logged in" 10 "$gwpid" || { echo "gateway did not log in: $(cat "$tmp/gw.log")"; exit 1; }
for n in 1 4 16; do
    "$build/gateway_client" fps "$gwport" "$tmp/client.pw" "$n" "$secs" "$gwpid"
done
echo "== bytes per frame on the same stream"
t=$("$build/gateway_client" bytes "$gwport" "$tmp/client.pw" "tight" "$secs")
r=$("$build/gateway_client" bytes "$gwport" "$tmp/client.pw" "raw" "$secs")
printf '%s\n%s\n' "$t" "$r"
tb=$(echo "$t" | sed -n 's/.*, \([0-9]*\) bytes per frame.*/\1/p')
rb=$(echo "$r" | sed -n 's/.*, \([0-9]*\) bytes per frame.*/\1/p')
[ -n "$tb" ] && [ -n "$rb" ] && [ "$tb" -gt 0 ] && awk -v t="$tb" -v r="$rb" \
    'BEGIN { printf "ratio raw / Tight bytes per frame: %.1f\n", r / t }'
