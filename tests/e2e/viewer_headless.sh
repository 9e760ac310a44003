#!/bin/sh
# The headless console tools against the simulator: screenshot equal to the simulated screen,
# clear failures (wrong password, closed port, silent server), record then export, power and
# keys, and the login job.
# Usage: viewer_headless.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
. "$(dirname "$0")/../lib/sim.sh"
sim=$build/bmcsim
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
tests=$build/corvane_tests.jar
for f in "$sim" "$jar" "$lib" "$tests"; do
    [ -e "$f" ] || { echo "SKIP: $f is not built"; exit 77; }
done
command -v java >/dev/null || { echo "SKIP: no java"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: no python3"; exit 77; }

tmp=$(mktemp -d)
simpid=""
silentpid=""
cleanup() {
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null
    [ -n "$silentpid" ] && kill "$silentpid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
pass() { echo "ok: $*"; }

export BMCSIM_PASSWORD="pw-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
export CORVANE_PASSWORD="$BMCSIM_PASSWORD"
user=operator

start() { start_sim "$tmp/log" --user "$user" --boot-step-ms 0 "$@"; }
stop() { stop_sim; }
tool() {
    java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" "$@" --host 127.0.0.1 --port "$port" --user "$user"
}
check() { java -Djava.awt.headless=true -cp "$tests:$jar" corvane.viewer.ImageCheck "$@"; }
# shot_equals NAME MAXDIFF SHARE SIMULATOR-ARGS...: a screenshot of a still screen served with
# these arguments equals the last frame the simulator sent (SHARE of the pixels within MAXDIFF).
shot_equals() {
    name=$1 maxdiff=$2 share=$3
    shift 3
    rm -rf "$tmp/dumpenc"; mkdir -p "$tmp/dumpenc"
    start --animate none --dump "$tmp/dumpenc" "$@"
    if tool screenshot "$tmp/enc.png" >"$tmp/out" 2>&1; then
        last=$(ls "$tmp/dumpenc"/conn-1-frame-*.ppm | sort -t- -k4 -n | tail -n 1)
        out=$(check compare "$tmp/enc.png" "$last" "$maxdiff" "$share" 2>&1) && pass "$name ($out)" || fail "$name: $out"
    else
        fail "$name: screenshot failed: $(cat "$tmp/out")"
    fi
    stop
}
wait_log() { wait_line "$tmp/log" "$1"; }

# Login job: session id and viewer configuration from the server initialisation.
start --session-id 4711 --viewer-config 0a0b0c0d
out=$(tool login 2>&1)
echo "$out" | grep -q "session id: 4711" && echo "$out" | grep -q "viewer configuration: 0a 0b 0c 0d" \
    && pass "login reports session id and configuration" || fail "login: $out"
stop

# Screenshot of a static Hermon screen equals the frame the simulator sent (RGB555: 3 bits lost).
start --animate none --encoding hermon --dump "$tmp/dump"
mkdir -p "$tmp/dump"
if tool screenshot "$tmp/shot.png" >"$tmp/out" 2>&1; then
    last=$(ls "$tmp/dump"/conn-1-frame-*.ppm 2>/dev/null | sort -t- -k4 -n | tail -n 1)
    if [ -z "$last" ]; then
        fail "simulator dumped no frame"
    elif check compare "$tmp/shot.png" "$last" 8 0.999 >"$tmp/cmp" 2>&1; then
        pass "screenshot equals the simulated screen ($(cat "$tmp/cmp"))"
    else
        fail "screenshot differs from $last: $(cat "$tmp/cmp")"
    fi
    check notblank "$tmp/shot.png" >/dev/null || fail "screenshot is blank"
else
    fail "screenshot failed: $(cat "$tmp/out")"
fi

stop

# Every video format, at a width that is no multiple of the block size where the format
# allows one: the screenshot equals the simulated screen within the format's loss.
for format in "astjpeg 1366x768 48 0.99" "ast2100 1366x768 48 0.99" "pilot3 1366x768 8 0.999" \
            "yarkon 1366x768 8 0.999" "hermon 1280x720 8 0.999"; do
    set -- $format
    shot_equals "$1 at $2: screenshot equals the screen" "$3" "$4" --encoding "$1" --size "$2"
done
# Overlay mode defers each decode to the end of its frame; the screenshot still completes,
# and the remote cursor, composed in its own buffer, leaves the frame as it was.
shot_equals "overlay mode 1: screenshot equals the screen" 48 0.99 --encoding ast2100 --cursor --overlay 1 --size 1024x768
# A first update of noise decodes to nothing although the library then asks for the whole
# screen to be repainted: the screenshot waits for an update that draws it.
shot_equals "noise first: screenshot waits for a drawn screen" 48 0.99 --hostile garbage --size 1024x768
start

# A wrong password: exit 2 and one clear line.
out=$(CORVANE_PASSWORD=wrong-password tool screenshot "$tmp/bad.png" 2>&1); rc=$?
[ $rc -eq 2 ] && echo "$out" | grep -q "login refused for user 'operator'" && [ ! -e "$tmp/bad.png" ] \
    && pass "wrong password exits 2" || fail "wrong password: rc=$rc $out"

# Password from a file named by a flag; the environment variable is not needed.
printf '%s\n' "$BMCSIM_PASSWORD" >"$tmp/pwfile"
chmod 600 "$tmp/pwfile"
out=$(env -u CORVANE_PASSWORD java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" login \
      --host 127.0.0.1 --port "$port" --user "$user" --password-file "$tmp/pwfile" </dev/null 2>&1)
echo "$out" | grep -q "session id:" && pass "password file" || fail "password file: $out"

# The command line never takes a password.
out=$(tool login --password "$BMCSIM_PASSWORD" 2>&1); rc=$?
[ $rc -eq 1 ] && echo "$out" | grep -q "not accepted on the command line" \
    && pass "password option refused" || fail "password option: rc=$rc $out"

# Power and keys reach the simulator.
tool power reset --yes >"$tmp/out" 2>&1 || fail "power reset: $(cat "$tmp/out")"
wait_log "power action=2" && pass "power reset sent" || fail "no power reset in the log"
out=$(tool power off 2>&1 </dev/null); rc=$?
[ $rc -eq 1 ] && echo "$out" | grep -q -- "--yes" && pass "power off wants confirmation" || fail "power off: $out"
tool keys ctrl+alt+delete f2 >"$tmp/out" 2>&1 || fail "keys: $(cat "$tmp/out")"
for k in 0x000000e0 0x000000e2 0x0000004c 0x0000003b; do
    wait_log "key down=1 key=$k" || fail "key $k not logged"
done
tool type 'Hi!' >"$tmp/out" 2>&1 || fail "type: $(cat "$tmp/out")"
wait_log "key down=1 key=0x0000001e" && pass "keys and text sent" || fail "typed text not logged"
stop

# Power status follows the simulated server.
start --power-off
out=$(tool power status 2>&1)
echo "$out" | grep -q "^power: off" || fail "status of a powered-off server: $out"
tool power on >"$tmp/out" 2>&1 || fail "power on: $(cat "$tmp/out")"
out=$(tool power status 2>&1)
echo "$out" | grep -q "^power: on" && pass "power status off, then on after power on" || fail "status after power on: $out"
stop

# A closed port: exit 3, connection refused.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
out=$(tool screenshot "$tmp/x.png" 2>&1); rc=$?
[ $rc -eq 3 ] && echo "$out" | grep -q "connection refused" && pass "closed port exits 3" || fail "closed port: rc=$rc $out"

# A silent server (accepts, never speaks): the tool gives up at its time-out with exit 4.
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(5); print(s.getsockname()[1], flush=True)
conns = []
while True:
    c, _ = s.accept(); conns.append(c)
' >"$tmp/silent" &
silentpid=$!
wait_line "$tmp/silent" "^[0-9]" 5 "$silentpid" || fail "silent server did not start"
port=$(cat "$tmp/silent")
out=$(tool screenshot "$tmp/y.png" --timeout 4 2>&1); rc=$?
[ $rc -eq 4 ] && echo "$out" | grep -q "no answer during login within 4 s" && pass "silent server exits 4" || fail "silent server: rc=$rc $out"
kill "$silentpid" 2>/dev/null; silentpid=""

# Record a moving screen, then export it: every exported frame is one the simulator sent,
# in order.
start --encoding hermon --dump "$tmp/dump2"
mkdir -p "$tmp/dump2"
if tool record 2 "$tmp/rec.bin" >"$tmp/out" 2>&1; then
    [ -s "$tmp/rec.bin" ] || fail "empty recording"
    if tool export "$tmp/rec.bin" "$tmp/frames" >"$tmp/out" 2>&1; then
        n=$(ls "$tmp/frames" | wc -l)
        [ "$n" -ge 2 ] || fail "export wrote $n frames"
        if check sequence "$tmp/frames" "$tmp/dump2" conn-1-frame- 8 >"$tmp/cmp" 2>&1; then
            pass "record then export reproduces $n frames ($(tail -n 1 "$tmp/cmp"))"
        else
            fail "exported frames differ: $(cat "$tmp/cmp")"
        fi
    else
        fail "export: $(cat "$tmp/out")"
    fi
else
    fail "record: $(cat "$tmp/out")"
fi
stop

[ $fails -eq 0 ] && echo "all headless tool checks passed"
exit $fails
