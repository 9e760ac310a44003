#!/bin/sh
# frameloop_queued.sh BUILD_DIR [BATCHES [REPS]]: a second harness for the frame loop in the
# JVM (QueuedFrameBench), apart from frameloop_ast.sh: the simulator sends whole 1920x1080
# frames (--full-motion), the host keeps QUEUE of them waiting in the socket and times
# runImage alone (no refresh, no requests ahead). Peers in the same run, repetitions
# alternating on the same CPU: our decoder alone in its own process on the same payloads
# (frameloop_peer_bench) and libjpeg-turbo on the same pictures' JPEGs.
# Cases: AST2100 4:4:4 and 4:2:0 and encoding 88 on photo-like content. Hosts: "changed"
# (extends RemoteVideo, declares addChangedRect), "region" (RegionVideo), "contract" (only
# addClipBounds).
# The peers pause before each batch of QUEUE frames as long as the host waits for its batch.
# Environment: JAVA, CASES, HOSTS, QUEUE (default 4), PAUSE_MS (10), LOOP_CPU, SIM_CPU and AUX_CPU
# (the JVM's threads other than the frame loop), PIN=0,
# TJBENCH=1 (also times libjpeg-turbo's own tjbench on the same JPEGs, as a cross-check of the
# in-process peer), RAW=FILE.
set -eu
build=$(cd "${1:?usage: frameloop_queued.sh BUILD_DIR [BATCHES [REPS]]}" && pwd)
batches=${2:-12}
reps=${3:-9}
queue=${QUEUE:-4}
pause=${PAUSE_MS:-10}
cycle=8
user=bench
java=${JAVA:-java}
raw=${RAW:-}

for f in bmcsim frameloop_peer_bench libcorvaneconsole.so corvane.jar corvane_frameloop_bench.jar; do
  [ -e "$build/$f" ] || { echo "frameloop_queued.sh: $build/$f missing (build with CORVANE_BENCH and CORVANE_JAVA)" >&2; exit 2; }
done

BMCSIM_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
export BMCSIM_PASSWORD
log=$(mktemp)
out=$(mktemp)
simpid=
trap '[ -n "$simpid" ] && kill "$simpid" 2>/dev/null; rm -f "$log" "$out"' EXIT
trap 'exit 130' INT TERM
. "$(dirname "$0")/../tests/lib/sim.sh"

# name|encoder|options|content
all='p444|ast2100|subsampling=444 vq=0 luma=4 chroma=4|photo
p420|ast2100|subsampling=420 vq=0 luma=4 chroma=4|photo
j88p|astjpeg|normal=4|photo'
cases=${CASES:-$(echo "$all" | cut -d'|' -f1 | tr '\n' ' ')}

allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' '\n' |
  awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
ncpu=$(echo "$allowed" | wc -l)
pin_loop= pin_sim= pin_jvm= jvm_pins=
if [ "${PIN:-1}" != 0 ] && command -v taskset >/dev/null && [ "$ncpu" -ge 3 ]; then
  loop_cpu=${LOOP_CPU:-$(echo "$allowed" | sed -n 2p)}
  sim_cpu=${SIM_CPU:-$(echo "$allowed" | sed -n 3p)}
  pin_loop="taskset -c $loop_cpu"
  pin_sim="taskset -c $sim_cpu"
  # The JVM's own threads (compilers, GC, sampler) go to a core of their own, as they would
  # in the viewer: pinned to the loop's core they would take their time from the frame loop.
  aux_cpu=${AUX_CPU:-$(echo "$allowed" | grep -vx "$loop_cpu" | grep -vx "$sim_cpu" | head -1)}
  [ -n "$aux_cpu" ] && pin_jvm="taskset -c $loop_cpu,$aux_cpu" jvm_pins="--loop-cpu $loop_cpu --aux-cpu $aux_cpu"
fi

echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores; $("$java" -version 2>&1 | head -1); load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$reps repetitions of $batches batches of $queue queued frames per case and host${pin_loop:+; loop and peer on CPU $loop_cpu, simulator on CPU $sim_cpu}${jvm_pins:+, the JVM's other threads on CPU $aux_cpu}"

for name in $cases; do
  line=$(echo "$all" | grep "^$name|") || { echo "frameloop_queued.sh: no case $name" >&2; exit 2; }
  enc=$(echo "$line" | cut -d'|' -f2)
  opts=$(echo "$line" | cut -d'|' -f3)
  content=$(echo "$line" | cut -d'|' -f4)
  simopts= peeropts=
  for o in $opts; do simopts="$simopts --enc-opt $o"; peeropts="$peeropts --enc-opt $o"; done
  # shellcheck disable=SC2086
  start_listening "$log" $pin_sim "$build/bmcsim" --port 0 --user "$user" --encoding "$enc" $simopts --size 1920x1080 \
    --precompute "$cycle" --precompute-content "$content" --full-motion --keepalive 0 --no-privilege
  simpid=$listen_pid port=$listen_port
  peer="$pin_loop $build/frameloop_peer_bench --serve --encoding $enc $peeropts --content $content --cycle $cycle --frames $((queue * batches)) --library $build/libcorvaneconsole.so --batch $queue --pause-ms $pause"
  for host in ${HOSTS:-changed region contract}; do
    # shellcheck disable=SC2086
    ${pin_jvm:-$pin_loop} "$java" ${JAVA_OPTS:-} -Dcorvane.library="$build/libcorvaneconsole.so" -Djava.awt.headless=true \
      -cp "$build/corvane.jar:$build/corvane_frameloop_bench.jar" corvane.bench.QueuedFrameBench $jvm_pins \
      --port "$port" --user "$user" --host "$host" --queue "$queue" --batches "$batches" --reps "$reps" --pause-ms "$pause" \
      --peer "$peer" | sed "s/^/$name /" >>"$out"
    grep -q "^$name summary host=$host" "$out" || { cat "$out" >&2; exit 1; }
  done
  stop_sim
  if [ "${TJBENCH:-0}" = 1 ] && command -v tjbench >/dev/null; then
    jdir=$(mktemp -d)
    # shellcheck disable=SC2086
    $pin_loop "$build/frameloop_peer_bench" --encoding "$enc" $peeropts --content "$content" --cycle "$cycle" \
      --frames "$((queue * batches))" --dump "$jdir" | sed "s/^/$name tjbench_peer /" >>"$out"
    ms=0
    for j in "$jdir"/frame-*.jpg; do
      fps=$($pin_loop tjbench "$j" -bgrx -fastdct -fastupsample -benchtime 1 -warmup 0.2 |
        sed -n 's/.*Decompress *--> Frame rate: *\([0-9.]*\).*/\1/p' | head -1)
      ms=$(awk -v a="$ms" -v f="$fps" 'BEGIN { print a + 1000 / f }')
    done
    echo "$name tjbench ms=$(awk -v a="$ms" -v n="$cycle" 'BEGIN { printf "%.4f", a / n }')" >>"$out"
    rm -rf "$jdir"
  fi
done

awk '
  function get(line, key,   n, i, a, kv) {
    n = split(line, a, " ")
    for (i = 1; i <= n; i++) { split(a[i], kv, "="); if (kv[1] == key) return kv[2] }
    return ""
  }
  BEGIN {
    name["p444"] = "photo 4:4:4 4/4"; name["p420"] = "photo 4:2:0 4/4"; name["j88p"] = "88 photo 4:2:0 4"
    printf "\n%-16s %-9s | %9s %9s %7s %7s | %7s %7s %7s | %7s %7s | %6s %6s %6s %6s\n", "1920x1080 frames", "host", "runImage", "decoder",
           "over", ".so", "in-jvm", "over", "reads", "tj", "over",
           "rects", "clips", "faults", "switch"
  }
  $2 == "summary" {
    printf "%-16s %-9s | %9.3f %9.3f %7.3f %7.3f | %7.3f %7.3f %7.3f | %7.3f %7.3f | %6.1f %6.1f %6.2f %6.2f\n", name[$1], get($0, "host"),
           get($0, "run_image_ms"), get($0, "decode_ms"), get($0, "over_decoder"), get($0, "lib_decode_ms"),
           get($0, "jvm_decode_ms"), get($0, "jvm_decode_over_decoder"), get($0, "jvm_read_ms"), get($0, "tj_ms"), get($0, "over_tj"), get($0, "rects_per_frame"),
           get($0, "clips_per_frame"), get($0, "faults_per_frame"), get($0, "switches_per_frame")
  }
  $2 == "tjbench_peer" { tjp[$1] = get($0, "tj_ms") }
  $2 == "tjbench" { tjb[$1] = get($0, "ms") }
  END {
    for (c in tjb) printf "%s: tjbench -fastdct -fastupsample %.3f ms per frame, the in-process call %.3f ms\n", name[c], tjb[c], tjp[c]
    print "\nms per frame. runImage: runImage alone with the frames already in the socket. decoder: our decoder"
    print "alone on the same payloads in its own process (.so: the library'"'"'s copy of it there). in-jvm: the"
    print "decode inside runImage without its payload reads (reads: those, per frame). tj: libjpeg-turbo (tjDecompress2, BGRX, fast IDCT"
    print "and upsampling) on the same pictures; over: median of the per-repetition ratios. faults: minor page"
    print "faults of the JVM per timed frame; switch: context switches of the frame-loop thread per frame."
  }' "$out"
if grep -Eq "summary host=(changed|region).* clips_per_frame=[1-9]" "$out" || grep -Eq "summary host=contract.* rects_per_frame=[1-9]" "$out"; then
  echo "frameloop_queued.sh: a host got the other host's callback (see RAW)" >&2
  exit 1
fi
[ -z "$raw" ] || cp "$out" "$raw"
