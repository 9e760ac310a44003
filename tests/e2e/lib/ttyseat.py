"""A person at a terminal, for the tools' tests: runs a command in a pseudo-terminal of its
own (its controlling terminal), reads what the terminal shows, types as a person types (one
key at a time), and looks at the terminal's settings (echo) from the outside.

    seat = Seat(["corvane", "login", ...], stdout="out.txt")
    seat.expect(rb"Password for ")
    assert not seat.echo()
    seat.type("secret\\r")
    status = seat.wait(30)
"""
import os
import pty
import re
import select
import signal
import termios
import time


class Seat:
    def __init__(self, argv, env=None, stdout=None, stdin=None):
        pid, fd = pty.fork()
        if pid == 0:
            try:
                if stdout is not None:
                    o = os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                    os.dup2(o, 1)
                if stdin is not None:
                    i = os.open(stdin, os.O_RDONLY)
                    os.dup2(i, 0)
                os.execvpe(argv[0], argv, env if env is not None else os.environ)
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        self.shown = b""
        self.status = None

    def _pump(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return False
        self.shown += data
        return bool(data)

    def expect(self, pattern, timeout=30):
        """Waits until the terminal has shown pattern (bytes regex); the match or None."""
        end = time.time() + timeout
        while True:
            m = re.search(pattern, self.shown)
            if m:
                return m
            if time.time() > end or self._exited():
                self._pump(0.2)
                return re.search(pattern, self.shown)
            self._pump(0.1)

    def type(self, text, delay=0.04):
        for ch in text.encode():
            os.write(self.fd, bytes([ch]))
            time.sleep(delay)

    def echo(self):
        """Whether the terminal echoes typed keys now (the master sees the slave's settings)."""
        return bool(termios.tcgetattr(self.fd)[3] & termios.ECHO)

    def _exited(self):
        if self.status is not None:
            return True
        pid, st = os.waitpid(self.pid, os.WNOHANG)
        if pid == 0:
            return False
        self.status = os.waitstatus_to_exitcode(st)
        return True

    def wait(self, timeout=60):
        """The exit status (negative: the signal), after draining what the terminal showed."""
        end = time.time() + timeout
        while not self._exited():
            if time.time() > end:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                self.status = "hung"
                break
            self._pump(0.1)
        while self._pump(0.1):
            pass
        return self.status

    def screen_lines(self):
        """What the terminal shows, line by line, with carriage returns applied."""
        lines = []
        for raw in self.shown.decode("utf-8", "replace").split("\n"):
            cells = []
            col = 0
            for ch in raw:
                if ch == "\r":
                    col = 0
                    continue
                if col < len(cells):
                    cells[col] = ch
                else:
                    cells.append(ch)
                col += 1
            lines.append("".join(cells).rstrip())
        return lines

    def close(self):
        try:
            os.close(self.fd)
        except OSError:
            pass
