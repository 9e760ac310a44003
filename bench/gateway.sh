#!/bin/sh
# Gateway figures, each next to its peer in the same run. Figures only; nothing is asserted.
# - latency of a change (a character typed on the login line, then removed) with 1, 4, 16 and
#   32 viewers of the console, in a libvncclient client (the gateway's shared encoding, then
#   the same with every client encoding alone: CORVANE_GATEWAY_ENCODE_PER_CLIENT=1), and in
#   TigerVNC's viewer under Xvfb (key press to the changed X screen); ratio against 1 viewer;
#   the Java viewer's latency for the same change (bench/viewer_latency.sh)
# - full motion 1920x1080 (every update a whole new frame): frames per second per client and
#   the gateway's CPU for 1, 4, 16 and 32 clients, libvncclient (shared and per client; clients
#   that paint and clients that do not) and TigerVNC (updates the gateway sent each viewer);
#   ratios against 1 client
# - bytes per frame with Tight JPEG against raw
# Usage: bench/gateway.sh BUILD_DIR [CHANGES] [SECONDS] [CLIENT-COUNTS]
set -u
build=$(cd "$1" && pwd)
changes=${2:-200}
secs=${3:-5}
counts=${4:-1 4 16 32}
here=$(cd "$(dirname "$0")" && pwd)
for f in bmcsim corvane-gateway gateway_client; do
    [ -x "$build/$f" ] || { echo "SKIP: $build/$f is not built"; exit 0; }
