#!/bin/sh
# `power status` over slow and unreliable links (a relay of our own on loopback: delay each
# way, jitter, losses as retransmission stalls): the state printed is the one the BMC sent,
# however late it comes; no answer within --timeout is exit 4 with no state printed.
# Usage: tools_power_link.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
here=$(cd "$(dirname "$0")" && pwd)
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
need_built "$build/bmcsim" "$jar" "$lib"
need_programs java python3

export BMCSIM_PASSWORD="pw-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
export CORVANE_PASSWORD="$BMCSIM_PASSWORD"
corvane() { timeout 120 java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" "$@"; }

# relay ARGS...: the slow link in front of the simulator; sets lport and relaypid.
relay() {
    start_listening "$tmp/relay.log" python3 "$here/slowlink.py" "$port" "$@"
    relaypid=$listen_pid
    lport=$listen_port
    track "$relaypid"
}

# Table: power state at the simulator | delay ms each way | runs | more of the link
# Powered off is the default the tool used to print, so "on" is what shows the fault.
while read -r state delay runs opts; do
    [ -z "$state" ] && continue
    flag=""; [ "$state" = off ] && flag=--power-off
    start_sim "$tmp/sim.log" --user admin --boot-step-ms 0 --encoding hermon --animate clock $flag
    relay "$delay" $opts
    good=0
    for i in $(seq "$runs"); do
        corvane power status --host 127.0.0.1 --port "$lport" --user admin >"$tmp/out" 2>"$tmp/err"; rc=$?
        if [ $rc -eq 0 ] && [ "$(cat "$tmp/out")" = "power: $state" ]; then
            good=$((good + 1))
        else
            fail "power $state over $delay ms $opts, run $i: rc=$rc, printed '$(cat "$tmp/out")' $(tail -n 2 "$tmp/err")"
        fi
    done
    [ $good -eq "$runs" ] && pass "power $state over $delay ms each way $opts: $good of $runs runs printed the BMC's state"
    kill "$relaypid" 2>/dev/null
    wait "$relaypid" 2>/dev/null
    stop_sim
done <<'EOF'
on  800 1 --random-state=1
off 800 1 --random-state=2
on  400 2 --jitter=400 --loss=10 --stall=1000 --random-state=3
EOF

# The answer never comes: the relay freezes once the request has reached the BMC, before its
# answer can pass. Exit 4 after --timeout, nothing on standard output.
start_sim "$tmp/sim.log" --user admin --boot-step-ms 0 --encoding hermon --animate clock
relay 300
( corvane power status --host 127.0.0.1 --port "$lport" --user admin --timeout 6 >"$tmp/out" 2>"$tmp/err"; echo $? >"$tmp/rc" ) &
tool=$!
if wait_line "$tmp/sim.log" "mouse-info-request" 60; then
    kill -STOP "$relaypid"
    t0=$(date +%s)
    wait "$tool"
    took=$(( $(date +%s) - t0 ))
    rc=$(cat "$tmp/rc")
    [ "$rc" = 4 ] && [ ! -s "$tmp/out" ] && grep -q "no power status from .* within 6 s" "$tmp/err" && [ $took -le 10 ] \
        && pass "no answer: exit 4 after $took s, no state printed" \
        || fail "no answer: rc=$rc after $took s, printed '$(cat "$tmp/out")': $(tail -n 2 "$tmp/err")"
    kill -CONT "$relaypid"
else
    fail "the request never reached the simulator: $(tail -n 3 "$tmp/err")"
    kill "$tool" 2>/dev/null
fi

[ $fails -eq 0 ] && echo "all power status link checks passed"
exit $fails
