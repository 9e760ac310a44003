#!/bin/sh
# The log-in page in headless Chromium (tests/gateway/login_check.js): a gateway with
# --users over TLS sends the browser to its form, refuses a wrong password on the page,
# lands on the page asked for, opens the console with no second prompt, lets an operator's
# keys through, and a log-out ends the console. Skipped when Chromium or puppeteer-core
# cannot be had.
# Usage: gateway_login_browser.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] || skip "corvane-gateway not built"
command -v node >/dev/null || skip "node is not installed"
command -v openssl >/dev/null || skip "openssl is not installed"
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || skip "Chromium is not installed"
[ -d /usr/share/novnc/core ] || skip "Debian's novnc is not installed"
echo "bob's long password" >"$tmp/bob.pw"
"$gw" --hash-password bob:operate <"$tmp/bob.pw" >"$tmp/users"
chmod 600 "$tmp/users" "$tmp/bob.pw"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 1 \
    -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1" >/dev/null 2>&1 || skip "openssl cannot make a certificate"
start_bmc --size 640x480 --animate none
start_gw --users "$tmp/users" --no-audit-syslog --tls-cert "$tmp/cert.pem" --tls-key "$tmp/key.pem"
out=$(HOME="$tmp" IGNORE_CERT=1 SIMLOG="$tmp/sim.log" timeout 120 node "$(dirname "$0")/login_check.js" \
    "https://127.0.0.1:$webport/" bob "$(cat "$tmp/bob.pw")" 2>&1); rc=$?
echo "$out"
[ $rc -eq 77 ] && skip "$(echo "$out" | grep SKIPPED)"
[ $rc -eq 0 ] || fail "log-in page steps failed"
grep -qF "$(cat "$tmp/bob.pw")" "$tmp/gw.log" "$tmp/gw.err" && fail "bob's password in the gateway's output"
finish
