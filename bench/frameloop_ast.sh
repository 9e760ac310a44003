#!/bin/sh
# frameloop_ast.sh BUILD_DIR [FRAMES [REPS]]: time per full 1920x1080 AST frame of the whole
# frame loop in the JVM (refresh + runImage, real library, simulator's pre-encoded frames on
# loopback) next to libjpeg-turbo decoding the same pictures' JPEGs at full size in the same
# run (repetitions alternate), for AST2100 4:4:4 and 4:2:0 on photo-like, desktop-like and
# high-quality desktop content and for encoding 88. Three hosts per case: RegionVideo, which
# declares addChangedRect (merged regions), with requests ahead as the viewer runs it
# ("ahead") and without ("rects"), and RemoteVideo with only addClipBounds (one call per
# block, "clips").
# Prints ms per frame and the ratio loop / libjpeg-turbo (median over repetitions).
# Environment: JAVA (the java to run), CASES (names of the cases to run, space separated),
# HOSTS (of ahead rects clips; "ab" instead times requests ahead on and off in turn),
# LOOP_CPU and SIM_CPU (default: the second and third CPU allowed), AUX_CPU (the JVM's other
# threads), PIN=0 (no pinning), RAW=FILE (keeps every line).
set -eu
build=$(cd "${1:?usage: frameloop_ast.sh BUILD_DIR [FRAMES [REPS]]}" && pwd)
frames=${2:-48}
reps=${3:-9}
cycle=8
user=bench
java=${JAVA:-java}
raw=${RAW:-}

for f in bmcsim frameloop_peer_bench libcorvaneconsole.so corvane.jar corvane_frameloop_bench.jar; do
  [ -e "$build/$f" ] || { echo "frameloop_ast.sh: $build/$f missing (build with CORVANE_BENCH and CORVANE_JAVA)" >&2; exit 2; }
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
d444|ast2100|subsampling=444 vq=0 luma=4 chroma=4|desktop
d420|ast2100|subsampling=420 vq=0 luma=4 chroma=4|desktop
hq444|ast2100|subsampling=444 vq=0 luma=7 chroma=7|desktop
hq420|ast2100|subsampling=420 vq=0 luma=7 chroma=5|desktop
j88p|astjpeg|normal=4|photo
j88d|astjpeg|normal=4|desktop'
cases=${CASES:-$(echo "$all" | cut -d'|' -f1 | tr '\n' ' ')}

# The loop and the peer take turns on one CPU, the simulator has another: on a shared host
# CPUs differ in speed from moment to moment, and two runs on one CPU share that.
allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' '\n' |
  awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
ncpu=$(echo "$allowed" | wc -l)
pin_loop= pin_sim= pin_jvm= jvm_pins=
if [ "${PIN:-1}" != 0 ] && command -v taskset >/dev/null && [ "$ncpu" -ge 3 ]; then
  loop_cpu=${LOOP_CPU:-$(echo "$allowed" | sed -n 2p)}
  sim_cpu=${SIM_CPU:-$(echo "$allowed" | sed -n 3p)}
  pin_loop="taskset -c $loop_cpu"
  pin_sim="taskset -c $sim_cpu"
  # The JVM's own threads (compilers, GC, sampler) on a core of their own, as in the viewer.
  aux_cpu=${AUX_CPU:-$(echo "$allowed" | grep -vx "$loop_cpu" | grep -vx "$sim_cpu" | head -1)}
  [ -n "$aux_cpu" ] && pin_jvm="taskset -c $loop_cpu,$aux_cpu" jvm_pins="--loop-cpu $loop_cpu --aux-cpu $aux_cpu"
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo "CPU: $cpu, $(nproc) cores; $("$java" -version 2>&1 | head -1)"
echo "flags: $(sed -n 's/^flags[[:space:]]*: //p' /proc/cpuinfo | head -1 | tr ' ' '\n' | grep -E '^(sse4_2|avx|avx2|bmi1|bmi2|fma|avx512f|avx512bw)$' | tr '\n' ' ')"
echo "$reps repetitions of $frames frames per case and host${pin_loop:+; loop and peer on CPU $loop_cpu, simulator on CPU $sim_cpu}"

