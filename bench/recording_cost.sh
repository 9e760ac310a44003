#!/bin/sh
# The cost of recording a console in the gateway: its CPU, the frames it takes from the BMC
# and the bytes it writes per minute, with --record-dir against the same gateway without it
# (the peer), in alternating runs on the same simulator: a 1920x1080 desktop where something
# moves in every update (AST2100) and full-motion 1920x1080 video (AST2100, every update a
# whole new frame). Figures only; nothing is asserted.
# Usage: bench/recording_cost.sh BUILD_DIR [SECONDS] [REPEATS]
set -u
build=$(cd "$1" && pwd)
secs=${2:-10}
reps=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
for f in bmcsim corvane-gateway; do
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
echo "vnc-pass" >"$tmp/client.pw"  # VNC passwords: 8 characters at most
chmod 600 "$tmp"/*.pw
. "$here/../tests/lib/sim.sh"
tck=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
updates() { grep -c "update-request" "$tmp/sim.log" 2>/dev/null || echo 0; }
echo "cpu: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), gateway on core ${GW_CPU:-1}, simulator on ${SIM_CPU:-2}"

# One run: the gateway (with recording when $1 is "rec") for $secs s after its first second;
# prints "cpu% frames/s bytes/min".
run() {
    rm -rf "$tmp/rec"
    mkdir -m 700 "$tmp/rec"
    set -- "$1"
    extra=""
    [ "$1" = rec ] && extra="--record-dir $tmp/rec --record-cut-time 1h"
    # shellcheck disable=SC2086
    start_listening -e "$tmp/gw.err" "$tmp/gw.log" taskset -c "${GW_CPU:-1}" "$build/corvane-gateway" --host 127.0.0.1 \
        --port "$port" --password-file "$tmp/bmc.pw" --client-password-file "$tmp/client.pw" --listen 127.0.0.1:0 $extra
    gwpid=$listen_pid
    wait_line "$tmp/gw.log" "logged in" 10 "$gwpid" || { echo "gateway did not log in: $(cat "$tmp/gw.log")"; exit 1; }
    sleep 1
    c0=$(cpu_ticks "$gwpid") u0=$(updates) b0=$(du -sb "$tmp/rec" | cut -f1) t0=$(date +%s.%N)
    sleep "$secs"
    c1=$(cpu_ticks "$gwpid") u1=$(updates) b1=$(du -sb "$tmp/rec" | cut -f1) t1=$(date +%s.%N)
    kill "$gwpid"
    wait "$gwpid" 2>/dev/null
    gwpid=""
    awk -v c="$((c1 - c0))" -v u="$((u1 - u0))" -v b="$((b1 - b0))" -v t0="$t0" -v t1="$t1" -v tck="$tck" \
        'BEGIN { t = t1 - t0; printf "%.1f %.1f %.0f\n", 100 * c / tck / t, u / t, 60 * b / t }'
}

scene() {
    name=$1
    shift
    BMCSIM_PASSWORD="pw-$$" start_sim "$tmp/sim.log" --user admin --boot-step-ms 0 --keepalive 0 --log-updates \
        --no-privilege "$@"
    # The simulator on a core of its own (start_sim started it; taskset moves it).
    taskset -pc "${SIM_CPU:-2}" "$simpid" >/dev/null 2>&1
    : >"$tmp/runs"
    i=0
    while [ "$i" -lt "$reps" ]; do
        p=$(run plain)
        r=$(run rec)
        echo "$p $r" >>"$tmp/runs"
        i=$((i + 1))
    done
    kill "$simpid"
    wait "$simpid" 2>/dev/null
    simpid=""
    # Medians over the repetitions, and of the per-repetition ratios.
    awk -v name="$name" -v reps="$reps" '
        function median(a, n,   i, j, t) {
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        { n++; pc[n] = $1; pf[n] = $2; rc[n] = $4; rf[n] = $5; rb[n] = $6
          # CPU per frame taken (ms): the frame rate follows the load of the machine.
          pm[n] = $2 > 0 ? 10 * $1 / $2 : 0; rm[n] = $5 > 0 ? 10 * $4 / $5 : 0
          rpf[n] = $5 > 0 ? $6 / ($5 * 60) : 0
          cr[n] = pm[n] > 0 ? rm[n] / pm[n] : 0; fr[n] = $2 > 0 ? $5 / $2 : 0 }
        END {
            lo = 1e9; hi = 0
            for (i = 1; i <= n; i++) { if (cr[i] < lo) lo = cr[i]; if (cr[i] > hi) hi = cr[i] }
            printf "== %s (%d repetitions)\n", name, n
            printf "  without recording (peer): CPU %.1f%% of a core, %.1f frames/s, %.3f ms a frame\n",
                median(pc, n), median(pf, n), median(pm, n)
            printf "  with recording:           CPU %.1f%% of a core, %.1f frames/s, %.3f ms a frame, %.1f MB a minute (%.0f bytes a frame)\n",
                median(rc, n), median(rf, n), median(rm, n), median(rb, n) / 1e6, median(rpf, n)
            printf "  ratio recording / peer: CPU a frame %.3f (spread %.3f-%.3f), frames/s %.3f\n", median(cr, n), lo, hi, median(fr, n)
        }' "$tmp/runs"
}

scene "1920x1080 desktop, something moving in every update (AST2100)" --encoding ast2100 --size 1920x1080 --animate frame
scene "1920x1080 full motion (AST2100, every update a whole new frame)" --encoding ast2100 --size 1920x1080 \
    --precompute 8 --full-motion --precompute-content photo
