#!/bin/sh
# Runs every test: the normal build (C++, Java, end-to-end), then the C++ tests under
# ASan+UBSan and the tests with threads under ThreadSanitizer.
set -e
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
# The end-to-end tests spend most of their time waiting on processes and time-outs: on a
# small machine, run four at once rather than one per core.
e2e_jobs=$jobs
[ "$e2e_jobs" -ge 4 ] || e2e_jobs=4
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$e2e_jobs" --timeout 600)
"$root/scripts/build.sh" "$root/build-asan" --target unit_tests -DCORVANE_SANITIZE=address -DCORVANE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -L 'cpp|tsan' --timeout 600)
"$root/scripts/build.sh" "$root/build-tsan" --target unit_tests -DCORVANE_SANITIZE=thread -DCORVANE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
(cd "$root/build-tsan" && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" -L tsan --timeout 600)
echo "all tests passed"
