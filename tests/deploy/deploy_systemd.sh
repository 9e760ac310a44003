#!/bin/sh
# The systemd template unit: `systemd-analyze verify` takes an instance of it without a
# word (the unit's syntax, every option known, the program there), its hardening scores
# well in `systemd-analyze security`, and the program takes the command line the unit
# gives, secrets from $CREDENTIALS_DIRECTORY by their bare names. Skipped without systemd-analyze.
# Usage: deploy_systemd.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
unit="$root/deploy/systemd/corvane-gateway@.service"
command -v systemd-analyze >/dev/null || { echo "SKIPPED: systemd-analyze is not installed"; exit 77; }
[ -x "$build/corvane-gateway" ] || { echo "SKIPPED: corvane-gateway not built"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# The installed unit names /usr/bin; the check runs the build's program in its place.
sed "s|/usr/bin/corvane-gateway|$build/corvane-gateway|" "$unit" >"$tmp/corvane-gateway@rack1.service"
out=$(systemd-analyze verify --man=no "$tmp/corvane-gateway@rack1.service" 2>&1); rc=$?
[ $rc -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify: $out"
# An option systemd would ignore with a warning shows there too.
sed 's/^ProtectSystem=strict/ProtectSystem=strictly/' "$tmp/corvane-gateway@rack1.service" >"$tmp/corvane-gateway@rack2.service"
out=$(systemd-analyze verify --man=no "$tmp/corvane-gateway@rack2.service" 2>&1)
[ -n "$out" ] || fail "a bad option passed systemd-analyze verify unnoticed"
out=$(systemd-analyze security --offline=true --man=no --threshold=25 "$tmp/corvane-gateway@rack1.service" 2>&1); rc=$?
echo "$out" | tail -n 1
[ $rc -eq 0 ] || fail "exposure above 2.5: $(echo "$out" | grep '✗' | head -n 20)"

# The unit's command line, as systemd expands it, with its credentials in place.
mkdir -m 700 "$tmp/cred" "$tmp/state" "$tmp/logs"
echo secret1 >"$tmp/cred/client-password"
echo secretpw | "$build/corvane-gateway" --hash-password alice:power >"$tmp/cred/users" || fail "no users line"
echo pw >"$tmp/cred/bmc_bmc1.pw"
chmod 400 "$tmp/cred"/*
echo "bmc1 127.0.0.1:9 admin bmc_bmc1.pw" >"$tmp/rack1.rack"
cmd=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$tmp/corvane-gateway@rack1.service" | sed 's/^ExecStart=//; s/\\$//' | tr -d '\n')
cmd=$(echo "$cmd" | sed "s|/etc/corvane/racks/%i.rack|$tmp/rack1.rack|; s|%S/corvane-gateway/%i|$tmp/state|; s|%L/corvane-gateway/%i|$tmp/logs|; s|\\\$CORVANE_GATEWAY_ARGS|--listen=127.0.0.1:0|")
# shellcheck disable=SC2086
CREDENTIALS_DIRECTORY="$tmp/cred" timeout 20 $cmd >"$tmp/gw.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do grep -q "recording\|started, pid\|index on" "$tmp/gw.log" 2>/dev/null && break; sleep 0.1; done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
grep -q "index on" "$tmp/gw.log" || fail "the unit's command line did not start the rack: $(cat "$tmp/gw.log")"
grep -qi "error\|cannot\|refused" "$tmp/gw.log" && fail "the unit's command line: $(cat "$tmp/gw.log")"
[ "$fails" -eq 0 ] || exit 1
echo "all passed"
