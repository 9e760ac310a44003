#!/bin/sh
# format.sh [--check] [FILE...]: formats the C++ sources (src, tools, tests, bench, fuzz, or the
# files named) with clang-format and the repository's .clang-format. With --check nothing
# changes: it names the files that are not formatted and exits 1. Exit 77: no clang-format
# (scripts/setup.sh installs Debian's; CLANG_FORMAT=PROGRAM picks another).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cf=${CLANG_FORMAT:-clang-format}
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
command -v "$cf" >/dev/null 2>&1 || { echo "format.sh: $cf is not installed (scripts/setup.sh)"; exit 77; }
cd "$root"
list=$(mktemp)
trap 'rm -f "$list"' EXIT
if [ $# -gt 0 ]; then
  printf '%s\n' "$@" >"$list"
else
  find src tools tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort >"$list"
fi
if [ "$check" -eq 0 ]; then
  xargs "$cf" -i <"$list"
  exit 0
fi
# One clang-format for all files; each line it reports starts with the file's name.
bad=$(xargs "$cf" --dry-run 2>&1 <"$list" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: .*code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "format.sh: not formatted ($("$cf" --version | sed 's/.*version //')); scripts/format.sh formats them:"
  echo "$bad" | sed 's/^/  /'
  exit 1
fi
echo "format.sh: $(wc -l <"$list") files formatted"
