#!/usr/bin/env python3
"""Every command line of README.md's sh blocks, run as written, with the simulator standing in
for the BMCs the README names (a profiles file maps bmc1, 10.0.0.17 and the README's own
profiles to it). A line that is not run as written (it runs for ever, needs another machine,
or builds everything) gets a bounded check, named in BOUNDED below. A line no rule knows fails:
a new kind of example needs a rule here.

Usage: readme_examples.py README BUILD_DIR SIM_PORT SIM_LOG SANDBOX   (DISPLAY for the viewer)
"""
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

readme, build, port, simlog, sandbox = sys.argv[1:6]
root = os.path.dirname(os.path.abspath(readme))
fails = 0
skipped = []  # parts the machine cannot run (no browser): the test is then skipped, not passed


def result(ok, line_no, text, why=""):
    global fails
    if ok:
        print("ok: README.md:%d: %s" % (line_no, text))
    else:
        fails += 1
        print("FAIL: README.md:%d: %s\n      %s" % (line_no, text, why.strip().replace("\n", "\n      ")[:1500]))


def strip_comment(line):
    """The line without a shell comment (a # at a word start outside quotes)."""
    quote = None
    for i, c in enumerate(line):
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1].isspace()):
            return line[:i].rstrip()
    return line.rstrip()


def examples(path):
    """(line number, command) of every command in the ```sh blocks, continuations joined."""
    out, in_sh, pending, start = [], False, "", 0
    for n, raw in enumerate(open(path, encoding="utf-8"), 1):
        s = raw.rstrip("\n")
        if s.startswith("```"):
            in_sh = not in_sh and s.strip() == "```sh"
            continue
        if not in_sh:
            continue
        s = strip_comment(s)
        if not s.strip():
            continue
        if not pending:
            start = n
        if s.endswith("\\"):
            pending += s[:-1].strip() + " "
            continue
        out.append((start, (pending + s.strip()).strip()))
        pending = ""
    return out


def sandbox_env():
    env = dict(os.environ)
    env["HOME"] = os.path.join(sandbox, "home")
    env["XDG_CONFIG_HOME"] = os.path.join(sandbox, "home", ".config")
    env["PATH"] = os.path.join(sandbox, "bin") + os.pathsep + env["PATH"]
    env["CORVANE_PASSWORD"] = "..."
    env.pop("CORVANE_USER", None)
    return env


