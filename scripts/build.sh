#!/bin/sh
# build.sh DIR [cmake args...]: configure and build everything into DIR. The arguments are
# applied on every run, so a build directory always matches the command that uses it.
set -e
dir=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$dir" "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
