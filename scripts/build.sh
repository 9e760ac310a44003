#!/bin/sh
# build.sh DIR [--target NAME] [cmake args...]: configure and build everything (or only
# NAME) into DIR. The arguments are applied on every run, so a build directory always
# matches the command that uses it.
set -e
dir=$1; shift
target=""
if [ "${1:-}" = "--target" ]; then target=$2; shift 2; fi
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$dir" "$@" >/dev/null
cmake --build "$dir" -j "$jobs" ${target:+--target "$target"}
