# Sourced by the gateway tests: a scratch directory, a simulator and a gateway.
# Usage in a test: . "$(dirname "$0")/lib.sh" BUILD_DIR
set -u
build=$1
sim="$build/bmcsim"
gw="$build/corvane-gateway"
probe="$build/vncprobe"
tmp=$(mktemp -d)
simpid=""
gwpid=""
fails=0
cleanup() {
    [ -n "$gwpid" ] && kill "$gwpid" 2>/dev/null
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
# Sanitizer builds report on standard error; looked at before each log is replaced.
check_err() {
    for f in "$tmp"/*.err; do
        [ -f "$f" ] && grep -q "Sanitizer\|runtime error" "$f" && { fail "sanitizer: $(cat "$f")"; : >"$f"; }
    done
    return 0
}
finish() {
    check_err
    if [ "$fails" -ne 0 ]; then echo "$fails failure(s)"; exit 1; fi
    echo "all passed"
    exit 0
}
skip() { echo "SKIPPED: $*"; exit 77; }
echo pw >"$tmp/bmc.pw"
echo secret1 >"$tmp/client.pw"
echo viewer1 >"$tmp/view.pw"
echo wrong >"$tmp/wrong.pw"
chmod 600 "$tmp"/*.pw  # secrets others can read are refused

# Waits (at most $3 s, default 10) until file $1 has a line matching $2.
wait_line() {
    n=$(( ${3:-10} * 20 ))
    for _ in $(seq "$n"); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
    return 1
}
# The port of the first "listening on" line; empty until it is there (callers retry).
port_of() { grep -a "listening on" "$1" 2>/dev/null | head -1 | sed -n 's/.*: listening on .*:\([0-9][0-9]*\)$/\1/p'; }
# The port of the "web page on" line (the browser's own port).
webport_of() { grep -a "web page on" "$1" 2>/dev/null | head -1 | sed -n 's/.*: web page on .*:\([0-9][0-9]*\)\/$/\1/p'; }

# start_sim [ARGS...]: sets simport; logs in $tmp/sim.log.
start_sim() {
    check_err
    : >"$tmp/sim.log"  # emptied here: a reader must never see the last run's lines
    BMCSIM_PASSWORD=pw "$sim" --keepalive 0 --boot-step-ms 0 "$@" >"$tmp/sim.log" 2>"$tmp/sim.err" &
    simpid=$!
    simport=""
    for _ in $(seq 200); do
        simport=$(port_of "$tmp/sim.log")
        [ -n "$simport" ] && return 0
        kill -0 "$simpid" 2>/dev/null || break
        sleep 0.05
    done
    echo "simulator did not start"; cat "$tmp/sim.log" "$tmp/sim.err"; exit 1
}
stop_sim() { kill "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null; simpid=""; }

# start_gw [ARGS...]: sets gwport (VNC) and webport (the page; the same port with
# --web-listen shared); logs in $tmp/gw.log.
start_gw() {
    check_err
    : >"$tmp/gw.log"  # emptied here: a reader must never see the last run's lines
    "$gw" --host 127.0.0.1 --port "$simport" --password-file "$tmp/bmc.pw" --client-password-file "$tmp/client.pw" \
        --listen "${GW_LISTEN:-127.0.0.1:0}" "$@" >"$tmp/gw.log" 2>"$tmp/gw.err" &
    gwpid=$!
    gwport=""
    for _ in $(seq 200); do
        gwport=$(port_of "$tmp/gw.log")
        [ -n "$gwport" ] && break
        kill -0 "$gwpid" 2>/dev/null || break
        sleep 0.05
    done
    [ -n "$gwport" ] || { echo "gateway did not start"; cat "$tmp/gw.log" "$tmp/gw.err"; exit 1; }
    webport=$(webport_of "$tmp/gw.log")
    [ -n "$webport" ] || webport=$gwport
    wait_line "$tmp/gw.log" "logged in" || { echo "gateway did not log in"; cat "$tmp/gw.log" "$tmp/gw.err"; exit 1; }
}
stop_gw() { kill "$gwpid" 2>/dev/null; wait "$gwpid" 2>/dev/null; gwpid=""; }

# probe PASSWORD-FILE STEP...: runs the test client with a time limit; output in $out, status in $rc.
probe() {
    pwf=$1; shift
    # libvncclient keeps some of its allocations at exit; the test client is not under test.
    out=$(ASAN_OPTIONS=detect_leaks=0 timeout 30 "$probe" "127.0.0.1:$gwport" "$pwf" "$@" 2>&1); rc=$?
}
# The newest frame the simulator sent (waits up to 5 s for the first).
last_dump() {
    for _ in $(seq 100); do ls "$tmp/dump"/*.ppm >/dev/null 2>&1 && break; sleep 0.05; done
    ls -t "$tmp/dump"/*.ppm | head -1
}