done
tmp=$(mktemp -d)
simpid="" gwpid="" xpid="" viewers=""
cleanup() {
    for p in $viewers; do kill "$p" 2>/dev/null; done
    [ -n "$gwpid" ] && kill "$gwpid" 2>/dev/null
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    [ -n "${xothers:-}" ] && kill "$xothers" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
echo "pw-$$" >"$tmp/bmc.pw"
cpw="vnc$(($$ % 100000))"  # VNC authentication reads 8 characters at most
echo "$cpw" >"$tmp/client.pw"
chmod 600 "$tmp/bmc.pw" "$tmp/client.pw"
. "$here/../tests/lib/sim.sh"
. "$here/../tests/e2e/lib/xvfb.sh"
bench_sim() { BMCSIM_PASSWORD="pw-$$" start_sim "$tmp/sim.log" --user admin --boot-step-ms 0 --keepalive 0 "$@"; }
stop() {
    [ -n "$gwpid" ] && kill "$gwpid" && wait "$gwpid" 2>/dev/null
    kill "$simpid"
    wait "$simpid" 2>/dev/null
    gwpid="" simpid=""
}
start_gw() {
    start_listening -e "$tmp/gw.err" "$tmp/gw.log" "$build/corvane-gateway" --host 127.0.0.1 --port "$port" \
        --password-file "$tmp/bmc.pw" --client-password-file "$tmp/client.pw" --listen 127.0.0.1:0
    gwpid=$listen_pid gwport=$listen_port
    wait_line "$tmp/gw.log" "logged in" 10 "$gwpid" || { echo "gateway did not log in: $(cat "$tmp/gw.log")"; exit 1; }
}
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
median() { sed -n 's/.*median \([0-9.]*\) ms.*/\1/p'; }
fps_of() { sed -n 's/.*: \([0-9.]*\) frames\/s per client.*/\1/p'; }
cpu_of() { sed -n 's/.*gateway CPU \([0-9.]*\)% in all.*/\1/p'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b; else printf "-" }'; }
have_tiger=""
command -v vncviewer >/dev/null && command -v Xvfb >/dev/null && command -v openssl >/dev/null &&
    [ -x "$build/gateway_xlatency" ] && have_tiger=1
if [ -n "$have_tiger" ]; then
    # TigerVNC's password file: the password DES-encrypted with that format's fixed key.
    printf '%s\000\000\000\000\000\000\000\000' "$cpw" | head -c 8 |
        openssl enc -des-ecb -K e84ad660c4721ae0 -nopad -provider legacy -provider default >"$tmp/vncpasswd" 2>/dev/null ||
        have_tiger=""
fi
[ -n "$have_tiger" ] || echo "(TigerVNC's viewer, Xvfb, openssl or gateway_xlatency missing: no independent client figures)"
# tiger N: N TigerVNC viewers; the last one full screen on a display of its own (where
# gateway_xlatency watches), the others on a second one, so that they do not hold up its X
# server; pids in $viewers.
tiger() {
    n=$1
    viewers=""
    for i in $(seq "$n"); do
        fs="" dpy=$others
        [ "$i" -eq "$n" ] && fs=-FullScreen dpy=$DISPLAY
        DISPLAY=$dpy HOME="$tmp" vncviewer -passwd "$tmp/vncpasswd" -Shared $fs -AutoSelect=0 -PreferredEncoding Tight \
            -QualityLevel 7 -CompressLevel 1 "127.0.0.1::$gwport" >>"$tmp/viewer.log" 2>&1 &
        viewers="$viewers $!"
    done
    wait_count "$tmp/gw.err" "connected" "$((connected + n))" 20 || echo "(not all viewers connected)"
    connected=$((connected + n))
}
untiger() {
    for p in $viewers; do kill "$p" 2>/dev/null; done
    for p in $viewers; do wait "$p" 2>/dev/null; done
    viewers=""
}
others=""
if [ -n "$have_tiger" ]; then
    start_xvfb 1920x1080x24
    others=$DISPLAY xothers=$xpid
    mv "$tmp/xvfb.display" "$tmp/xvfb-others.display"
    start_xvfb 1920x1080x24
fi

echo "== latency: $changes changes (a character typed on the login line, then removed), hermon 1024x768"
bench_sim --animate none --encoding hermon
for mode in shared per-client; do
    env=""
    [ $mode = per-client ] && env="CORVANE_GATEWAY_ENCODE_PER_CLIENT=1"
    one=""
    for n in $counts; do
        line=$(env $env "$build/gateway_client" latency "$build/corvane-gateway" "$tmp/client.pw" "$tmp/bmc.pw" \
            "$port" "$changes" "$n" 2>/dev/null)
        m=$(echo "$line" | median)
        [ -z "$one" ] && one=$m
        echo "$mode: $line; ratio to 1 viewer $(ratio "$m" "$one")"
    done
    [ $mode = shared ] && gwlat_one=$one
done
if [ -n "$have_tiger" ]; then
    start_gw
    connected=0
    one=""
    for n in $counts; do
        tiger "$n"
        line=$("$build/gateway_xlatency" "$((changes / 2))")
        untiger
        m=$(echo "$line" | median)
        [ -z "$one" ] && one=$m
        echo "TigerVNC, viewers $n: key press to the X screen: $line; ratio to 1 viewer $(ratio "$m" "$one")"
    done
    kill "$gwpid"
    wait "$gwpid" 2>/dev/null
    gwpid=""
fi
stop
# The Java viewer's figure from a build that has the Java parts (JAVA_BUILD, default BUILD_DIR).
jbuild=${JAVA_BUILD:-$build}
if [ -e "$jbuild/corvane_tests.jar" ]; then
    echo "-- the Java viewer, same change (bench/viewer_latency.sh, $jbuild):"
    jlat=$(sh "$here/viewer_latency.sh" "$jbuild" "$changes" hermon 2>&1 | grep -iv "^\[" | tail -4)
    echo "$jlat"
    j=$(echo "$jlat" | sed -n 's/.*window shows it: *median \([0-9.]*\) ms.*/\1/p')
    echo "ratio gateway client (1 viewer) / Java viewer window (median): $(ratio "$gwlat_one" "$j")"
else
    echo "-- the Java viewer's figure needs the Java build (bench/viewer_latency.sh)"
fi

echo "== full motion 1920x1080 (AST2100, every update a whole new frame), ${secs} s per run"
bench_sim --size 1920x1080 --precompute 8 --full-motion --no-privilege
for mode in shared per-client; do
    if [ $mode = per-client ]; then
        export CORVANE_GATEWAY_ENCODE_PER_CLIENT=1
    else
        unset CORVANE_GATEWAY_ENCODE_PER_CLIENT
    fi
    start_gw
    # Clients that paint, then clients that unpack every rectangle but neither decode JPEG
    # nor paint: many of the first on one machine measure themselves as much as the gateway.
    for paint in "" nopaint; do
        f1="" c1=""
        for n in $counts; do
            line=$("$build/gateway_client" fps "$gwport" "$tmp/client.pw" "$n" "$secs" "$gwpid" $paint)
            f=$(echo "$line" | fps_of) c=$(echo "$line" | cpu_of)
            [ -z "$f1" ] && f1=$f c1=$c
            echo "$mode${paint:+, $paint}: $line; ratio to 1 client: frames $(ratio "$f" "$f1"), CPU $(ratio "$c" "$c1")"
        done
    done
    kill "$gwpid"
    wait "$gwpid" 2>/dev/null
    gwpid=""
done
unset CORVANE_GATEWAY_ENCODE_PER_CLIENT
if [ -n "$have_tiger" ]; then
    start_gw
    connected=0
    f1="" c1=""
    for n in $counts; do
        before=$(grep -c "left (" "$tmp/gw.err")
        t0=$(date +%s.%N)
        tiger "$n"
        k0=$(ticks "$gwpid") w0=$(date +%s.%N)
        sleep "$secs"
        k1=$(ticks "$gwpid") w1=$(date +%s.%N)
        untiger
        t1=$(date +%s.%N)
        wait_count "$tmp/gw.err" "left (" "$((before + n))" 10
        f=$(grep "left (" "$tmp/gw.err" | tail -n "$n" | sed -n 's/.*left (\([0-9]*\) updates.*/\1/p' |
            awk -v t="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" '{ s += $1; k++ } END { if (k) printf "%.1f", s / k / t }')
        c=$(awk -v a="$k0" -v b="$k1" -v t="$(awk -v a="$w0" -v b="$w1" 'BEGIN { print b - a }')" -v hz="$(getconf CLK_TCK)" \
            'BEGIN { printf "%.0f", (b - a) / hz / t * 100 }')
        [ -z "$f1" ] && f1=$f c1=$c
        echo "TigerVNC, viewers $n: $f updates/s per viewer (over each one's connection); gateway CPU $c%;" \
            "ratio to 1 viewer: frames $(ratio "$f" "$f1"), CPU $(ratio "$c" "$c1")"
    done
    kill "$gwpid"
    wait "$gwpid" 2>/dev/null
    gwpid=""
fi
echo "== bytes per frame on the same stream"
start_gw
t=$("$build/gateway_client" bytes "$gwport" "$tmp/client.pw" "tight" "$secs")
r=$("$build/gateway_client" bytes "$gwport" "$tmp/client.pw" "raw" "$secs")
printf '%s\n%s\n' "$t" "$r"
tb=$(echo "$t" | sed -n 's/.*, \([0-9]*\) bytes per frame.*/\1/p')
rb=$(echo "$r" | sed -n 's/.*, \([0-9]*\) bytes per frame.*/\1/p')
[ -n "$tb" ] && [ -n "$rb" ] && [ "$tb" -gt 0 ] && awk -v t="$tb" -v r="$rb" \
    'BEGIN { printf "ratio raw / Tight bytes per frame: %.1f\n", r / t }'
