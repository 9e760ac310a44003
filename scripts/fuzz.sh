#!/bin/sh
# fuzz.sh [SECONDS]: builds every libFuzzer target with clang (ASan+UBSan) into build-fuzz
# and runs each for SECONDS (default 60). Corpora are kept in build-fuzz/corpus/NAME.
set -e
secs=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build-fuzz" -DCORVANE_FUZZ=ON -DCORVANE_JAVA=OFF -DCORVANE_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
status=0
for src in "$root"/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  mkdir -p "$root/build-fuzz/corpus/$name"
  echo "== $name ($secs s)"
  if ! "$root/build-fuzz/$name" -max_total_time="$secs" -rss_limit_mb=4096 \
       -artifact_prefix="$root/build-fuzz/$name-" "$root/build-fuzz/corpus/$name" >"$root/build-fuzz/$name.log" 2>&1; then
    echo "   FAILED: see build-fuzz/$name.log and build-fuzz/$name-crash-*"
    status=1
  else
    tail -n 1 "$root/build-fuzz/$name.log"
  fi
done
exit $status
