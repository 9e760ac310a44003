#!/bin/bash
# Logging in from the tools: password sources that are pipes and FIFOs (read whole up to the
# first newline, a FIFO nobody writes to given up at --timeout, the tool stoppable meanwhile),
# the owner-only rule, and the BMC's own text when it refuses the login or the connection.
# Usage: tools_login.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
need_built "$build/bmcsim" "$build/corvane.jar" "$build/libcorvaneconsole.so"
need_programs java mkfifo
unset CORVANE_PASSWORD CORVANE_USER
corvane() { timeout -s KILL 60 java -Djava.awt.headless=true -Dcorvane.library="$build/libcorvaneconsole.so" -jar "$build/corvane.jar" "$@"; }
# expect NAME RC PATTERN ARGS...: the tool exits RC and its output matches PATTERN.
expect() {
    name=$1 want=$2 pattern=$3; shift 3
    corvane "$@" >"$tmp/out" 2>&1 </dev/null; rc=$?
    if [ $rc -eq "$want" ] && grep -Eq -- "$pattern" "$tmp/out"; then
        pass "$name"
    else
        fail "$name: rc=$rc (want $want): $(head -c 400 "$tmp/out")"
    fi
}

# Only the whole first line of a pipe logs in (not its first byte, all a pipe's size promises).
pw="s3cret-$$"
BMCSIM_PASSWORD=$pw start_sim "$tmp/log" --user operator --boot-step-ms 0 --animate none
conn="--host 127.0.0.1 --port $port --user operator --timeout 3"
expect "password from a pipe, whole line" 0 "logged in" login $conn --password-file <(printf '%s\nsecond line\n' "$pw")
expect "password from a pipe without newline" 0 "logged in" login $conn --password-file <(printf '%s' "$pw")
expect "an empty pipe" 1 "is empty" login $conn --password-file <(true)

mkfifo -m 600 "$tmp/fifo"
t0=$(date +%s)
expect "FIFO with no writer: time-out" 4 "no password from .*fifo within 3 s" login $conn --password-file "$tmp/fifo"
took=$(( $(date +%s) - t0 ))
[ $took -le 6 ] && pass "FIFO with no writer gives up in $took s" || fail "FIFO with no writer took $took s"
(sleep 1; printf '%s\n' "$pw" >"$tmp/fifo") &
writer=$!
expect "FIFO with a late writer" 0 "logged in" login $conn --password-file "$tmp/fifo"
wait $writer
mkfifo -m 644 "$tmp/fifo-open"
expect "FIFO others can read is refused" 1 "readable by other users" login $conn --password-file "$tmp/fifo-open"

# Waiting on a FIFO, the tool still ends on SIGTERM and SIGINT (which a background job of a
# script inherits ignored: put back).
for sig in TERM INT; do
    env --default-signal=INT java -Djava.awt.headless=true -Dcorvane.library="$build/libcorvaneconsole.so" \
        -jar "$build/corvane.jar" login --host 127.0.0.1 --port "$port" --user operator --timeout 60 --password-file "$tmp/fifo" \
        >"$tmp/out" 2>&1 </dev/null &
    p=$!
    sleep 1.5
    kill -s $sig $p
    if ! wait_gone $p 5; then
        fail "SIG$sig while waiting on a FIFO: still running"
        kill -9 $p
    else
        pass "SIG$sig while waiting on a FIFO ends the tool"
    fi
    wait $p 2>/dev/null
done
kill "$simpid"; wait "$simpid" 2>/dev/null

# The BMC's own text is shown with the exit code, as it sent it (controls made visible).
printf '%s\n' "$pw" >"$tmp/pw"; chmod 600 "$tmp/pw"
refused() {  # NAME RC PATTERN SIMULATOR-ARGS...
    name=$1 rc=$2 pattern=$3; shift 3
    BMCSIM_PASSWORD=$pw start_sim "$tmp/log" --boot-step-ms 0 --animate none "$@"
    expect "$name" "$rc" "$pattern" login --host 127.0.0.1 --port "$port" --user operator --password-file "$tmp/pw"
    kill "$simpid"; wait "$simpid" 2>/dev/null
}
refused "login refused with the BMC's text" 2 \
    "login refused for user 'operator' on 127.0.0.1:[0-9]+: the BMC says \"Account locked\"\$" \
    --user nobody --refusal-text "Account locked"
refused "a text with control characters" 2 'the BMC says "locked\?\?for 5 min"$' \
    --user nobody --refusal-text "$(printf 'locked\033\tfor 5 min')"
refused "refused without a text" 2 "login refused for user 'operator' on 127.0.0.1:[0-9]+ \(wrong user name or password\)\$" \
    --user nobody --refusal-text ""
refused "no security types, with the text" 3 \
    'refused the connection before login: the BMC says "No security types configured"$' --user operator --security none
[ $fails -eq 0 ] && echo "all login checks passed"
exit $fails
