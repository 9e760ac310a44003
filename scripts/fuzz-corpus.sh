#!/bin/sh
# fuzz-corpus.sh [BUILD_DIR]: rewrites fuzz/corpus (the starting inputs of every fuzz target,
# kept in the repository) with tools/fuzzcorpus, built in BUILD_DIR (default build).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
cmake -S "$root" -B "$dir" >/dev/null
cmake --build "$dir" --target fuzzcorpus >/dev/null
rm -rf "$root/fuzz/corpus"
"$dir/fuzzcorpus" "$root/fuzz/corpus"
