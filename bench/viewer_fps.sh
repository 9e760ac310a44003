#!/bin/sh
# The viewer window's frame rate on a full-motion 1920x1080 AST2100 stream under Xvfb, paint
# included, next to the decode-only ceiling of the same frames (ViewerFpsBench).
# Usage: bench/viewer_fps.sh BUILD_DIR [SECONDS [REPS]]
set -eu
build=$(cd "${1:?usage: viewer_fps.sh BUILD_DIR [SECONDS [REPS]]}" && pwd)
seconds=${2:-5}
reps=${3:-3}
for f in bmcsim libcorvaneconsole.so corvane.jar corvane_frameloop_bench.jar; do
  [ -e "$build/$f" ] || { echo "viewer_fps.sh: $build/$f missing (build with CORVANE_BENCH and CORVANE_JAVA)" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "viewer_fps.sh: Xvfb is not installed" >&2; exit 2; }
tmp=$(mktemp -d)
simpid="" xpid=""
trap '[ -n "$simpid" ] && kill "$simpid" 2>/dev/null; [ -n "$xpid" ] && kill "$xpid" 2>/dev/null; rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
. "$(dirname "$0")/../tests/e2e/lib/xvfb.sh"
. "$(dirname "$0")/../tests/lib/sim.sh"
start_xvfb 2560x1600x24
unset _AWT_MAX_POLL_TIMEOUT  # measured as users run it, not with the tests' toolkit setting
BMCSIM_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
export BMCSIM_PASSWORD
start_sim "$tmp/log" --user bench --encoding ast2100 --size 1920x1080 --precompute 8 \
  --full-motion --keepalive 0 --no-privilege
echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores"
echo "simulator: $(grep precomputed "$tmp/log" | sed 's/^bmcsim: //')"
java ${JAVA_OPTS:-} -Dcorvane.library="$build/libcorvaneconsole.so" -cp "$build/corvane.jar:$build/corvane_frameloop_bench.jar" \
  corvane.bench.ViewerFpsBench --port "$port" --user bench --seconds "$seconds" --reps "$reps" 2>&1 \
  | grep -v '^\[runImage\|singal'
