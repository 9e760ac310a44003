#!/usr/bin/env python3
"""Hostile clients against a running gateway while a legitimate one watches.

Usage: attack.py VNC-PORT WEB-PORT PASSWORD [ATTACK...]

A legitimate VNC client (127.0.0.1) logs in first and keeps asking for updates; each
attack then runs for a few seconds from other loopback addresses, and the watcher's
frames during it are counted. For each attack one line: its name, the watcher's frames
per second, its longest gap, the seconds a new legitimate client took to its first frame,
what the attack itself got, and PASS or FAIL against the bounds below, which are loose
enough for a loaded 2-core machine. Exit status 1 if any attack failed."""
import base64
import socket
import struct
import sys
import threading
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

MIN_FPS = 2.0      # the watcher's frames per second during an attack (the screen animates)
MAX_GAP = 2.5      # seconds without a frame
MAX_FIRST = 5.0    # a new client's first frame
ATTACK_S = 3.0

vnc_port, web_port, password = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]


def des_answer(challenge, pw):
    key = bytes(int("{:08b}".format(b)[::-1], 2) for b in pw.encode()[:8].ljust(8, b"\0"))
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        enc = Cipher(algorithms.TripleDES(key), modes.ECB()).encryptor()
    return enc.update(challenge) + enc.finalize()


def recv_exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            raise EOFError
        b += c
    return b


def connect(src="127.0.0.1", port=None, timeout=5.0):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((src, 0))
    s.connect(("127.0.0.1", port or vnc_port))
    return s


def to_challenge(s):
    """Version and security type; returns the challenge, or None when refused."""
    recv_exact(s, 12)
    s.sendall(b"RFB 003.008\n")
    n = recv_exact(s, 1)[0]
    if n == 0:
        return None
    types = recv_exact(s, n)
    if 2 not in types:
        return None
    s.sendall(b"\x02")
    return recv_exact(s, 16)


def login(src="127.0.0.1", pw=None):
    s = connect(src)
    ch = to_challenge(s)
    if ch is None:
        raise RuntimeError("refused")
    s.sendall(des_answer(ch, pw or password))
    if struct.unpack(">I", recv_exact(s, 4))[0] != 0:
        raise RuntimeError("authentication failed")
    s.sendall(b"\x01")  # shared
    w, h = struct.unpack(">HH", recv_exact(s, 4))
    fmt = recv_exact(s, 16)
    name_len = struct.unpack(">I", recv_exact(s, 4))[0]
    recv_exact(s, name_len)
    s.sendall(struct.pack(">BxHi", 2, 1, 0))  # raw only
    return s, w, h, fmt[0] // 8


class Watcher:
    """Asks for incremental updates and notes the time of each one that arrives."""

    def __init__(self, src="127.0.0.1"):
        self.t0 = time.monotonic()
        self.s, self.w, self.h, self.bpp = login(src)
        self.s.settimeout(30)
        self.times = []
        self.lock = threading.Lock()
        self.stop = False
        self.error = None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def request(self, incremental):
        self.s.sendall(struct.pack(">BBHHHH", 3, incremental, 0, 0, self.w, self.h))

    def run(self):
        try:
            self.request(0)
            while not self.stop:
                t = recv_exact(self.s, 1)[0]
                if t == 0:
                    n = struct.unpack(">xH", recv_exact(self.s, 3))[0]
                    for _ in range(n):
                        x, y, w, h, enc = struct.unpack(">HHHHi", recv_exact(self.s, 12))
                        if enc == 0:
                            recv_exact(self.s, w * h * self.bpp)
                        else:
                            raise RuntimeError("encoding %d not asked for" % enc)
                    with self.lock:
                        self.times.append(time.monotonic())
                    self.request(1)
                elif t == 1:
                    _, n = struct.unpack(">xHH", recv_exact(self.s, 5))
                    recv_exact(self.s, 6 * n)
                elif t == 2:
                    pass
                elif t == 3:
                    n = struct.unpack(">3xI", recv_exact(self.s, 7))[0]
                    recv_exact(self.s, n)
                else:
                    raise RuntimeError("message type %d" % t)
        except Exception as e:  # noqa: BLE001 - any end is the watcher's loss
            if not self.stop:
                self.error = repr(e)

    def first_frame(self, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            with self.lock:
                if self.times:
                    return self.times[0] - self.t0
            time.sleep(0.02)
        return None

    def window(self, a, b):
        with self.lock:
            ts = [t for t in self.times if a <= t <= b]
        marks = [a] + ts + [b]
        gap = max(y - x for x, y in zip(marks, marks[1:]))
        return len(ts) / (b - a), gap

    def close(self):
        self.stop = True
        try:
            self.s.close()
        except OSError:
            pass


def hold(sockets):
    for s in sockets:
        try:
            s.close()
        except OSError:
            pass


# ---- the attacks: each returns a few words on what it got ----

def half_handshakes(stop):
    held = []
    i = 0
    while not stop.is_set():
        try:
            s = connect("127.0.0.%d" % (2 + i % 8), timeout=1)
            recv_exact(s, 12)
            s.sendall(b"RFB 0")  # 5 of the 12 bytes
            held.append(s)
        except (OSError, EOFError):
            pass
        i += 1
        time.sleep(0.02)
    hold(held)
    return "%d opened" % i


def slow_readers(stop):
    held = []
    for i in range(4):
        try:
            s, w, h, _ = login("127.0.0.1")
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            for _ in range(50):
                s.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, w, h))  # full frames, never read
            held.append(s)
        except (OSError, RuntimeError, EOFError):
            pass
    stop.wait()
    hold(held)
    return "%d clients not reading" % len(held)


