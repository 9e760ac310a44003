#!/bin/sh
# --via USER@JUMPHOST: the tools reach the BMC through the system's ssh, here a stand-in on
# PATH that checks nothing itself but logs its arguments and relays the forward it was asked
# for. The session must go through the relay, and ssh must be gone when the tool ends.
# Usage: tools_via.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
here=$(cd "$(dirname "$0")" && pwd)
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
need_built "$build/bmcsim" "$jar" "$lib"
need_programs java python3

export BMCSIM_PASSWORD="pw-$$"
export CORVANE_PASSWORD="$BMCSIM_PASSWORD"
mkdir -p "$tmp/bin"
printf '#!/bin/sh\nexec python3 %s "$@"\n' "$here/fakessh.py" >"$tmp/bin/ssh"
chmod +x "$tmp/bin/ssh"
export FAKESSH_LOG="$tmp/ssh.log"
start_sim "$tmp/sim.log" --user operator --boot-step-ms 0 --size 640x480

# via_run NAME MODE RC PATTERN ARGS...: the tool through the stand-in, its exit and messages.
via_run() {
    name=$1 mode=$2 want=$3 pattern=$4; shift 4
    : >"$FAKESSH_LOG"
    FAKESSH_MODE=$mode PATH="$tmp/bin:$PATH" timeout 60 java -Djava.awt.headless=true -Dcorvane.library="$lib" \
        -jar "$jar" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null; rc=$?
    if [ "$rc" -eq "$want" ] && grep -Eq -- "$pattern" "$tmp/out" "$tmp/err"; then
        pass "$name"
    else
        fail "$name: exit $rc (want $want); $(cat "$tmp/out" "$tmp/err" | head -5)"
    fi
    sshpid=$(sed -n 's/^pid //p' "$FAKESSH_LOG")
    if [ -n "$sshpid" ] && kill -0 "$sshpid" 2>/dev/null; then
        fail "$name: ssh (pid $sshpid) outlived the tool"
        kill "$sshpid"
    fi
}

conn="--host localhost --port $port --user operator"
via_run "screenshot through the tunnel" relay 0 . screenshot --via admin@jump $conn "$tmp/shot.png"
args=$(sed -n 's/^args //p' "$FAKESSH_LOG")
lport=$(echo "$args" | sed -n "s/.*-L 127\.0\.0\.1:\([0-9]*\):localhost:$port .*/\1/p")
[ -n "$lport" ] && [ "$lport" != "$port" ] || fail "no loopback forward to localhost:$port in: $args"
for want in "-N" "-o ExitOnForwardFailure=yes" "-- admin@jump"; do
    case " $args " in *" $want "*) ;; *) fail "ssh was not given '$want': $args" ;; esac
done
grep -q "^accepted" "$FAKESSH_LOG" && [ "$(sed -n 's/^relayed //p' "$FAKESSH_LOG" | sort -n | tail -1)" -gt 10000 ] ||
    fail "the session did not go through the tunnel: $(cat "$FAKESSH_LOG")"
[ "$(grep -c '^accepted' "$FAKESSH_LOG")" -eq 1 ] || fail "more than the session's own connection went through"
grep -q "^closed" "$FAKESSH_LOG" || fail "the tunnel was not closed when the screenshot ended"
[ -s "$tmp/shot.png" ] || fail "no screenshot"

via_run "power status through the tunnel" relay 0 "^power: on" power status --via admin@jump $conn
via_run "ssh refuses: its message and exit 3" deny 3 "Permission denied.*|ssh to admin@jump ended \(status 255\)" \
    login --via admin@jump $conn
grep -q "Permission denied" "$tmp/err" && grep -q "ssh to admin@jump ended (status 255) before its tunnel" "$tmp/err" ||
    fail "refused ssh: $(cat "$tmp/err")"
via_run "--via that ssh would take as an option" relay 1 "--via wants USER@JUMPHOST" login --via -oProxyCommand=x $conn
[ -s "$FAKESSH_LOG" ] && fail "ssh was run for a bad --via"
# Many BMCs: each child process has its own tunnel.
printf 'localhost\n127.0.0.1\n' >"$tmp/hosts"
via_run "fleet through tunnels" relay 0 . power status --via admin@jump --hosts "$tmp/hosts" --port "$port" --user operator
[ "$(grep -c '^args .* -- admin@jump$' "$FAKESSH_LOG")" -eq 2 ] && [ "$(grep -c '^accepted' "$FAKESSH_LOG")" -eq 2 ] ||
    fail "not one tunnel per BMC: $(cat "$FAKESSH_LOG")"
for p in $(sed -n 's/^pid //p' "$FAKESSH_LOG"); do kill -0 "$p" 2>/dev/null && fail "a fleet child's ssh $p outlived it"; done

# The viewer: its session through the tunnel, ssh ended with the process.
if command -v Xvfb >/dev/null && start_xvfb 2>/dev/null; then
    : >"$FAKESSH_LOG"
    before=$(wc -l <"$tmp/sim.log")
    PATH="$tmp/bin:$PATH" java -Dcorvane.library="$lib" -jar "$jar" viewer --via admin@jump $conn \
        >"$tmp/viewer.out" 2>&1 </dev/null &
    vpid=$!
    track "$vpid"
    for _ in $(seq 400); do tail -n +"$((before + 1))" "$tmp/sim.log" | grep -q "login ok" && break; sleep 0.05; done
    if tail -n +"$((before + 1))" "$tmp/sim.log" | grep -q "login ok" && wait_line "$FAKESSH_LOG" "^accepted" 5; then
        pass "viewer through the tunnel"
    else
        fail "viewer through the tunnel: $(cat "$tmp/viewer.out" "$FAKESSH_LOG")"
    fi
    sshpid=$(sed -n 's/^pid //p' "$FAKESSH_LOG")
    kill "$vpid"
    wait "$vpid" 2>/dev/null
    for _ in $(seq 40); do [ -n "$sshpid" ] && kill -0 "$sshpid" 2>/dev/null || break; sleep 0.05; done
    if [ -n "$sshpid" ] && kill -0 "$sshpid" 2>/dev/null; then
        fail "the viewer's ssh (pid $sshpid) outlived it"
        kill "$sshpid"
    fi
fi
[ "$fails" -eq 0 ] || exit 1
echo "all passed"
