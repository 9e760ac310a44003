#!/bin/sh
# frameloop.sh BUILD_DIR [FRAMES [REPS]]: time per frame of the whole frame loop in the JVM
# (runImage in a loop, real library) against the simulator on loopback, next to the sum of
# its parts measured in the same run (a plain socket reader receiving the same bytes, plus
# the Hermon decoder in-process on the same payloads), for 1280x1024 RGB555 whole frames and
# for a stream of 16x16 tile updates. Prints ms/frame and the ratio whole / parts.
# Environment: JAVA (the java to run), MODES ("whole tiles" or one of them), RAW=FILE (keeps
# the line of every repetition).
set -eu
build=$(cd "${1:?usage: frameloop.sh BUILD_DIR [FRAMES [REPS]]}" && pwd)
frames=${2:-200}
reps=${3:-21}
cycle=8
user=bench
java=${JAVA:-java}
modes=${MODES:-whole tiles}
raw=${RAW:-}

for f in bmcsim frameloop_parts_bench libcorvaneconsole.so corvane.jar corvane_frameloop_bench.jar; do
  [ -e "$build/$f" ] || { echo "frameloop.sh: $build/$f missing (build with CORVANE_BENCH and CORVANE_JAVA)" >&2; exit 2; }
done

BMCSIM_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
export BMCSIM_PASSWORD
log=$(mktemp)
out=$(mktemp)
simpid=
trap '[ -n "$simpid" ] && kill "$simpid" 2>/dev/null; rm -f "$log" "$out"' EXIT
trap 'exit 130' INT TERM
. "$(dirname "$0")/../tests/lib/sim.sh"

# Pre-encoded frames: the simulator only copies bytes to its socket.
start_sim "$log" --user "$user" --encoding hermon --enc-opt depth=555 --size 1280x1024 \
  --precompute "$cycle" --keepalive 0 --no-privilege

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
fam=$(sed -n 's/^cpu family[[:space:]]*: //p' /proc/cpuinfo | head -1)
model=$(sed -n 's/^model[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo "CPU: $cpu (family $fam, model $model), $(nproc) cores; $("$java" -version 2>&1 | head -1)"
echo "$reps repetitions of $frames frames per case"
echo "simulator: $(grep precomputed "$log" | sed 's/^bmcsim: //')"

# The Java side starts the parts on a second connection and alternates repetitions with
# them, so that a change of machine load hits both alike.
for mode in $modes; do
  "$java" -Dcorvane.library="$build/libcorvaneconsole.so" -Djava.awt.headless=true \
    -cp "$build/corvane.jar:$build/corvane_frameloop_bench.jar" corvane.bench.FrameLoopBench \
    --port "$port" --user "$user" --mode "$mode" --frames "$frames" --reps "$reps" --warmup 100 \
    --cycle "$cycle" --parts "$build/frameloop_parts_bench" | sed "s/^/$mode /" >>"$out"
done
for mode in $modes; do
  grep -q "^$mode ratio mode=$mode" "$out" || { cat "$out" >&2; exit 1; }
done

awk '
  function get(line, key,   n, i, a, kv) {
    n = split(line, a, " ")
    for (i = 1; i <= n; i++) { split(a[i], kv, "="); if (kv[1] == key) return kv[2] }
    return ""
  }
  function median(arr, n,   i, j, t, c) {
    for (i = 1; i <= n; i++) c[i] = arr[i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && c[j - 1] > c[j]; j--) { t = c[j]; c[j] = c[j - 1]; c[j - 1] = t }
    return n % 2 ? c[(n + 1) / 2] : (c[n / 2] + c[n / 2 + 1]) / 2
  }
  $2 == "whole" && $3 ~ /^rep=/ { m = $1; r = get($0, "rep") + 1; W[m, r] = get($0, "frame_ms"); N[m] = r > N[m] ? r : N[m] }
  $2 == "parts" && $3 ~ /^rep=/ { m = $1; r = get($0, "rep") + 1; S[m, r] = get($0, "socket_ms")
                                 SE[m, r] = get($0, "send_ms"); WA[m, r] = get($0, "wait_ms"); RE[m, r] = get($0, "read_ms")
                                 AL[m, r] = get($0, "decode_alone_ms")
                                 D[m, r] = get($0, "decode_ms"); P[m, r] = get($0, "sum_ms"); b[m] = get($0, "bytes_per_frame") }
  $2 == "whole" && $3 ~ /^mode=/ { clips[$1] = get($0, "clips_per_frame") }
  END {
    nm = split(modes, ms, " ")
    name["whole"] = "Hermon 1280x1024 RGB555 whole"
    name["tiles"] = "16x16 tiles, incremental"
    printf "\n%-31s %8s %8s %8s %8s %7s %15s\n", "ms per frame (median of reps)", "whole", "socket", "decoder",
           "parts", "ratio", "ratio min-max"
    for (k = 1; k <= nm; k++) {
      m = ms[k]; R = N[m]; lo = 1e9; hi = 0
      for (r = 1; r <= R; r++) {
        w[r] = W[m, r]; s[r] = S[m, r]; d[r] = D[m, r]; p[r] = P[m, r]; q[r] = W[m, r] / P[m, r]
        if (q[r] < lo) lo = q[r]; if (q[r] > hi) hi = q[r]
      }
      printf "%-31s %8.3f %8.3f %8.3f %8.3f %7.3f %7.3f-%.3f\n", name[m], median(w, R), median(s, R),
             median(d, R), median(p, R), median(q, R), lo, hi
      printf "%-31s %s bytes and %s reported regions per frame\n", "", b[m], clips[m]
      for (r = 1; r <= R; r++) { se[r] = SE[m, r]; wa[r] = WA[m, r]; re[r] = RE[m, r]; al[r] = AL[m, r] }
      brk[m] = sprintf("%-31s %8.3f %8.3f %8.3f %14.3f", name[m], median(se, R), median(wa, R), median(re, R),
                       median(al, R))
    }
    printf "\n%-31s %8s %8s %8s %14s\n", "parts in detail, ms per frame", "send", "wait", "read", "decoder alone"
    for (k = 1; k <= nm; k++) print brk[ms[k]]
    print "\nwhole: runImage loop in the JVM. parts: plain socket reader (request, wait, read) + Hermon"
    print "decoder on each payload as it arrives, each timed on its own; repetitions alternate with the"
    print "JVM loop. ratio: whole / parts per repetition; goal <= 1.1. decoder alone: back to back on"
    print "stored payloads (warmer caches, not in the sum)."
  }' modes="$modes" "$out"
[ -z "$raw" ] || cp "$out" "$raw"