def one_byte_messages(stop):
    held = []
    n = 0
    while not stop.is_set() and n < 20:
        try:
            s, _, _, _ = login("127.0.0.1")
            s.sendall(b"\x04")  # the first byte of a key event
            held.append(s)
        except (OSError, RuntimeError, EOFError):
            pass
        n += 1
        time.sleep(0.1)
    stop.wait()
    hold(held)
    return "%d clients stopped mid-message" % len(held)


def silent_sockets(stop):
    held, refused = [], 0
    for i in range(1000):
        try:
            held.append(connect("127.0.0.%d" % (30 + i % 10), timeout=1))
        except OSError:
            refused += 1
    stop.wait()
    hold(held)
    return "%d connected, %d refused" % (len(held), refused)


def slow_http(stop):
    held = []
    for i in range(150):
        try:
            s = connect("127.0.0.%d" % (50 + i % 10), port=web_port, timeout=1)
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
            held.append(s)
        except OSError:
            pass
    ticks = 0
    while not stop.wait(0.5):
        for s in held:
            try:
                s.sendall(b"X")
            except OSError:
                pass
        ticks += 1
    hold(held)
    return "%d slow heads" % len(held)


def concurrent_answers(stop):
    """Many challenges from one address first, every answer (wrong) at once after."""
    pending, refused = [], 0
    for _ in range(60):
        try:
            s = connect("127.0.0.70", timeout=2)
            ch = to_challenge(s)
            if ch is None:
                refused += 1
                s.close()
            else:
                pending.append((s, ch))
        except (OSError, EOFError):
            refused += 1
    judged = 0
    for s, ch in pending:
        try:
            s.sendall(des_answer(ch, "wrong"))
            recv_exact(s, 4)
            judged += 1
        except (OSError, EOFError):
            pass
        s.close()
    stop.wait()
    return "%d of 60 answers judged" % judged, judged


def rotation(stop):
    """Three wrong guesses from each of many addresses."""
    judged = 0
    for a in range(100):
        for _ in range(3):
            if stop.is_set():
                break
            try:
                s = connect("127.0.1.%d" % (a + 1), timeout=2)
                ch = to_challenge(s)
                if ch is not None:
                    s.sendall(des_answer(ch, "wrong%d" % a))
                    recv_exact(s, 4)
                    judged += 1
                s.close()
            except (OSError, EOFError):
                pass
    stop.wait()
    return "%d of 300 guesses judged" % judged, judged


def web_brute_force(stop):
    judged, n = 0, 0
    t0 = time.monotonic()
    while not stop.is_set():
        try:
            s = connect("127.0.0.80", port=web_port, timeout=2)
            cred = base64.b64encode(b"any:guess%d" % n).decode()
            s.sendall(("GET /status.json HTTP/1.1\r\nHost: x\r\nAuthorization: Basic %s\r\n\r\n" % cred).encode())
            head = s.recv(64)
            if head.startswith(b"HTTP/1.1 401"):
                judged += 1
            s.close()
        except OSError:
            pass
        n += 1
    rate = judged / (time.monotonic() - t0)
    return "%d of %d guesses judged (%.1f/s)" % (judged, n, rate), judged


ATTACKS = {
    "half-handshakes": (half_handshakes, None),
    "slow-readers": (slow_readers, None),
    "one-byte-messages": (one_byte_messages, None),
    "silent-sockets": (silent_sockets, None),
    "slow-http": (slow_http, None),
    # Guessing: at most the places of one address, of the free guesses of each address
    # under the per-account limit, of the free guesses of one address.
    "concurrent-answers": (concurrent_answers, 8),
    "address-rotation": (rotation, 30),
    "web-brute-force": (web_brute_force, 4),
}


def main():
    names = sys.argv[4:] or list(ATTACKS)
    watcher = Watcher()
    if watcher.first_frame(MAX_FIRST) is None:
        print("FAIL: the watcher got no first frame")
        return 1
    failed = 0
    for name in names:
        fn, bound = ATTACKS[name]
        stop = threading.Event()
        result = []
        th = threading.Thread(target=lambda: result.append(fn(stop)), daemon=True)
        a = time.monotonic()
        th.start()
        time.sleep(ATTACK_S / 2)
        # A new client while the attack runs.
        first = None
        try:
            fresh = Watcher()
            first = fresh.first_frame(MAX_FIRST)
            fresh.close()
        except (OSError, RuntimeError, EOFError) as e:
            first = None
            print("  new client: %r" % e)
        time.sleep(max(0, a + ATTACK_S - time.monotonic()))
        b = time.monotonic()
        stop.set()
        th.join(30)
        fps, gap = watcher.window(a, b)
        got = result[0] if result else "?"
        judged = None
        if isinstance(got, tuple):
            got, judged = got
        ok = fps >= MIN_FPS and gap <= MAX_GAP and first is not None and watcher.error is None
        if bound is not None and judged is not None and judged > bound:
            ok = False
        print("%-20s %5.1f frames/s  longest gap %.2f s  new client's first frame %s  attack: %s  %s"
              % (name, fps, gap, "%.2f s" % first if first is not None else "none", got, "PASS" if ok else "FAIL"))
        if watcher.error:
            print("  the watcher was dropped: %s" % watcher.error)
        failed += 0 if ok else 1
        time.sleep(0.5)
    watcher.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