def run(cmd, timeout=180, env=None):
    p = subprocess.run(["bash", "-c", cmd], cwd=os.path.join(sandbox, "work"), env=env or sandbox_env(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def words(cmd):
    """The command's words after leading VAR=value assignments and a leading `echo ... |`."""
    w = shlex.split(cmd.split("|", 1)[1] if cmd.startswith("echo ") and "|" in cmd else cmd)
    while w and re.match(r"^[A-Z_]+=", w[0]):
        w = w[1:]
    if w and w[0] == "source":
        w = w[1:]
    return w


def help_names_options(prog_cmd, cmd):
    """Every --option of the line is named in the program's --help."""
    code, text = run(prog_cmd + " --help")
    if code != 0:
        return False, "%s --help: exit %d\n%s" % (prog_cmd, code, text)
    missing = [o for o in re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*)", cmd)
               if not re.search(r"(?<![\w-])" + re.escape(o) + r"(?![\w-])", text)]
    return not missing, "not in %s --help: %s" % (prog_cmd, " ".join(missing))


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sim_logins():
    return open(simlog, errors="replace").read().count("login ok")


# What a corvane command prints when it did its work (on its standard output or error).
EXPECT = {
    "login": r"logged in to 127\.0\.0\.1:%s as admin" % port,
    "screenshot": r"saved [0-9]+x[0-9]+ screenshot to ",
    "record": r"recorded [0-9]+ bytes \([0-9]+ frames\)",
    "export": r"exported [0-9]+ frames",
    "power": r"power: on|power reset sent to|\"power\": \"on\"",
    "keys": r"sent [0-9]+ key combinations",
    "type": r"typed [0-9]+ characters",
    "help": r"Usage: corvane ",
    "generate-completion": r"^$",
}

# Lines checked in a bounded form, and why: (pattern of the command, kind).
BOUNDED = [
    (r"^\./(run|test)\.sh\b", "script"),            # builds everything (run.sh then opens a window)
    (r"^scripts/install\.sh\b", "script"),          # installs into /usr/local as root
    (r"^scripts/fuzz(-corpus)?\.sh\b", "script"),   # fuzzes for minutes (clang builds)
    (r"^scripts/soak\.sh\b", "script"),             # ten minutes
    (r"^bench/.*\.sh\b", "script"),                 # benchmarks: minutes, own builds
    (r"^build/\w+_bench\b", "program"),             # benchmarks (decoder_ab_bench needs two builds)
    (r"^scripts/gateway-demo\.sh\b", "until-line"),  # serves until Ctrl+C: until it prints its URL (a free port)
    (r"^scripts/team-demo\.sh\b", "team-demo"),    # serves until Ctrl+C: a person's walk through it in Chromium
    (r"\bbuild/bmcsim --port \d+.*&$", "background"),  # a simulator for the next lines: on a free port they are given
    (r"\bbuild/bmcsim --port \d+", "server"),       # serves for ever, on a fixed port: port 0, until listening
    (r"^corvane wait\b", "options"),                # waits for a boot screen (Press <DEL>) or an image of a BMC of its own
    (r"^corvane viewer\b|\bcorvane viewer\b", "window"),  # a window until closed: until it logged in
    (r"--via\b", "options"),                        # needs an ssh jump host
    (r"^corvane-gateway\b", "options"),             # serves for ever (and the line has [optional] parts)
    (r"^vncviewer\b", "client"),                    # a VNC client's window
    (r"\bcorvane script\b", "options"),             # needs the set-up scene: tests/e2e/automation_script.sh runs it
]


# Fixed ports of simulators the README starts in the background, and the free ones they got.
ports = {}
background = []


def check(line_no, cmd):
    for fixed, got in ports.items():
        cmd = re.sub(r"--port %s\b" % fixed, "--port %s" % got, cmd)
    for pattern, kind in BOUNDED:
        if re.search(pattern, cmd):
            return bounded(line_no, cmd, kind)
    if cmd.startswith("source <("):
        code, text = run(cmd + " && complete -p corvane")
        return result(code == 0 and "complete " in text, line_no, cmd, "exit %d\n%s" % (code, text))
    w = words(cmd)
    if not w:
        return result(False, line_no, cmd, "no command")
    if w[0] != "corvane" and not w[0].startswith("build/"):
        return result(False, line_no, cmd, "no rule runs this kind of line: add one to tests/e2e/readme_examples.py")
    code, text = run(cmd)
    if w[0] != "corvane":
        return result(code == 0, line_no, cmd, "exit %d\n%s" % (code, text))
    sub = w[1] if len(w) > 1 else ""
    want = EXPECT.get(sub)
    if want is None:
        return result(code == 0, line_no, cmd, "exit %d\n%s" % (code, text))
    ok = code == 0 and re.search(want, text, re.M) is not None
    why = "exit %d (want 0), output must match /%s/:\n%s" % (code, want, text)
    if ok and "--json" in w:
        try:
            doc = json.loads(text)
            ok = all(r["ok"] for r in doc["results"])
        except (ValueError, KeyError, TypeError) as e:
            ok, why = False, "not the JSON of the results (%s):\n%s" % (e, text)
    if ok and sub == "screenshot":
        out = [a for a in w if a.endswith(".png")] + [x.lstrip(">") for x in cmd.split() if x.startswith(">")]
        for f in out:
            path = os.path.join(sandbox, "work", f)
            if os.path.isfile(path) and open(path, "rb").read(8) != b"\x89PNG\r\n\x1a\n":
                ok, why = False, "%s is not a PNG" % f
    result(ok, line_no, cmd, why)


def page_answers(url):
    """Whether the URL a demo prints is the gateway's web page (it sends the browser to its console)."""
    import http.client
    import urllib.parse
    u = urllib.parse.urlsplit(url)
    try:
        c = http.client.HTTPConnection(u.hostname, u.port, timeout=10)
        c.request("GET", u.path or "/")
        r = c.getresponse()
        where = r.getheader("Location") or ""
        c.close()
    except OSError as e:
        return False, "\n%s: %s" % (url, e)
    return r.status == 302 and where.startswith("console.html"), "\n%s: %d %s" % (url, r.status, where)


def team_demo(line_no, cmd):
    """The team demo on a free port, and a person's walk through it in headless Chromium
    (tests/e2e/team_demo_walk.js): log in, two consoles, power refused, audit, recordings, log-out;
    then the power role's Power menu."""
    global skipped
    chromium = os.environ.get("CHROMIUM", "/usr/bin/chromium")
    if not shutil.which("node") or not os.access(chromium, os.X_OK):
        skipped.append("README.md:%d: node or Chromium missing" % line_no)
        return print("skipped: README.md:%d: %s (node or Chromium missing)" % (line_no, cmd))
    live = cmd + " %d" % free_port() if len(words(cmd)) == 1 else cmd
    out_path = os.path.join(sandbox, "team-demo.out")
    with open(out_path, "wb") as out:
        p = subprocess.Popen(["bash", "-c", live], cwd=os.path.join(sandbox, "work"), env=sandbox_env(),
                             stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    want = (r"open (http://127\.0\.0\.1:[0-9]+/) in a browser(?s:.*)alice .*password (\S+)(?s:.*)bob .*password (\S+)"
            r"(?s:.*)audit log: (\S+)")
    m, end = None, time.time() + 120
    while time.time() < end and p.poll() is None and m is None:
        time.sleep(0.1)
        m = re.search(want, open(out_path, errors="replace").read())
    ok, why = False, ""
    if m:
        walk = subprocess.run(["node", os.path.join(root, "tests", "e2e", "team_demo_walk.js"), m.group(1), "alice",
                               m.group(4)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=180,
                              env=dict(sandbox_env(), CONSOLE_PASSWORD=m.group(2), POWER_NAME="bob",
                                       POWER_PASSWORD=m.group(3)))
        why = walk.stdout.decode("utf-8", "replace")
        print(why, end="")
        if walk.returncode == 77:
            skipped.append("README.md:%d: %s" % (line_no, why.strip()))
        ok = walk.returncode in (0, 77)
    text = open(out_path, errors="replace").read()
    if p.poll() is None:
        os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    result(ok, line_no, cmd + "   [bounded: a person's walk through it in Chromium]",
           "exit %s:\n%s\n%s" % (p.returncode, text, why))


def bounded(line_no, cmd, kind):
    if kind == "team-demo":
        return team_demo(line_no, cmd)
    w = words(cmd)
    prog = w[0]
    path = os.path.join(root, prog) if not prog.startswith("build/") else os.path.join(build, prog[len("build/"):])
    if kind in ("script", "program"):
        ok = os.path.isfile(path) and os.access(path, os.X_OK)
        why = "%s is missing or not executable" % prog
        if ok and kind == "script":
            p = subprocess.run(["sh", "-n", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            ok, why = p.returncode == 0, "sh -n %s: %s" % (prog, p.stdout.decode())
        return result(ok, line_no, cmd + "   [bounded: exists, parses]", why)
    if kind == "options":
        target = "corvane " + w[1] if prog == "corvane" else prog
        ok, why = help_names_options(target, cmd)
        return result(ok, line_no, cmd + "   [bounded: its options are in --help]", why)
    if kind == "background":
        fixed = re.search(r"--port (\d+)", cmd).group(1)
        log = os.path.join(sandbox, "background-%d.log" % line_no)
        live = re.sub(r"--port \d+", "--port 0", cmd.rstrip("&").strip())
        with open(log, "wb") as out:
            p = subprocess.Popen(["bash", "-c", live], cwd=os.path.join(sandbox, "work"), env=sandbox_env(),
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        background.append(p)
        end, m = time.time() + 60, None
        while time.time() < end and p.poll() is None and m is None:
            time.sleep(0.1)
            m = re.search(r"listening on .*:(\d+)", open(log, errors="replace").read())
        if m:
            ports[fixed] = m.group(1)
        return result(m is not None, line_no, cmd + "   [bounded: on a free port, given to the lines after it]",
                      open(log, errors="replace").read())
    if kind == "client":
        return result(True, line_no, cmd + "   [bounded: a VNC client's window; the gateway tests drive vncviewer]")
    # Long-running: started as written (a fixed port made 0), stopped once it shows it works.
    env = sandbox_env()
    env["DISPLAY"] = os.environ.get("DISPLAY", "")
    live = re.sub(r"--port \d+", "--port 0", cmd) if kind == "server" else cmd
    if kind == "until-line" and len(w) == 1:
        live = cmd + " %d" % free_port()  # its default port may be taken on a shared machine
    logins = sim_logins()
    out_path = os.path.join(sandbox, "long.out")
    with open(out_path, "wb") as out:
        p = subprocess.Popen(["bash", "-c", live],
                             cwd=os.path.join(sandbox, "work"), env=env, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT, start_new_session=True)
    want = {"server": r"listening on", "until-line": r"open http://127\.0\.0\.1:[0-9]+/", "window": None}[kind]
    ok, end = False, time.time() + 60
    while time.time() < end and p.poll() is None:
        if want is not None and re.search(want, open(out_path, errors="replace").read()):
            ok = True
            break
        if want is None and sim_logins() > logins:
            time.sleep(2)
            ok = p.poll() is None  # the window stays open on the console
            break
        time.sleep(0.1)
    text = open(out_path, errors="replace").read()
    if ok and kind == "until-line":
        ok, why = page_answers(re.search(want, text).group(0)[len("open "):])
        text += why
    if p.poll() is None:
        os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    what = {"server": "until it listens", "until-line": "until it prints its URL",
            "window": "until it logged in, window open"}[kind]
    result(ok, line_no, cmd + "   [bounded: %s]" % what, "exit %s:\n%s" % (p.returncode, text))


for n, cmd in examples(readme):
    check(n, cmd)
for p in background:
    os.killpg(p.pid, signal.SIGTERM)
    p.wait()
if fails:
    print("%d README examples failed" % fails)
elif skipped:
    print("SKIPPED: the README examples passed but for: " + "; ".join(skipped))
else:
    print("all README examples passed")
sys.exit(1 if fails else 77 if skipped else 0)
