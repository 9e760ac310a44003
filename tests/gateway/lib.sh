# Sourced by the gateway tests: a scratch directory, a simulator and a gateway.
# Usage in a test: . "$(dirname "$0")/lib.sh" BUILD_DIR
set -u
build=$1
. "$(dirname "$0")/../lib/sim.sh"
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

# start_bmc [ARGS...]: the simulator with the gateway tests' password; sets simpid and
# simport; logs in $tmp/sim.log and sim.err. stop_sim stops it.
start_bmc() {
    check_err
    BMCSIM_PASSWORD=pw start_sim -e "$tmp/sim.err" "$tmp/sim.log" --keepalive 0 --boot-step-ms 0 "$@"
    simport=$port
}

# The port of the "web page on" line (the browser's own port).
webport_of() { sed -n 's/.*: web page on .*:\([0-9][0-9]*\)\/$/\1/p' "$1" 2>/dev/null | head -n 1; }

# start_gw [ARGS...]: sets gwport (VNC) and webport (the page; the VNC port with
# --web-listen shared); logs in $tmp/gw.log.
start_gw() {
    check_err
    start_listening -e "$tmp/gw.err" "$tmp/gw.log" "$gw" --host 127.0.0.1 --port "$simport" --password-file "$tmp/bmc.pw" \
        --client-password-file "$tmp/client.pw" --listen "${GW_LISTEN:-127.0.0.1:0}" "$@"
    gwpid=$listen_pid gwport=$listen_port
    wait_line "$tmp/gw.log" "logged in" || { echo "gateway did not log in"; cat "$tmp/gw.log" "$tmp/gw.err"; exit 1; }
    webport=$(webport_of "$tmp/gw.log")
    [ -n "$webport" ] || webport=$gwport
}
stop_gw() { kill "$gwpid" 2>/dev/null; wait "$gwpid" 2>/dev/null; gwpid=""; }

# probe PASSWORD-FILE STEP...: runs the test client with a time limit; output in $out, status in $rc.
probe() {
    pwf=$1; shift
    # libvncclient keeps some of its allocations at exit; the test client is not under test.
    out=$(ASAN_OPTIONS=detect_leaks=0 timeout 30 "$probe" "127.0.0.1:$gwport" "$pwf" "$@" 2>&1); rc=$?
}
# The newest frame the simulator sent (waits up to 5 s for the first).
dumped() { ls "$tmp/dump"/*.ppm >/dev/null 2>&1; }
last_dump() {
    wait_until 5 dumped
    ls -t "$tmp/dump"/*.ppm | head -1
}
