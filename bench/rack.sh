#!/bin/sh
# A rack of N simulated 1920x1080 consoles behind one front (one simulator serving every
# console's connection): resident memory in all and per console (RSS and PSS, the shared
# libraries counted once), CPU of the unwatched full-motion consoles, of one watched
# console, the time to show the index with its thumbnails, and the index's bytes and
# connections a second when nothing changes. Figures only; nothing is asserted.
# With PEER_BUILD (a build of an earlier revision, e.g. the one before the rack pushed its
# thumbnails) the same figures of that build follow in the same run; its full-motion
# consoles each decode at full rate, so only PEER_MOTION (default 2) of them are started.
# Usage: bench/rack.sh BUILD_DIR [N] [SECONDS]
set -u
build=$(cd "$1" && pwd)
n=${2:-100}
secs=${3:-20}
here=$(cd "$(dirname "$0")" && pwd)
command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 0; }
for f in bmcsim corvane-gateway gateway_client; do
    [ -x "$build/$f" ] || { echo "SKIP: $build/$f is not built"; exit 0; }
done
tmp=$(mktemp -d)
simpid="" rackpid=""
cleanup() {
    [ -n "$rackpid" ] && kill "$rackpid" 2>/dev/null
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
echo "pw-$$" >"$tmp/bmc.pw"
vncpw=$(printf "v%07d" $$)
echo "$vncpw" >"$tmp/client.pw"
chmod 600 "$tmp"/*.pw
. "$here/../tests/lib/sim.sh"
ticks=$(getconf CLK_TCK)

# children PID: the rack's console processes.
children() { pgrep -P "$1" | tr '\n' ' '; }
# cpu_ns PIDS: their CPU time so far, every thread's (user and system), summed (ns).
cpu_ns() {
    for p in $1; do sed 's/.*) //' "/proc/$p/stat" 2>/dev/null; done |
        awk -v t="$ticks" '{s += $12 + $13} END {printf "%.0f\n", s * 1e9 / t}'
}
# memory PIDS LABEL: RSS and PSS in all and per process.
memory() {
    for p in $1; do awk '/^Rss:/ {r = $2} /^Pss:/ {s = $2} END {print r, s}' "/proc/$p/smaps_rollup" 2>/dev/null; done |
        awk -v l="$2" '{r += $1; s += $2; k++} END {printf "%s: %d consoles, RSS %.0f MB in all (%.1f MB each), PSS %.0f MB in all (%.1f MB each)\n", l, k, r / 1024, r / 1024 / k, s / 1024, s / 1024 / k}'
}
# cpu PIDS SECONDS LABEL: their CPU over SECONDS, in all and per process, % of one core.
cpu() {
    _a=$(cpu_ns "$1")
    sleep "$2"
    _b=$(cpu_ns "$1")
    _k=$(echo "$1" | wc -w)
    awk -v a="$_a" -v b="$_b" -v s="$2" -v k="$_k" -v l="$3" \
        'BEGIN {t = (b - a) / 1e9 / s * 100; printf "%s: %.3f %% of a core in all, %.4f %% per console\n", l, t, t / k}'
}

# first_frame PORT LABEL: connecting, logging in and a whole frame, median of 5 (ms).
first_frame() {
    for r in 1 2 3 4 5; do
        t0=$(date +%s%N)
        "$build/vncprobe" "127.0.0.1:$1" "$tmp/client.pw" frame:"$tmp/first.ppm" >/dev/null 2>&1
        echo $((($(date +%s%N) - t0) / 1000000))
        sleep 1.5
    done | sort -n | sed -n 3p | sed "s/^/$2: /; s/$/ ms (median of 5)/"
}

# rack GW N LINES-SIM-PORT: starts a rack of N lines on the simulator's port; sets rackpid, index.
rack() {
    : >"$tmp/rack"
    i=1
    while [ "$i" -le "$2" ]; do
        echo "bmc-$i 127.0.0.1:$3 admin $tmp/bmc.pw" >>"$tmp/rack"
        i=$((i + 1))
    done
    start_listening -e "$tmp/rack.err" "$tmp/rack.log" "$1" --rack "$tmp/rack" --client-password-file "$tmp/client.pw" \
        --listen 127.0.0.1:0 --reconnect-max 2
    rackpid=$listen_pid index=$listen_port
    wait_until 120 all_connected "$2" || echo "not all $2 consoles connected: $(grep -c logged "$tmp/rack.log")"
}
all_connected() { [ "$(grep -c "logged in to the BMC" "$tmp/rack.log")" -ge "$1" ]; }
stop_rack() { kill "$rackpid"; wait "$rackpid" 2>/dev/null; rackpid=""; }
sim() {
    [ -n "$simpid" ] && { kill "$simpid"; wait "$simpid" 2>/dev/null; }
    BMCSIM_PASSWORD="pw-$$" start_sim "$tmp/sim.log" --user admin --boot-step-ms 0 --no-privilege --size 1920x1080 "$@"
}
client() { python3 "$here/rack_client.py" "$@" 2>&1; }

# figures GW LABEL N: one build's figures.
figures() {
    gw=$1 label=$2 k=$3
    echo "== $label: $k full-motion 1920x1080 consoles (AST2100, every update a whole new frame)"
    sim --precompute 8 --full-motion
    rack "$gw" "$k" "$port"
    sleep 3  # the first frames are in
    kids=$(children "$rackpid")
    memory "$kids" "$label, nobody watching"
    cpu "$kids" "$secs" "$label, unwatched full motion, index closed"
    for r in 1 2 3; do client "${IDX:-index}" "$index" "$vncpw" "$k"; done | sed "s/^/$label, /"
    # The index open: thumbnails every few seconds (the earlier page fetched them every 2 s).
    if [ "${IDX:-index}" = index ]; then
        client push "$index" "$vncpw" "$k" "$((secs + 2))" >/dev/null &
    else
        client poll "$index" "$vncpw" "$k" "$((secs + 2))" >/dev/null &
    fi
    watcher=$!
    sleep 2
    cpu "$kids" "$secs" "$label, unwatched full motion, index open"
    cpu "$rackpid" "$secs" "$label, the front, index open"
    wait "$watcher"
    memory "$kids" "$label, index open"
    # One console watched by a VNC client: its process alone.
    first=$(curl -s -u "x:$vncpw" "http://127.0.0.1:$index/rack.json" | grep -o '"name":"bmc-1",[^}]*' |
        sed 's/.*"pid":\([0-9]*\).*/\1/')
    vport=$(grep "\[bmc-1\] corvane-gateway: listening on" "$tmp/rack.log" | sed 's/.*://' | head -1)
    # Long enough for the CPU figure and then the second viewer's first frames.
    "$build/gateway_client" fps "$vport" "$tmp/client.pw" 1 "$((secs + 16))" "$first" >"$tmp/fps.out" 2>&1 &
    watcher=$!
    sleep 2
    cpu "$first" "$secs" "$label, one console watched (full motion)"
    [ -x "$build/vncprobe" ] && first_frame "$vport" "$label, first whole frame for a second viewer of a watched console"
    wait "$watcher"
    sleep 2
    [ -x "$build/vncprobe" ] && first_frame "$vport" "$label, first whole frame for a viewer of an unwatched console"
    sed "s/^/$label, the watching client: /" "$tmp/fps.out"
    memory "$first" "$label, a watched console"
    stop_rack
    echo "== $label: $k static 1920x1080 consoles, index open, nothing changing"
    sim --animate none
    rack "$gw" "$k" "$port"
    sleep 3
    for r in 1 2 3; do client "${IDX:-index}" "$index" "$vncpw" "$k"; done | sed "s/^/$label, static, /"
    if [ "${IDX:-index}" = index ]; then client push "$index" "$vncpw" "$k" "$secs"; else client poll "$index" "$vncpw" "$k" "$secs"; fi |
        sed "s/^/$label, index traffic: /"
    stop_rack
}

uptime
grep -m1 "model name" /proc/cpuinfo
figures "$build/corvane-gateway" "this build" "$n"
if [ -n "${PEER_BUILD:-}" ] && [ -x "$PEER_BUILD/corvane-gateway" ]; then
    k=${PEER_MOTION:-2}
    echo "== peer ($PEER_BUILD): its unwatched consoles decode at full rate, so $k of them for CPU and memory"
    IDX=oldindex figures "$PEER_BUILD/corvane-gateway" "peer" "$k"
    # The peer's index and its polling with as many consoles as above, all static.
    sim --animate none
    rack "$PEER_BUILD/corvane-gateway" "$n" "$port"
    sleep 3
    memory "$(children "$rackpid")" "peer, $n static consoles"
    for r in 1 2 3; do client oldindex "$index" "$vncpw" "$n"; done | sed "s/^/peer, $n consoles, /"
    client poll "$index" "$vncpw" "$n" "$secs" | sed "s/^/peer, $n consoles, index traffic: /"
    stop_rack
fi
