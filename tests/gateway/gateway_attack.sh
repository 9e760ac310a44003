#!/bin/sh
# Hostile clients while a legitimate one watches (attack.py): half handshakes, clients that
# stop reading or stop mid-message, 1,000 silent sockets, slow HTTP heads, challenges
# answered together, guesses from rotating addresses, brute force on the web log-in. The
# watcher's frames must keep coming and a new client must get its first frame.
# Usage: gateway_attack.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] || skip "corvane-gateway not built"
python3 -c "import cryptography" 2>/dev/null || skip "python3-cryptography is not installed"
# 1,000 sockets of the attacker and the gateway's own on one machine.
[ "$(ulimit -n)" -ge 2200 ] || ulimit -n 4096 2>/dev/null || skip "cannot open enough descriptors"
start_bmc --encoding hermon --size 320x200 --animate frame
start_gw
timeout 120 python3 "$(dirname "$0")/attack.py" "$gwport" "$webport" secret1; rc=$?
[ $rc -eq 0 ] || fail "an attack took the legitimate client's frames or got too many guesses"
grep -q "failed authentication" "$tmp/gw.err" || fail "failed log-ins are not logged"
kill -0 "$gwpid" 2>/dev/null || fail "the gateway died under attack: $(tail -5 "$tmp/gw.err")"
finish
