#!/bin/sh
# The console tools at a terminal, as a person types: the password asked on the controlling
# terminal whatever standard output is, without echo; Ctrl+C and Ctrl+D at the prompt leave
# the terminal as it was; no terminal at all is a clear error; the power confirmation; one
# prompt for many BMCs; record's progress line and its Ctrl+C message.
# Usage: tools_terminal.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
here=$(cd "$(dirname "$0")" && pwd)
need_built "$build/bmcsim" "$build/corvane.jar" "$build/libcorvaneconsole.so"
need_programs java python3 setsid

pw="pw-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
export BMCSIM_PASSWORD="$pw"
start_sim "$tmp/log" --user operator --boot-step-ms 0 --animate clock
unset BMCSIM_PASSWORD CORVANE_PASSWORD CORVANE_USER
export XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$XDG_CONFIG_HOME/corvane"
printf 'Host left right\n    HostName 127.0.0.1\n    Port %s\n    User operator\n' "$port" >"$XDG_CONFIG_HOME/corvane/hosts"
chmod 600 "$XDG_CONFIG_HOME/corvane/hosts"
printf 'left\nright\n' >"$tmp/list"

# No controlling terminal at all (a new session, standard input not a terminal): the clear error.
setsid -w java -Djava.awt.headless=true -Dcorvane.library="$build/libcorvaneconsole.so" -jar "$build/corvane.jar" \
    login --host 127.0.0.1 --port "$port" --user operator </dev/null >"$tmp/out" 2>"$tmp/err"; rc=$?
[ $rc -eq 1 ] && grep -q "no password: no terminal to ask on" "$tmp/err" \
    && pass "no terminal: the clear error, exit 1" || fail "no terminal: rc=$rc $(cat "$tmp/err")"

PW="$pw" PORT="$port" BUILD="$build" TMPD="$tmp" SIMLOG="$tmp/log" PYTHONPATH="$here/lib" python3 - <<'EOF'
import os, re, sys, time
from ttyseat import Seat

pw, port, build, tmp = os.environ["PW"], os.environ["PORT"], os.environ["BUILD"], os.environ["TMPD"]
corvane = ["java", "-Djava.awt.headless=true", "-Dcorvane.library=" + build + "/libcorvaneconsole.so",
           "-jar", build + "/corvane.jar"]
conn = ["--host", "127.0.0.1", "--port", port, "--user", "operator"]
out = os.path.join(tmp, "stdout")
fails = 0

def check(ok, what, seat=None):
    global fails
    if ok:
        print("ok: " + what)
    else:
        fails += 1
        shown = seat.shown.decode("utf-8", "replace")[-600:] if seat else ""
        print("FAIL: " + what + (" | terminal: " + repr(shown) if seat else ""))

def sim_log():
    return open(os.environ["SIMLOG"], errors="replace").read()

# case: what is typed at the prompt, the exit status, a pattern of the terminal or stdout
cases = [
    ("right password, stdout to a file", pw + "\r", 0, r"logged in to 127\.0\.0\.1:" + port),
    ("wrong password", "not-" + pw + "\r", 2, r"login refused"),
    ("Ctrl+C at the prompt", pw[:3] + "\x03", 130, None),
    ("Ctrl+D at the prompt", "\x04", 1, r"cancelled"),
]
for name, typed, want, pattern in cases:
    seat = Seat(corvane + ["login"] + conn, stdout=out)
    asked = seat.expect(rb"Password for operator@127\.0\.0\.1: ")
    check(asked is not None, name + ": asked on the terminal", seat)
    if asked is None:
        seat.wait(5)
        continue
    check(not seat.echo(), name + ": echo off at the prompt", seat)
    seat.type(typed)
    st = seat.wait(60)
    shown = seat.shown.decode("utf-8", "replace")
    text = shown + open(out, errors="replace").read()
    check(st == want, "%s: exit %s (want %s)" % (name, st, want), seat)
    check(pw[:3] not in shown, name + ": nothing typed is shown", seat)
    if pattern:
        check(re.search(pattern, text) is not None, name + ": " + pattern, seat)
    check(seat.echo(), name + ": echo back on afterwards", seat)
    seat.close()

# The power confirmation asks at the terminal too, with echo; no is no.
resets = sim_log().count("power reset")
seat = Seat(corvane + ["power", "reset"] + conn, stdout=out)
check(seat.expect(rb"Really power reset the server at 127\.0\.0\.1\? \[y/N\] ") is not None, "power reset asks", seat)
seat.type("n\r")
st = seat.wait(30)
check(st == 1 and b"cancelled" in seat.shown and sim_log().count("power reset") == resets,
      "power reset: no is cancelled, nothing sent (exit %s)" % st, seat)
seat.close()

# An image is never written to a terminal.
seat = Seat(corvane + ["screenshot", "-"] + conn)
st = seat.wait(30)
check(st == 1 and b"standard output is a terminal" in seat.shown and b"PNG" not in seat.shown,
      "screenshot - at a terminal is refused (exit %s)" % st, seat)
seat.close()

# Many BMCs: one prompt for all of them.
seat = Seat(corvane + ["power", "status", "--hosts", tmp + "/list"], stdout=out)
check(seat.expect(rb"Password for the BMCs: ") is not None, "--hosts asks once", seat)
seat.type(pw + "\r")
st = seat.wait(90)
res = open(out, errors="replace").read()
check(st == 0 and len(re.findall(r"(?m)^(left|right) +ok: power: on", res)) == 2 and seat.shown.count(b"Password") == 1,
      "--hosts: both BMCs with the one password (exit %s): %r" % (st, res), seat)
seat.close()

# record (its host as the first argument): the progress line redrawn in place, the Ctrl+C
# message on a line of its own.
os.environ["CORVANE_PASSWORD"] = pw
seat = Seat(corvane + ["record", "127.0.0.1:" + port, "30", tmp + "/r.rec", "--user", "operator"], stdout=out)
check(seat.expect(rb"recording [0-9]+ s of 30 s, [0-9]+ frames", 60) is not None, "record shows its progress", seat)
time.sleep(1.5)
seat.type("\x03")
st = seat.wait(30)
lines = seat.screen_lines()
said = [l for l in lines if "recording interrupted" in l]
check(st == 130, "record Ctrl+C: exit %s (want 130)" % st, seat)
check(len(said) == 1 and said[0].startswith("corvane: recording interrupted; "),
      "record Ctrl+C: the message on its own line: %r" % said, seat)
check(not any("recording " in l and "left" in l for l in lines),
      "record Ctrl+C: no progress line left on the screen: %r" % lines, seat)
seat.close()
sys.exit(1 if fails else 0)
EOF
[ $? -eq 0 ] || fail "terminal cases (above)"
[ $fails -eq 0 ] && echo "all terminal checks passed"
exit $fails
