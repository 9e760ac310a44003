#!/bin/sh
# soak.sh [SECONDS] [BUILD_DIR]: runs the viewer (in Xvfb) and the record tool for SECONDS
# (default 600) against simulators with animated video that changes resolution every 40
# updates, with key and pointer loops typed into the viewer by xdotool. Samples the resident
# memory of the viewer, the record tool and both simulators once a minute and prints it at
# start (after a warm-up) and end. Exits non-zero when a process died or the recording is
# missing. Traffic stays on loopback; every loop is bounded by the duration.
set -u
secs=${1:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${2:-$root/build}" && pwd)
sim=$build/bmcsim
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
for f in "$sim" "$jar" "$lib"; do [ -e "$f" ] || { echo "soak: $f is not built"; exit 1; }; done
for p in java Xvfb xdotool; do command -v $p >/dev/null || { echo "soak: $p is not installed"; exit 1; }; done

tmp=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    [ -n "${keep:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

. "$root/tests/e2e/lib/xvfb.sh"
start_xvfb 1600x1200x24
unset _AWT_MAX_POLL_TIMEOUT  # run as users run it, not with the tests' toolkit setting
pids="$xpid"

export BMCSIM_PASSWORD="soak-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
export CORVANE_PASSWORD="$BMCSIM_PASSWORD"
video="--log-updates --encoding ast2100 --animate frame --size 1024x768,800x600,1280x1024,640x480 --size-cycle 40 \
  --cursor --boot-step-ms 0 --no-privilege"

. "$root/tests/lib/sim.sh"
# shellcheck disable=SC2086
start_sim "$tmp/viewer-sim.log" --user operator $video; vsim=$simpid vport=$port
# shellcheck disable=SC2086
start_sim "$tmp/record-sim.log" --user operator $video; rsim=$simpid rport=$port

java -Dcorvane.library="$lib" -jar "$jar" viewer --title corvane-soak \
    --host 127.0.0.1 --port "$vport" --user operator >"$tmp/viewer.log" 2>&1 &
viewer=$!
pids="$pids $viewer"
java -Dcorvane.library="$lib" -jar "$jar" record $((secs + 20)) "$tmp/soak.rec" \
    --host 127.0.0.1 --port "$rport" --user operator >"$tmp/record.log" 2>&1 &
record=$!
pids="$pids $record"

window() { wid=$(xdotool search --name corvane-soak 2>/dev/null | head -n 1); [ -n "$wid" ]; }
wait_until 30 window || { echo "soak: no viewer window: $(cat "$tmp/viewer.log")"; exit 1; }

end=$(( $(date +%s) + secs ))
# Keys and pointer into the viewer window until the end.
(
    while [ "$(date +%s)" -lt "$end" ]; do
        # XTEST keys reach the focused window (events sent to a window are ignored by Java).
        xdotool windowfocus "$wid" key a b c Return shift+x BackSpace F2 Left Up 2>/dev/null
        sleep 0.2
    done
) &
pids="$pids $!"
(
    i=0
    while [ "$(date +%s)" -lt "$end" ]; do
        i=$(( (i + 37) % 500 ))
        xdotool mousemove --window "$wid" $((50 + i)) $((40 + i / 2)) click 1 2>/dev/null
        sleep 0.05
    done
) &
pids="$pids $!"

rss() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status" 2>/dev/null || true; }
sample() { echo "$(date +%s) $(rss "$viewer") $(rss "$record") $(rss "$vsim") $(rss "$rsim")" >>"$tmp/rss"; }

sleep 20  # warm-up: JIT, first frames, every resolution seen once
sample
first=$(tail -n 1 "$tmp/rss")
while [ "$(date +%s)" -lt "$end" ]; do
    left=$(( end - $(date +%s) ))
    sleep $(( left < 60 ? (left > 0 ? left : 0) : 60 ))
    sample
done
last=$(tail -n 1 "$tmp/rss")

status=0
for p in "$viewer:viewer" "$record:record" "$vsim:viewer simulator" "$rsim:record simulator"; do
    kill -0 "${p%%:*}" 2>/dev/null || { echo "soak: the ${p#*:} died"; status=1; }
done
frames=$(grep -c "update-request" "$tmp/viewer-sim.log")
rframes=$(grep -c "update-request" "$tmp/record-sim.log")
keys=$(grep -c "key down=1" "$tmp/viewer-sim.log")
clicks=$(grep -c "pointer encrypted=0 buttons=0x01" "$tmp/viewer-sim.log")
recbytes=$(stat -c %s "$tmp/soak.rec" 2>/dev/null || echo 0)
[ "$recbytes" -gt 0 ] || { echo "soak: no recording"; status=1; }

echo "soak: $secs s; update requests: viewer $frames, record $rframes; keys $keys, clicks $clicks;" \
    "recording $recbytes bytes"
echo "$first" "$last" | awk '{ printf "RSS (kB)          start        end\n";
    split("viewer record viewer-sim record-sim", n, " ");
    for (i = 1; i <= 4; i++) printf "%-12s %10s %10s\n", n[i], ($(i+1) == "" ? "-" : $(i+1)), ($(i+6) == "" ? "-" : $(i+6)) }'
echo "samples (time viewer record viewer-sim record-sim):"
cat "$tmp/rss"
exit $status
