#!/bin/sh
# The gateway's pages in headless Chromium. Its own console page (tests/gateway/console_check.js):
# the query kept through the redirect, one password prompt, the canvas shows the simulator's
# frame, keys, combinations, typed text and a click reach the simulator, each power action
# asks first and only OK sends it, the role decides what the page offers and watch only
# sends nothing; with accounts one log-in, no second prompt, the role's menus, and log-out
# ends the console. noVNC's own page (novnc_check.js) still works beside it, its power
# buttons confirmed too. With --no-power there is no power menu and a forged power request does
# nothing; with a certificate the console comes over https and wss. Skipped when Chromium or
# puppeteer-core cannot be had.
# Usage: gateway_browser.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] || skip "corvane-gateway not built"
command -v node >/dev/null || skip "node is not installed"
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || skip "Chromium is not installed"
[ -f /usr/share/novnc/vnc.html ] || skip "Debian's novnc is not installed"
here=$(dirname "$0")
mkdir -p "$tmp/dump"
start_bmc --encoding ast2100 --size 640x480 --animate none --dump "$tmp/dump"
start_gw
out=$(HOME="$tmp" SIMLOG="$tmp/sim.log" timeout 120 node "$here/console_check.js" \
    "http://127.0.0.1:$webport/" secret1 "$(last_dump)" 1 16 2>&1); rc=$?
echo "$out"
[ $rc -eq 77 ] && skip "$(echo "$out" | grep SKIPPED)"
[ $rc -eq 0 ] || fail "console page steps failed"

# noVNC's own page, on a fresh simulator (the console's power actions changed the picture).
stop_gw; stop_sim; rm -f "$tmp/dump"/*
start_bmc --encoding ast2100 --size 640x480 --animate none --dump "$tmp/dump"
start_gw
out=$(HOME="$tmp" SIMLOG="$tmp/sim.log" timeout 120 node "$here/novnc_check.js" \
    "http://127.0.0.1:$webport/vnc.html?autoconnect=1&resize=scale&path=websockify" secret1 "$(last_dump)" 1 16 2>&1); rc=$?
echo "$out"
[ $rc -eq 0 ] || fail "noVNC page steps failed"
wait_line "$tmp/sim.log" "power action=2" 5 || fail "the power menu's reset did not reach the BMC"
got=$(grep -o "key down=[01] key=0x[0-9a-f]*" "$tmp/sim.log" | sed 's/key down=//; s/ key=0x0*/:/' | tr '\n' ' ')
[ "$got" = "1:4 0:4 1:5 0:5 1:28 0:28 " ] || fail "keys from the page: got '$got'"
grep -q "pointer encrypted=0 buttons=0x01 x=40 y=30" "$tmp/sim.log" || fail "the click did not reach the BMC at 40,30"

# --no-power: the page shows no power menu, and an XVP reset written by hand is ignored.
stop_gw; stop_sim; rm -f "$tmp/dump"/*
start_bmc --encoding ast2100 --size 640x480 --animate none --dump "$tmp/dump"
start_gw --no-power
out=$(HOME="$tmp" SIMLOG="$tmp/sim.log" MODE=nopower timeout 120 node "$here/console_check.js" \
    "http://127.0.0.1:$webport/" secret1 "$(last_dump)" 1 16 2>&1); rc=$?
echo "$out"
[ $rc -eq 0 ] || fail "console page with --no-power failed"
out=$(HOME="$tmp" SIMLOG="$tmp/sim.log" POWER=none timeout 120 node "$here/novnc_check.js" \
    "http://127.0.0.1:$webport/vnc.html?autoconnect=1&resize=scale&path=websockify" secret1 "$(last_dump)" 1 16 2>&1); rc=$?
echo "$out"
[ $rc -eq 0 ] || fail "noVNC page with --no-power failed"
probe "$tmp/client.pw" pump:200 raw:fa000104 pump:300 raw:fa000103 pump:500 frame:"$tmp/np.ppm"
[ $rc -eq 0 ] || fail "the client was dropped after its forged power request: $out"
grep "power action" "$tmp/sim.log" && fail "a power request reached the BMC through a gateway with --no-power"

# Accounts: each person logs in once on the gateway's page and gets the role's console.
stop_gw
accounts=""
for p in vera:view otto:operate paula:power; do
    printf '%s-pw-3\n' "${p%%:*}" | "$gw" --hash-password "$p" >>"$tmp/users" || fail "--hash-password $p"
    accounts="$accounts $p:${p%%:*}-pw-3"
done
chmod 600 "$tmp/users"
start_gw --users "$tmp/users" --audit "$tmp/audit.log" --no-audit-syslog
out=$(HOME="$tmp" SIMLOG="$tmp/sim.log" MODE=accounts ACCOUNTS="$accounts" timeout 120 node "$here/console_check.js" \
    "http://127.0.0.1:$webport/" - "$(last_dump)" 1 16 2>&1); rc=$?
echo "$out"
[ $rc -eq 0 ] || fail "console page with accounts failed"

# With a certificate: http is sent to https, the page comes over TLS and connects with
# wss:// (an https page may open no plain ws://), all on the same port.
if command -v openssl >/dev/null; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 1 \
        -subj /CN=127.0.0.1 >/dev/null 2>&1
    # A fresh simulator: the first pass moved its cursor, which is drawn into the picture.
    stop_gw; stop_sim; rm -f "$tmp/dump"/*
    start_bmc --encoding ast2100 --size 640x480 --animate none --dump "$tmp/dump"
    start_gw --tls-cert "$tmp/cert.pem" --tls-key "$tmp/key.pem"
    out=$(HOME="$tmp" IGNORE_CERT=1 SIMLOG="$tmp/sim.log" MODE=canvas timeout 120 node "$here/console_check.js" \
        "http://127.0.0.1:$webport/" secret1 "$(last_dump)" 1 16 2>&1); rc=$?
    echo "$out"
    echo "$out" | grep -q "page ok https://127.0.0.1:$webport/console.html" || fail "the page did not come over https"
    [ $rc -eq 0 ] || fail "console over wss"
fi
finish
