#!/bin/sh
# export with time: record writes the frames' times next to the recording, export writes
# DIR/times.csv from them and, with --video, a video whose frames (counted and timed by
# ffprobe) are the recording's frames at the recording's times. Bad paths, codecs and times
# files give a clear error and leave no file behind.
# Usage: tools_export_video.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
need_built "$build/bmcsim" "$jar" "$lib" "$build/corvane-videoenc"
need_programs java python3 ffprobe
corvane() { java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" "$@"; }
export BMCSIM_PASSWORD="pw-$$" CORVANE_PASSWORD="pw-$$"
start_sim "$tmp/sim.log" --user operator --boot-step-ms 0 --size 320x240
cd "$tmp" || exit 1
corvane record 2 s.rec --host 127.0.0.1 --port "$port" --user operator >rec.out 2>&1 </dev/null ||
    { fail "record: $(cat rec.out)"; exit 1; }
kill "$simpid"
records=$(sed -n 's/.*(\([0-9]*\) frames).*/\1/p' rec.out)
[ "$(grep -vc '^#' s.rec.times)" -eq "$records" ] || fail "s.rec.times has not one line per record ($records)"
[ "$(stat -c %a s.rec.times)" = 600 ] || fail "s.rec.times is not 0600"

# check_video FILE EXPECTED-MS-LIST: ffprobe's frames are exactly those times (frames within
# one millisecond a millisecond apart), the video lasts to the last frame's end (its duration
# the one before it).
check_video() {
    set -- "$1" "$(echo "$2" | awk 'NR > 1 && $1 <= p { $1 = p + 1 } { print; p = $1 }')"
    got=$(ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp_time -of csv=p=0 "$1" |
        awk -F, 'NF { printf "%d\n", $1 * 1000 + 0.5 }')
    [ "$got" = "$2" ] || { fail "$1: frame times differ from the recording's: $(echo "$got" | head -3 | tr '\n' ' ')...";
        return; }
    dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" | awk '{ printf "%d", $1 * 1000 + 0.5 }')
    want=$(echo "$2" | tail -2 | awk 'NR == 1 { a = $1 } NR == 2 { print $1 + ($1 - a) }')
    [ "$dur" -ge $((want - 1)) ] && [ "$dur" -le $((want + 1)) ] || fail "$1: lasts $dur ms, the recording $want ms"
    [ "$(stat -c %a "$1")" = 600 ] || fail "$1 is not 0600"
}

for ext in webm mp4; do
    out=$(corvane export s.rec "frames-$ext" --video "s.$ext" 2>&1 </dev/null) || { fail "export --video s.$ext: $out"; continue; }
    pngs=$(ls "frames-$ext"/frame-*.png | wc -l)
    [ "$(sed 1d "frames-$ext/times.csv" | wc -l)" -eq "$pngs" ] || fail "times.csv has not one line per frame ($pngs)"
    [ "$(head -1 "frames-$ext/times.csv")" = "file,milliseconds" ] || fail "times.csv header"
    [ "$(sed -n 2p "frames-$ext/times.csv")" = "frame-00001.png,0" ] || fail "times.csv's first frame"
    # Every record of this recording decodes, so the frames' times are the recording's.
    [ "$(sed 1d "frames-$ext/times.csv" | cut -d, -f2)" = "$(grep -v '^#' s.rec.times)" ] ||
        fail "times.csv differs from s.rec.times"
    check_video "s.$ext" "$(grep -v '^#' s.rec.times)" && pass "export --video s.$ext: $pngs frames at their times"
done

# --fps for a recording without times; the video alone without DIR.
cp s.rec plain.rec
out=$(corvane export plain.rec --video plain.webm 2>&1 </dev/null); rc=$?
[ $rc -eq 1 ] && echo "$out" | grep -q "has no frame times.*--fps" && [ ! -e plain.webm ] &&
    pass "no times, no --fps: refused" || fail "no times: rc $rc, $out"
out=$(corvane export plain.rec --video plain.webm --fps 10 2>&1 </dev/null) || fail "--fps 10: $out"
check_video plain.webm "$(awk -v n="$records" 'BEGIN { for (i = 0; i < n; i++) print i * 100 }')" &&
    pass "--fps 10: frames 100 ms apart"

# Errors: exit 1 with the reason, and no file (nor a temporary one) left behind.
mkdir bad
while IFS='|' read -r name args pattern; do
    [ -n "$name" ] || continue
    rm -rf bad/* bad/.[!.]*
    # shellcheck disable=SC2086
    out=$(corvane export s.rec $args 2>&1 </dev/null); rc=$?
    left=$(ls -A bad)
    if [ $rc -eq 1 ] && echo "$out" | grep -Eq -- "$pattern" && [ -z "$left" ]; then pass "$name"
    else fail "$name: rc $rc, '$out', left: $left"; fi
done <<'CASES'
not a video container|--video bad/x.avi|must be \.webm or \.mp4
folder that is not there|--video bad/none/x.webm|bad/none
unknown codec|--video bad/x.webm --codec nosuch|no video encoder named nosuch
codec the container cannot take|--video bad/x.webm --codec libx264|libx264 cannot go into a \.webm
--codec without --video|bad/f --codec libx264|--codec goes with --video
neither DIR nor --video||give DIR for the frames, --video FILE, or both
CASES

# Times files that are not ours, or do not belong to the recording.
cp s.rec t.rec
while IFS='|' read -r name content pattern; do
    [ -n "$name" ] || continue
    printf "$content" >t.rec.times
    rm -rf bad/* bad/.[!.]*
    out=$(corvane export t.rec --video bad/t.webm 2>&1 </dev/null); rc=$?
    left=$(ls -A bad)
    if [ $rc -eq 1 ] && echo "$out" | grep -Eq -- "$pattern" && [ -z "$left" ]; then pass "times file: $name"
    else fail "times file: $name: rc $rc, '$out', left: $left"; fi
done <<'CASES'
no header|0\n10\n|not a times file \(line 1\)
not a number|# corvane frame times: milliseconds since the first record\n0\n1x\n|line 3 is not a number
going back|# corvane frame times: milliseconds since the first record\n0\n50\n40\n|line 4 goes back in time
fewer times than records|# corvane frame times: milliseconds since the first record\n0\n10\n|has 2 times, but record 3 decodes
CASES

# The export killed half-way (SIGTERM, as at a logout): no partial video.
python3 - <<'PY'
import sys
# a long recording: the short one repeated, so the export runs long enough to be killed
data = open("s.rec", "rb").read()
times = [int(l) for l in open("s.rec.times") if not l.startswith("#")]
with open("long.rec", "wb") as f:
    f.write(data * 20)
with open("long.rec.times", "w") as f:
    f.write("# corvane frame times: milliseconds since the first record\n")
    span = times[-1] + 10
    for k in range(20):
        for t in times:
            f.write("%d\n" % (t + k * span))
PY
rm -rf bad/* bad/.[!.]*
java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" export long.rec --video bad/long.webm \
    >/dev/null 2>&1 </dev/null &
epid=$!
# Killed once the video has bytes in it.
writing() { [ -n "$(find bad -type f -size +0 2>/dev/null)" ]; }
wait_until 10 writing || fail "export wrote nothing into bad/"
kill "$epid"
wait "$epid" 2>/dev/null
empty() { [ -z "$(ls -A bad)" ]; }
wait_until 2 empty
[ -z "$(ls -A bad)" ] && pass "killed export leaves no video" || fail "killed export left: $(ls -A bad)"
[ "$fails" -eq 0 ] || exit 1
echo "all passed"