for name in $cases; do
  line=$(echo "$all" | grep "^$name|") || { echo "frameloop_ast.sh: no case $name" >&2; exit 2; }
  enc=$(echo "$line" | cut -d'|' -f2)
  opts=$(echo "$line" | cut -d'|' -f3)
  content=$(echo "$line" | cut -d'|' -f4)
  simopts= peeropts=
  for o in $opts; do simopts="$simopts --enc-opt $o"; peeropts="$peeropts --enc-opt $o"; done
  # shellcheck disable=SC2086
  start_listening "$log" $pin_sim "$build/bmcsim" --port 0 --user "$user" --encoding "$enc" $simopts --size 1920x1080 \
    --precompute "$cycle" --precompute-content "$content" --keepalive 0 --no-privilege
  simpid=$listen_pid port=$listen_port
  peer="$pin_loop $build/frameloop_peer_bench --serve --encoding $enc $peeropts --content $content --cycle $cycle --frames $frames"
  for host in ${HOSTS:-ahead rects clips}; do
    # shellcheck disable=SC2086
    ${pin_jvm:-$pin_loop} "$java" -Dcorvane.library="$build/libcorvaneconsole.so" -Djava.awt.headless=true \
      -cp "$build/corvane.jar:$build/corvane_frameloop_bench.jar" corvane.bench.AstFrameLoopBench $jvm_pins \
      --port "$port" --user "$user" --host "$host" --frames "$frames" --reps "$reps" --warmup 16 \
      --peer "$peer" | sed "s/^/$name /" >>"$out"
    grep -q "^$name summary host=$host" "$out" || { cat "$out" >&2; exit 1; }
  done
  stop_sim
done

if [ "${HOSTS:-}" = ab ]; then
  cat "$out"
  [ -z "$raw" ] || cp "$out" "$raw"
  exit 0
fi
awk '
  function get(line, key,   n, i, a, kv) {
    n = split(line, a, " ")
    for (i = 1; i <= n; i++) { split(a[i], kv, "="); if (kv[1] == key) return kv[2] }
    return ""
  }
  BEGIN {
    name["p444"] = "photo   4:4:4 4/4"; name["p420"] = "photo   4:2:0 4/4"
    name["d444"] = "desktop 4:4:4 4/4"; name["d420"] = "desktop 4:2:0 4/4"
    name["hq444"] = "hq desktop 4:4:4 7/7"; name["hq420"] = "hq desktop 4:2:0 7/5"
    name["j88p"] = "88 photo   4:2:0 4"; name["j88d"] = "88 desktop 4:2:0 4"
  }
  $2 == "summary" { h = get($0, "host"); L[$1, h] = get($0, "loop_ms"); T[$1, h] = get($0, "tj_ms")
                    D[$1, h] = get($0, "decode_ms"); R[$1, h] = get($0, "ratio"); C[$1, h] = get($0, "clips_per_frame")
                    Q[$1, h] = get($0, "rects_per_frame"); if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
  END {
    printf "\n%-22s | %7s %7s %6s | %7s %7s %6s | %7s %7s %6s %7s | %7s\n", "ms per 1920x1080 frame", "ahead", "tj",
           "ratio", "rects", "tj", "ratio", "clips", "tj", "ratio", "calls", "decoder"
    for (k = 1; k <= n; k++) {
      c = order[k]
      printf "%-22s | %7.3f %7.3f %6.3f | %7.3f %7.3f %6.3f | %7.3f %7.3f %6.3f %7.1f | %7.3f\n", name[c],
             L[c, "ahead"], T[c, "ahead"], R[c, "ahead"], L[c, "rects"], T[c, "rects"], R[c, "rects"],
             L[c, "clips"], T[c, "clips"], R[c, "clips"], C[c, "clips"], D[c, "ahead"] ? D[c, "ahead"] : D[c, "rects"]
    }
    print "\nahead: host declaring addChangedRect, requests ahead (the viewer); rects: the same without"
    print "requests ahead; clips: host with only addClipBounds (calls: per frame). loop: refresh +"
    print "runImage in the JVM per full frame. tj: libjpeg-turbo (tjDecompress2 at the JPEG size, BGRX,"
    print "fast IDCT and upsampling) on the same pictures, repetitions alternating with the loop on the"
    print "same CPU. ratio: median of loop / tj per repetition; goal <= 0.9 with addChangedRect."
    print "decoder: our decoder alone on the same payloads in the peer process."
  }' "$out"
if grep -Eq "summary host=(ahead|rects).* clips_per_frame=[1-9]" "$out" || grep -q "summary host=clips.* rects_per_frame=[1-9]" "$out"; then
  echo "frameloop_ast.sh: a host got the other host's callback (see RAW)" >&2
  exit 1
fi
[ -z "$raw" ] || cp "$out" "$raw"
