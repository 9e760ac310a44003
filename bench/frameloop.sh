#!/bin/sh
# frameloop.sh BUILD_DIR [FRAMES [REPS]]: time per frame of the whole frame loop in the JVM
# (runImage in a loop, real library) against the simulator on loopback, next to the sum of
# its parts measured in the same run (a plain socket reader receiving the same bytes, plus
# the Hermon decoder in-process on the same payloads), for 1280x1024 RGB555 whole frames and
# for a stream of 16x16 tile updates. Prints ms/frame and the ratio whole / parts.
set -eu
build=$(cd "${1:?usage: frameloop.sh BUILD_DIR [FRAMES [REPS]]}" && pwd)
frames=${2:-200}
reps=${3:-5}
cycle=8
user=bench
java=${JAVA:-java}

for f in bmcsim frameloop_parts_bench libcorvaneconsole.so corvane.jar corvane_frameloop_bench.jar; do
  [ -e "$build/$f" ] || { echo "frameloop.sh: $build/$f missing (build with CORVANE_BENCH and CORVANE_JAVA)" >&2; exit 2; }
done

BMCSIM_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
export BMCSIM_PASSWORD
log=$(mktemp)
out=$(mktemp)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -f "$log" "$out"' EXIT
trap 'exit 130' INT TERM

# Pre-encoded frames: the simulator only copies bytes to its socket.
"$build/bmcsim" --port 0 --user "$user" --encoding hermon --enc-opt depth=555 --size 1280x1024 \
  --precompute "$cycle" --keepalive 0 >"$log" 2>&1 &
sim=$!
port=
for _ in $(seq 1 300); do
  port=$(sed -n 's/.*listening on .*:\([0-9][0-9]*\)$/\1/p' "$log")
  [ -n "$port" ] && break
  kill -0 "$sim" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "frameloop.sh: simulator did not start" >&2; cat "$log" >&2; exit 1; }

common="--port $port --user $user --frames $frames --reps $reps --cycle $cycle"
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo "CPU: $cpu ($(nproc) cores); simulator: $(grep precomputed "$log" | sed 's/^bmcsim: //')"

for mode in whole tiles; do
  "$java" -Dcorvane.library="$build/libcorvaneconsole.so" -Djava.awt.headless=true \
    -cp "$build/corvane.jar:$build/corvane_frameloop_bench.jar" corvane.bench.FrameLoopBench \
    --mode "$mode" $common >>"$out"
  "$build/frameloop_parts_bench" --mode "$mode" $common >>"$out"
done

awk '
  function get(line, key,   n, i, a, kv) {
    n = split(line, a, " ")
    for (i = 1; i <= n; i++) { split(a[i], kv, "="); if (kv[1] == key) return kv[2] }
    return ""
  }
  /^whole mode=/ { m = get($0, "mode"); w[m] = get($0, "frame_ms"); clips[m] = get($0, "clips_per_frame") }
  /^parts mode=/ { m = get($0, "mode"); s[m] = get($0, "socket_ms"); d[m] = get($0, "decode_ms");
                   p[m] = get($0, "sum_ms"); b[m] = get($0, "bytes_per_frame") }
  /rep=/ { print "  " $0 }
  END {
    printf "\n%-34s %10s %10s %10s %10s %8s\n", "case (ms per frame, median)", "whole", "socket", "decoder", "parts", "ratio"
    split("whole tiles", ms, " ")
    name["whole"] = "Hermon 1280x1024 RGB555 whole"
    name["tiles"] = "16x16 tiles, incremental"
    for (k = 1; k <= 2; k++) {
      m = ms[k]
      printf "%-34s %10.3f %10.3f %10.3f %10.3f %8.3f\n", name[m], w[m], s[m], d[m], p[m], w[m] / p[m]
      printf "%-34s %s bytes/frame, %s regions/frame\n", "", b[m], clips[m]
    }
  }' "$out"
