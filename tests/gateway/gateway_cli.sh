#!/bin/sh
# The gateway's own command line and log: --version, a BMC that does not answer is reported
# in the gateway's words, without the console library's raw lines (those only with
# --verbose, on standard error), and a rack's --no-power reaches its consoles.
# Usage: gateway_cli.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] || skip "corvane-gateway not built"

out=$("$gw" --version 2>&1); rc=$?
[ $rc -eq 0 ] && echo "$out" | grep -qx "corvane-gateway [0-9][0-9.]*" || fail "--version: rc $rc, '$out'"

# A port with nothing behind it: bind one, then close it.
deadport=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for verbose in "" --verbose; do
    "$gw" --host 127.0.0.1 --port "$deadport" --password-file "$tmp/bmc.pw" --client-password-file \
        "$tmp/client.pw" --listen 127.0.0.1:0 $verbose >"$tmp/gw.log" 2>"$tmp/gw.err" &
    gwpid=$!
    wait_line "$tmp/gw.log" "reconnecting in" 10 || fail "no reconnect line${verbose:+ with $verbose}"
    stop_gw
    grep -q "BMC at 127.0.0.1:$deadport: host unreachable" "$tmp/gw.log" ||
        fail "no clear message${verbose:+ with $verbose}: $(cat "$tmp/gw.log")"
    grep -q "connect failed" "$tmp/gw.log" && fail "the library's raw line on standard output${verbose:+ with $verbose}"
    if [ -n "$verbose" ]; then
        grep -q "connect failed" "$tmp/gw.err" || fail "--verbose: the library's lines not on standard error"
    fi
done

# --rack --no-power: each console's gateway ignores a power request written by hand.
if command -v curl >/dev/null && [ -x "$probe" ]; then
    start_bmc --encoding hermon --size 320x240 --animate none
    echo "bmc-0 127.0.0.1:$simport admin $tmp/bmc.pw" >"$tmp/rack"
    "$gw" --rack "$tmp/rack" --client-password-file "$tmp/client.pw" --listen 127.0.0.1:0 --no-power \
        >"$tmp/gw.log" 2>"$tmp/gw.err" &
    gwpid=$!
    wait_line "$tmp/gw.log" "index on" || fail "rack did not start: $(cat "$tmp/gw.log" "$tmp/gw.err")"
    gwport=$(port_of "$tmp/gw.log")
    child=""
    for _ in $(seq 100); do
        child=$(curl -s -m 5 -u any:secret1 "http://127.0.0.1:$gwport/rack.json" | grep -o '"bmc":"connected"' >/dev/null &&
            curl -s -m 5 -u any:secret1 "http://127.0.0.1:$gwport/rack.json" | grep -o '"name":"bmc-0","port":[0-9]*' | sed 's/.*://')
        [ -n "$child" ] && break
        sleep 0.1
    done
    [ -n "$child" ] || fail "the rack's console did not connect"
    gwport=$child probe "$tmp/client.pw" pump:200 raw:fa000104 pump:500 frame:"$tmp/r.ppm"
    [ $rc -eq 0 ] || fail "rack console after a forged power request: $out"
    grep "power action" "$tmp/sim.log" && fail "a power request reached the BMC through a rack with --no-power"
    stop_gw
fi
finish
