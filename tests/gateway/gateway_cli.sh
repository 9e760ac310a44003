#!/bin/sh
# The gateway's own command line and log: --version, and a BMC that does not answer is
# reported in the gateway's words, without the console library's raw lines (those only
# with --verbose, on standard error).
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
finish
