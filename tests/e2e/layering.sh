#!/bin/sh
# The layers of the library as the build enforces them: the targets' dependency graph
# (cmake --graphviz) has only edges that point down the ranks below, and an include that
# climbs does not compile, by a layer's include path or through "../" by the include check.
. "$(dirname "$0")/lib/prologue.sh"
src=$(cd "$(dirname "$0")/../.." && pwd)
need_built "$build/CMakeCache.txt" "$build/layers/protocol"
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -x "$cxx" ] || skip "no C++ compiler in the build's cache"

# Rank of each layer: a target may link only layers of a lower rank.
rank() {
    case $1 in
    corvane_base) echo 0 ;;
    corvane_protocol | corvane_video | corvane_x11 | corvane_xkb) echo 1 ;;
    corvane_devices | corvane_screentext) echo 2 ;;
    corvane_session) echo 3 ;;
    corvaneconsole) echo 4 ;;
    *) echo "" ;;
    esac
}

mkdir "$tmp/graph"
(cd "$tmp/graph" && cmake --graphviz="$tmp/graph/deps.dot" "$build" >/dev/null 2>&1) || fail "cmake --graphviz"
edges=$(sed -n 's/.*\/\/ \(corvane[a-z0-9_]*\) -> \(corvane[a-z0-9_]*\)$/\1 \2/p' "$tmp/graph/deps.dot" | sort -u)
[ -n "$edges" ] || fail "no edges between the library's targets in the graph"
seen=0
echo "$edges" | while read -r from to; do
    rf=$(rank "$from") rt=$(rank "$to")
    [ -n "$rf" ] && [ -n "$rt" ] || continue
    [ "$rf" -gt "$rt" ] || echo "$from -> $to"
done >"$tmp/climbing"
[ -s "$tmp/climbing" ] && fail "edges that do not point down: $(cat "$tmp/climbing")"
echo "$edges" | grep -q '^corvane_devices corvane_protocol$' || fail "devices does not link protocol: graph unread"

# protocol's include path: itself and base. A device header is out of its reach.
flags="-std=c++17 -fsyntax-only -I$build/layers/protocol -I$build/layers/base"
printf '#include "protocol/RMProtocol.h"\n#include "base/ErrMsg.h"\n' >"$tmp/down.cpp"
"$cxx" $flags "$tmp/down.cpp" 2>"$tmp/down.err" || fail "an include that points down fails: $(cat "$tmp/down.err")"
for climb in devices/RMScreen.h session/ConsoleSession.h video/RMDecoder.h; do
    printf '#include "%s"\n' "$climb" >"$tmp/up.cpp"
    if "$cxx" $flags "$tmp/up.cpp" 2>/dev/null; then fail "protocol includes $climb"; fi
done

# The include check refuses "../" and passes the layers as they are.
mkdir -p "$tmp/layer"
printf '#include "../devices/RMScreen.h"\n' >"$tmp/layer/climb.cpp"
if cmake -DSTAMP="$tmp/stamp" -P "$src/cmake/CheckIncludes.cmake" "$tmp/layer/climb.cpp" >/dev/null 2>&1; then
    fail "the include check let \"../\" through"
fi
all=$(find "$src/src" -name '*.cpp' -o -name '*.h')
# shellcheck disable=SC2086
cmake -DSTAMP="$tmp/stamp" -P "$src/cmake/CheckIncludes.cmake" $all >"$tmp/check.out" 2>&1 ||
    fail "the include check refuses the sources: $(cat "$tmp/check.out")"
[ -e "$tmp/stamp" ] || fail "the include check wrote no stamp"

[ "$fails" -eq 0 ] && echo "layering: ok"
exit "$fails"
