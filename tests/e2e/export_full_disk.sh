#!/bin/sh
# export onto a disk that fills up: exit 1, said so, and the folder keeps frames 1 to N with
# no gap (frames are written side by side, and one that got in after a failed one is removed).
# The full disk is a small tmpfs in a mount namespace of the test's own (root only).
# Usage: export_full_disk.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
need_built "$build/bmcsim" "$jar" "$lib"
need_programs java unshare
[ "$(id -u)" = 0 ] || skip "a tmpfs of our own needs root"
unshare -m true 2>/dev/null || skip "no mount namespaces here"
export BMCSIM_PASSWORD="pw-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
export CORVANE_PASSWORD="$BMCSIM_PASSWORD"
start_sim "$tmp/sim.log" --user admin --boot-step-ms 0 --encoding hermon --size 640x480 --animate frame
timeout 60 java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" record 0.5 "$tmp/r.rec" \
    --host 127.0.0.1 --port "$port" --user admin >/dev/null 2>&1 || fail "recording: $?"
mkdir "$tmp/disk"
for size in 600k 900k 1300k; do
    unshare -m sh -c "mount -t tmpfs -o size=$size none '$tmp/disk' && \
        timeout 90 java -Djava.awt.headless=true -Dcorvane.library='$lib' -jar '$jar' export '$tmp/r.rec' '$tmp/disk/f' \
            >'$tmp/out' 2>&1; echo \$? >'$tmp/rc'; ls '$tmp/disk/f' >'$tmp/ls' 2>/dev/null"
    rc=$(cat "$tmp/rc"); n=$(wc -l <"$tmp/ls")
    last=$(sed -n 's/^frame-0*\([0-9][0-9]*\)\.png$/\1/p' "$tmp/ls" | sort -n | tail -n 1)
    [ "$rc" = 1 ] && grep -q "cannot write frames into" "$tmp/out" && [ "$n" -ge 1 ] && [ "${last:-0}" -eq "$n" ] \
        && ! grep -qv '^frame-[0-9]*\.png$' "$tmp/ls" \
        && pass "tmpfs of $size: exit 1, frames 1 to $n and nothing else" \
        || fail "tmpfs of $size: rc=$rc, $n files, the last frame-$last: $(tail -n 1 "$tmp/out")"
done
[ $fails -eq 0 ] && echo "all full disk checks passed"
exit $fails
