#!/bin/sh
# The console tools as an operator meets them: arguments refused before any connection, clean
# standard output, honest failure reports with their exit codes, a busy console, key
# combinations and keyboard layouts, private output files, and export of empty, cut and
# damaged recordings.
# Usage: tools_cli.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
here=$(cd "$(dirname "$0")" && pwd)
sim=$build/bmcsim
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
need_built "$sim" "$jar" "$lib"
need_programs java python3
fakepid=""
# Our own clean-up: a hung child must not hold the test in the prologue's wait.
cleanup_tools() {
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null
    [ -n "$fakepid" ] && kill "$fakepid" 2>/dev/null
    for p in $pids; do kill "$p" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup_tools EXIT

export BMCSIM_PASSWORD="pw-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
export CORVANE_PASSWORD="$BMCSIM_PASSWORD"
user=operator
corvane() { java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" "$@"; }

start() { start_sim "$tmp/log" --user "$user" --boot-step-ms 0 "$@"; }
stop() { stop_sim; }
fake() {
    : >"$tmp/fakeport"  # emptied here: the background job's own truncation may come after the read
    python3 "$here/fakebmc.py" "$1" >"$tmp/fakeport" &
    fakepid=$!
    wait_line "$tmp/fakeport" "^[0-9]" 5 "$fakepid" || { echo "fake service did not start"; exit 1; }
    port=$(cat "$tmp/fakeport")
}
unfake() { kill "$fakepid" 2>/dev/null; wait "$fakepid" 2>/dev/null; fakepid=""; }
# Once a tool has ended, the simulator's log may still be behind: it has N connections' "closed"
# lines, the last one after every key of that connection.
closed_after() { wait_count "$tmp/log" "conn=[0-9]* closed" "$1" 5; }
mode() { stat -c %a "$1"; }
# expect NAME RC PATTERN ARGS...: the tool exits RC and its standard error matches PATTERN.
expect() {
    name=$1 want=$2 pattern=$3; shift 3
    corvane "$@" >"$tmp/out" 2>"$tmp/err" </dev/null; rc=$?
    if [ $rc -eq "$want" ] && grep -Eq -- "$pattern" "$tmp/err" "$tmp/out"; then
        pass "$name"
    else
        fail "$name: rc=$rc (want $want), out: $(head -c 300 "$tmp/out") err: $(head -c 300 "$tmp/err")"
    fi
}

# ---- checked before any connection: a closed port would answer 3 -------------------------
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
conn="--host 127.0.0.1 --port $port --user $user"
printf 'x\n' >"$tmp/pw-open"; chmod 622 "$tmp/pw-open"
printf 'x\n' >"$tmp/pw-read"; chmod 644 "$tmp/pw-read"
while IFS='|' read -r name rc pattern args; do
    [ -z "$name" ] && continue
    eval "expect \"\$name\" \"\$rc\" \"\$pattern\" $args"
done <<EOF
record -5 refused|1|SECONDS must be a positive|record -5 $tmp/r.rec $conn
record 0 refused|1|SECONDS must be a positive|record 0 $tmp/r.rec $conn
record NaN refused|1|SECONDS must be a positive|record NaN $tmp/r.rec $conn
screenshot into a missing folder|1|cannot write .*does not exist|screenshot $tmp/no/such/x.png $conn
screenshot as .gif refused|1|image format follows the extension|screenshot $tmp/x.gif $conn
record into a missing folder|1|cannot write .*does not exist|record 5 $tmp/no/such/r.rec $conn
unknown option named|1|unknown option --bogus|login --bogus $conn
password file missing|1|password file .*no such file|login $conn --password-file $tmp/nope
world-writable password file|1|writable by other users|login $conn --password-file $tmp/pw-open
world-readable password file|1|readable by other users|login $conn --password-file $tmp/pw-read
undeliverable characters|1|no key for .*U\+00E9.*U\+20AC|type 'héllo €' $conn
unknown layout|1|no layout 'xx'|type --layout xx abc $conn
unknown key lists the names|1|unknown key 'bogus' in 'ctrl\+bogus'; keys are named ctrl, .*f1\.\.f24, .*sysrq|keys ctrl+bogus $conn
trailing plus|1|ends with '\+'|keys ctrl+ $conn
version|0|corvane [0-9]+\.[0-9]+|--version
help of one command|0|--frames=N|help screenshot
help flag of one command|0|--delay=MS|type --help
long names of the tools|0|--frames=N|headless screenshot --help
shell completion|0|complete .*corvane|generate-completion
EOF
# export works offline: its help shows no connection options, which old scripts may still pass.
corvane export --help >"$tmp/out" 2>&1
grep -q -- "--verbose" "$tmp/out" && ! grep -Eq -- "--(host|port|user|password-file|password-env|timeout)\b" "$tmp/out" \
    && pass "export --help without connection options" || fail "export --help: $(cat "$tmp/out")"
expect "export still takes the connection options of old scripts" 1 "cannot read $tmp/none.rec: no such file" \
    export "$tmp/none.rec" "$tmp/frames" --host h --port 1 --user u --timeout 5
corvane type --layout xx abc $conn >"$tmp/out" 2>&1
[ "$(wc -l <"$tmp/out")" -eq 1 ] && pass "a bad --layout is one line" || fail "bad --layout: $(cat "$tmp/out")"
for f in "$tmp/r.rec" "$tmp/x.gif"; do [ -e "$f" ] && fail "$f was created by a refused command"; done

# Standard output carries only results; the library's lines go to standard error with --verbose.
corvane screenshot "$tmp/x.png" $conn >"$tmp/out" 2>"$tmp/err"; rc=$?
[ $rc -eq 3 ] && [ ! -s "$tmp/out" ] && pass "closed port: nothing on standard output" \
    || fail "closed port: rc=$rc stdout: $(cat "$tmp/out")"
corvane screenshot "$tmp/x.png" $conn --verbose >"$tmp/out" 2>"$tmp/err"
[ ! -s "$tmp/out" ] && grep -q "connect failed" "$tmp/err" && pass "--verbose: library lines on standard error" \
    || fail "--verbose: stdout: $(cat "$tmp/out") stderr: $(cat "$tmp/err")"

# ---- honest failure reports, each within its time ----------------------------------------
while IFS='|' read -r mode rc pattern limit; do
    fake "$mode"
    t0=$(date +%s)
    expect "$mode service" "$rc" "$pattern" screenshot "$tmp/f.png" --host 127.0.0.1 --port "$port" --user "$user" --timeout 3
    took=$(( $(date +%s) - t0 ))
    [ "$took" -le "$limit" ] || fail "$mode service took $took s (at most $limit)"
    [ -e "$tmp/f.png" ] && fail "$mode service: a screenshot was written"
    unfake
done <<EOF
ssh|3|is not a BMC console service|2
silent|4|no answer during login within 3 s|6
close-login|5|the BMC closed the connection during login|3
dribble|4|no answer during login within 3 s|6
EOF

# ---- a console another session holds ----------------------------------------------------
start --single-session --animate none
corvane record 8 "$tmp/first.rec" --host 127.0.0.1 --port "$port" --user "$user" >/dev/null 2>&1 &
first=$!
# The first session holds the console once it asks for frames.
wait_line "$tmp/log" "conn=1 update-request" 30 || fail "the first session did not start: $(cat "$tmp/log")"
expect "busy console" 7 "console in use by another session" screenshot "$tmp/busy.png" --host 127.0.0.1 --port "$port" --user "$user"
[ -e "$tmp/busy.png" ] && fail "busy console: a 1x1 screenshot was written"
kill "$first" 2>/dev/null; wait "$first" 2>/dev/null
stop

# ---- a numeric IPv6 address reaches the library as it is ----------------------------------
start --listen ::1 --animate none
expect "IPv6 address" 0 "logged in to \[::1\]:$port as $user" login --host ::1 --port "$port" --user "$user"
stop

# ---- keys and layouts: the simulator logs the usages it receives -------------------------
start --animate none
c="--host 127.0.0.1 --port $port --user $user --delay 0"
# layout|text|usages that must arrive pressed, in this order
while IFS='|' read -r layout text usages; do
    : >"$tmp/log.keys"
    before=$(wc -l <"$tmp/log")
    sessions=$(grep -c "conn=[0-9]* closed" "$tmp/log")
    corvane type --layout "$layout" $c -- "$text" >"$tmp/out" 2>&1 || { fail "type --layout $layout: $(cat "$tmp/out")"; continue; }
    closed_after $((sessions + 1)) || fail "type --layout $layout: its session did not end in the log"
    got=$(tail -n +"$((before + 1))" "$tmp/log" | sed -n 's/.*key down=1 key=0x000000\([0-9a-f][0-9a-f]\).*/\1/p' | tr '\n' ' ')
    [ "$got" = "$usages " ] && pass "type --layout $layout '$text' -> $usages" || fail "type --layout $layout '$text': got '$got', want '$usages'"
done <<EOF
us|yz@|1c 1d e1 1f
de|yz@|1d 1c e6 14
fr|aq1|14 04 e1 1e
uk|£"|e1 20 e1 1f
fr|ê|2f 08
de|é|2e 08
EOF
before=$(wc -l <"$tmp/log")
sessions=$(grep -c "conn=[0-9]* closed" "$tmp/log")
corvane keys 'ctrl++' --host 127.0.0.1 --port "$port" --user "$user" >"$tmp/out" 2>&1
closed_after $((sessions + 1)) || fail "keys ctrl++: its session did not end in the log"
got=$(tail -n +"$((before + 1))" "$tmp/log" | sed -n 's/.*key down=1 key=0x000000\([0-9a-f][0-9a-f]\).*/\1/p' | tr '\n' ' ')
[ "$got" = "e0 e1 2e " ] && pass "keys ctrl++ sends Control, Shift and the = key" || fail "keys ctrl++: got '$got'"
# The names the viewer's Keys menu sends (Alt+SysRq is Alt and Print), and keys --delay.
before=$(wc -l <"$tmp/log")
t0=$(date +%s%N)
corvane keys alt+sysrq+b --delay 1500 --host 127.0.0.1 --port "$port" --user "$user" >"$tmp/out" 2>&1
took=$(( ($(date +%s%N) - t0) / 1000000 ))
sleep 0.5
got=$(tail -n +"$((before + 1))" "$tmp/log" | sed -n 's/.*key down=\([01]\) key=0x000000\([0-9a-f][0-9a-f]\).*/\1:\2/p' | tr '\n' ' ')
[ "$got" = "1:e2 1:46 1:05 0:05 0:46 0:e2 " ] && pass "keys alt+sysrq+b: Alt, Print, b, released in reverse" \
    || fail "keys alt+sysrq+b: got '$got' $(cat "$tmp/out")"
[ "$took" -ge 9000 ] && pass "keys --delay 1500 pauses after each of 6 events (${took} ms)" || fail "keys --delay 1500 took only $took ms"
echo "stdin text" | corvane type $c >"$tmp/out" 2>&1 && grep -q "typed 11 characters" "$tmp/out" \
    && pass "type reads standard input (its newline is Enter)" || fail "type from stdin: $(cat "$tmp/out")"

# ---- output files: private, format by extension, any path length -------------------------
corvane screenshot "$tmp/shot.jpg" --host 127.0.0.1 --port "$port" --user "$user" >"$tmp/out" 2>&1
[ "$(od -An -N2 -tx1 "$tmp/shot.jpg" | tr -d ' ')" = "ffd8" ] && [ "$(mode "$tmp/shot.jpg")" = 600 ] \
    && pass "screenshot .jpg is JPEG, mode 600" || fail "jpeg screenshot: $(cat "$tmp/out") $(mode "$tmp/shot.jpg" 2>&1)"
corvane screenshot - --host 127.0.0.1 --port "$port" --user "$user" >"$tmp/std.png" 2>"$tmp/err"; rc=$?
[ $rc -eq 0 ] && [ "$(od -An -N8 -tx1 "$tmp/std.png" | tr -d ' ')" = 89504e470d0a1a0a ] && grep -q "saved .* to standard output" "$tmp/err" \
    && python3 -c "import sys, zlib; d = open(sys.argv[1], 'rb').read(); assert d.endswith(b'IEND\xaeB\x60\x82')" "$tmp/std.png" \
    && pass "screenshot - writes one whole PNG to standard output" || fail "screenshot -: rc=$rc $(cat "$tmp/err")"
long="$tmp/a-folder-name-that-makes-the-path-longer-than-the-library-takes/and-deeper"
mkdir -p "$long"
corvane record 1 "$long/session.rec" --host 127.0.0.1 --port "$port" --user "$user" >"$tmp/out" 2>&1; rc=$?
[ $rc -eq 0 ] && [ -s "$long/session.rec" ] && [ "$(mode "$long/session.rec")" = 600 ] \
    && pass "record into a ${#long}-byte path, mode 600" || fail "long record path: rc=$rc $(cat "$tmp/out")"
stop

# ---- export: offline, honest about empty, cut and damaged recordings ---------------------
rec="$long/session.rec"
: >"$tmp/empty.rec"
head -c 5 "$rec" >"$tmp/five.rec"
size=$(stat -c %s "$rec")
head -c $((size - 7)) "$rec" >"$tmp/cut.rec"
{ cat "$rec"; printf '\007garbage'; } >"$tmp/damaged.rec"
while IFS='|' read -r what file code pattern; do
    rm -rf "$tmp/frames"
    expect "export of $what" "$code" "$pattern" export "$file" "$tmp/frames"
    if [ "$code" -eq 1 ]; then
        [ -e "$tmp/frames" ] && fail "export of $what created the folder"
    else
        n=$(ls "$tmp/frames" 2>/dev/null | wc -l)
        [ "$n" -ge 1 ] || fail "export of $what wrote no frame"
        m=$(stat -c %a "$tmp/frames/frame-00001.png" 2>/dev/null)
        [ "$m" = 600 ] || fail "export of $what: frame mode $m"
    fi
done <<EOF
a whole recording|$rec|0|exported [0-9]+ frames
an empty file|$tmp/empty.rec|1|holds no record
a 5-byte file|$tmp/five.rec|1|damaged from the start: .*offset 0
a cut recording|$tmp/cut.rec|8|damaged after frame [0-9]+: record at offset [0-9]+: payload cut short
a damaged recording|$tmp/damaged.rec|8|damaged after frame [0-9]+: record at offset $size: message type 7
a missing file|$tmp/none.rec|1|no such file
EOF

# The demo keeps the simulator's log when asked. Only while its window is open does it say how
# a second tool reaches the simulator (the headless modes end, and the simulator with them),
# and without a display its screenshot goes into the build folder, not the current one.
root=$(cd "$here/../.." && pwd)
CORVANE_DEMO_LOG="$tmp/demo.log" "$root/scripts/demo.sh" "$build" login >"$tmp/out" 2>&1; rc=$?
[ $rc -eq 0 ] && grep -q "conn=1" "$tmp/demo.log" && ! grep -q "second tool" "$tmp/out" \
    && pass "demo login keeps its simulator log, names no way in to a simulator that is gone" || fail "demo: rc=$rc $(cat "$tmp/out")"
mkdir "$tmp/cwd"
rm -f "$build/console-screenshot.png"
(cd "$tmp/cwd" && env -u DISPLAY "$root/scripts/demo.sh" "$build") >"$tmp/out" 2>&1; rc=$?
[ $rc -eq 0 ] && [ -s "$build/console-screenshot.png" ] && [ -z "$(ls "$tmp/cwd")" ] && ! grep -q "second tool" "$tmp/out" \
    && grep -q "screen is in $build/console-screenshot.png" "$tmp/out" \
    && pass "demo without a display: the screenshot under the build folder" || fail "demo headless: rc=$rc $(cat "$tmp/out") cwd: $(ls "$tmp/cwd")"
rm -f "$build/console-screenshot.png"
if command -v Xvfb >/dev/null 2>&1 && command -v setsid >/dev/null 2>&1; then
    start_xvfb
    # A session of its own (its id written first), so that the window goes with the demo.
    : >"$tmp/demo.pgid"
    setsid sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$tmp/demo.pgid" "$root/scripts/demo.sh" "$build" viewer >"$tmp/out" 2>&1 &
    demo=$!
    wait_until 10 test -s "$tmp/demo.pgid"
    group=$(cat "$tmp/demo.pgid")
    if wait_line "$tmp/out" "demo:   .* login --host 127.0.0.1" 60; then
        way=$(sed -n 's/^demo:   //p' "$tmp/out")
        # shellcheck disable=SC2086
        $way >"$tmp/second" 2>&1 && grep -q "logged in" "$tmp/second" && pass "demo viewer: the second tool's command works" \
            || fail "demo viewer: '$way': $(cat "$tmp/second")"
    else
        fail "demo viewer: no way in printed: $(cat "$tmp/out")"
    fi
    [ -n "$group" ] && kill -- -"$group" 2>/dev/null
    wait "$demo" 2>/dev/null
fi

[ $fails -eq 0 ] && echo "all tool checks passed"
exit $fails
