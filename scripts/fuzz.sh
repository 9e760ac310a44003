#!/bin/bash
# fuzz.sh [SECONDS] [TARGET...]: builds every libFuzzer target with clang (ASan+UBSan) into
# build-fuzz and runs each for SECONDS (default 60), starting from its inputs in fuzz/corpus
# (copied, so the repository's corpus stays as generated). FUZZ_JOBS targets run at once
# (default: half the cores, at most 6). Prints executions, executions per second and the
# outcome per target; exits non-zero when any target found something (its log and the
# input that broke it are named).
set -e
secs=${1:-60}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
cores=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_JOBS:-$((cores / 2))}
[ "$jobs" -gt 6 ] && [ -z "$FUZZ_JOBS" ] && jobs=6
[ "$jobs" -lt 1 ] && jobs=1
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$out" -DCORVANE_FUZZ=ON -DCORVANE_JAVA=OFF -DCORVANE_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ $# -gt 0 ]; then
  targets="$*"
else
  targets=$(for s in "$root"/fuzz/*_fuzz.cpp; do basename "$s" .cpp; done)
fi

# One target: fresh working corpus from the repository's, a hard stop past its time.
run_one() {
  name=$1
  work=$out/corpus/$name
  rm -rf "$work"
  mkdir -p "$work"
  [ -d "$root/fuzz/corpus/$name" ] && cp "$root/fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true
  rm -f "$out/$name"-crash-* "$out/$name"-leak-* "$out/$name"-timeout-* "$out/$name"-oom-*
  set +e
  timeout -k 10 $((secs + 120)) "$out/$name" -max_total_time="$secs" -rss_limit_mb=4096 -timeout=25 \
    -print_final_stats=1 -artifact_prefix="$out/$name-" "$work" >"$out/$name.log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$name.log" | tail -n 1)
  found=$(ls "$out/$name"-crash-* "$out/$name"-leak-* "$out/$name"-timeout-* "$out/$name"-oom-* 2>/dev/null | head -n 1)
  if [ "$rc" -eq 0 ] && [ -z "$found" ]; then
    printf '%-20s %12s runs %8s/s  ok\n' "$name" "${runs:-?}" "${rate:-?}" >"$out/$name.result"
  else
    printf '%-20s %12s runs %8s/s  FOUND (status %s): see %s %s\n' "$name" "${runs:-?}" "${rate:-?}" "$rc" \
      "build-fuzz/$name.log" "${found#$root/}" >"$out/$name.result"
  fi
  cat "$out/$name.result"
}

echo "fuzzing $(echo $targets | wc -w) targets for $secs s each, $jobs at a time"
running=0
for name in $targets; do
  [ -x "$out/$name" ] || { echo "no target $name"; exit 1; }
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n 2>/dev/null || wait
    running=$((running - 1))
  fi
done
wait

status=0
echo "== summary"
for name in $targets; do
  cat "$out/$name.result"
  grep -q ' ok$' "$out/$name.result" || status=1
done
exit $status
