#!/bin/sh
# How fast `wait` sees text and what it costs while it waits.
#  1. Latency: from the frame loop finishing the frame that first shows the awaited text to
#     the wait returning, median and 99th percentile over 40 waits in one script session
#     (each for the next value of the firmware's ticking uptime, a new frame every 300 ms):
#     a Pilot3 text screen (exact text from cells) and AST2100 1024x768 (cell glyphs).
#  2. CPU while waiting on full-motion 1080p AST2100 video for text that never comes, next to
#     `record` of the same stream (the frame loop alone) for the same time.
# Usage: bench/automation_wait.sh BUILD_DIR
set -eu
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
. "$(dirname "$0")/../tests/lib/sim.sh"
tmp=$(mktemp -d)
trap 'stop_sim; rm -rf "$tmp"' EXIT
export BMCSIM_PASSWORD="bench-$$" CORVANE_PASSWORD="bench-$$"
corvane() { java -Djava.awt.headless=true -Dcorvane.wait.trace=true -Dcorvane.library="$build/libcorvaneconsole.so" \
    -jar "$build/corvane.jar" "$@" --host 127.0.0.1 --user admin; }

# 40 waits for the uptime's next values, from 3.30 s on.
i=0
: >"$tmp/script"
while [ $i -lt 40 ]; do
    ms=$((3300 + i * 300))
    printf 'wait text "\\[up %d\\.%02d s\\]" 10\n' $((ms / 1000)) $((ms % 1000 / 10)) >>"$tmp/script"
    i=$((i + 1))
done
stats() {  # median and p99 of the latency_ms values in a file
    sed -n 's/^wait-trace: latency_ms=\([0-9.]*\).*/\1/p' "$1" | sort -n | awk '{v[NR]=$1} END {
        if (NR == 0) { print "no samples"; exit }
        p = int(NR * 0.99 + 0.999); if (p > NR) p = NR
        printf "median %.2f ms, p99 %.2f ms (%d waits)", v[int((NR + 1) / 2)], v[p], NR }'
}
echo "time from the frame showing the text to wait returning:"
for mode in "text screen (cells):pilot3 --enc-opt depth=text --size 640x400" "AST2100 1024x768 (glyphs):ast2100"; do
    name=${mode%%:*}; enc=${mode#*:}
    # shellcheck disable=SC2086
    start_sim "$tmp/sim.log" --user admin --scene setup --setup-prompt-ms 0 --encoding $enc
    corvane script "$tmp/script" --port "$port" >"$tmp/out" 2>"$tmp/err" || { cat "$tmp/err"; exit 1; }
    printf '  %-28s %s\n' "$name" "$(stats "$tmp/err")"
    stop_sim
done

# CPU: user+system seconds of the tool's process over 10 s of full-motion video.
start_sim "$tmp/sim.log" --user admin --encoding ast2100 --size 1920x1080 \
    --precompute 30 --full-motion --precompute-content desktop
cpu() {  # COMMAND...: prints the CPU seconds the command used
    /usr/bin/time -f '%U %S' -o "$tmp/time" "$@" >"$tmp/out" 2>"$tmp/err" || true
    tail -n 1 "$tmp/time" | awk '{printf "%.2f", $1 + $2}'
}
w=$(cpu java -Djava.awt.headless=true -Dcorvane.wait.trace=true -Dcorvane.library="$build/libcorvaneconsole.so" \
    -jar "$build/corvane.jar" wait --text 'never shown' --timeout 10 --host 127.0.0.1 --user admin --port "$port")
looks=$(sed -n 's/^wait-trace: timeout looks=\([0-9]*\) frames=\([0-9]*\)/\1 of \2/p' "$tmp/err")
g=$(cpu java -Djava.awt.headless=true -Dcorvane.wait.trace=true -Dcorvane.library="$build/libcorvaneconsole.so" \
    -jar "$build/corvane.jar" wait --text 'never shown' --engine glyphs --timeout 10 --host 127.0.0.1 --user admin --port "$port")
glooks=$(sed -n 's/^wait-trace: timeout looks=\([0-9]*\) frames=\([0-9]*\)/\1 of \2/p' "$tmp/err")
r=$(cpu java -Djava.awt.headless=true -Dcorvane.library="$build/libcorvaneconsole.so" \
    -jar "$build/corvane.jar" record 10 "$tmp/rec" --host 127.0.0.1 --user admin --port "$port")
echo "CPU over 10 s of full-motion 1080p AST2100:"
echo "  wait --text (auto: OCR, as the desktop is no cell grid): $w s   (frames recognised: $looks decoded)"
echo "  wait --text --engine glyphs:   $g s   (frames recognised: $glooks decoded)"
echo "  record (the frame loop alone): $r s"
awk -v a="$w" -v c="$g" -v b="$r" 'BEGIN { if (b > 0) printf "  ratio wait / record: %.2f (auto), %.2f (glyphs)\n", a / b, c / b }'
