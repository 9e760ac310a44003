#!/usr/bin/env python3
"""The rack front as a browser meets it, for bench/rack.sh (figures only, nothing asserted).

  rack_client.py index PORT PASSWORD N           the new index: page, then N thumbnails over its WebSocket (ms)
  rack_client.py oldindex PORT PASSWORD N        the earlier page's way: page, rack.json, N thumbnails, 6 at a time (ms)
  rack_client.py push PORT PASSWORD N SECONDS    bytes and connections a second on the WebSocket once its first N thumbnails are in
  rack_client.py poll PORT PASSWORD N SECONDS    the same for the earlier page's polling (rack.json and every thumbnail each 2 s)
"""
import base64
import concurrent.futures
import os
import re
import socket
import sys
import time

AUTH = None


def get(port, path):
    """One GET on its own connection (as the earlier page's fetches): (status, body, bytes on the wire);
    status 0 when it failed."""
    try:
        return get_once(port, path)
    except OSError:
        return 0, b"", 0


def get_once(port, path):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    req = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Basic {AUTH}\r\nConnection: close\r\n\r\n"
    s.sendall(req.encode())
    data = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        data += b
    s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), body, len(data) + len(req)


def websocket(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\nAuthorization: Basic {AUTH}\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    if b" 101 " not in head.split(b"\r\n")[0]:
        raise SystemExit(f"no WebSocket: {head[:60]}")
    return s


class Frames:
    def __init__(self, s):
        self.s, self.buf, self.bytes = s, b"", 0

    def next(self, timeout):
        self.s.settimeout(timeout)
        while True:
            if len(self.buf) >= 2:
                n, at = self.buf[1] & 0x7F, 2
                if n == 126 and len(self.buf) >= 4:
                    n, at = int.from_bytes(self.buf[2:4], "big"), 4
                elif n == 127 and len(self.buf) >= 10:
                    n, at = int.from_bytes(self.buf[2:10], "big"), 10
                if n < 126 or at > 2:
                    if len(self.buf) >= at + n:
                        op, payload = self.buf[0] & 0x0F, self.buf[at:at + n]
                        self.buf = self.buf[at + n:]
                        return op, payload
            try:
                b = self.s.recv(65536)
            except socket.timeout:
                return None
            if not b:
                return None
            self.bytes += len(b)
            self.buf += b


def thumbs_in(frames, n, timeout=30):
    names = set()
    end = time.time() + timeout
    while len(names) < n and time.time() < end:
        f = frames.next(max(0.01, end - time.time()))
        if f is None:
            break
        if f[0] == 2:
            names.add(f[1][1:1 + f[1][0]])
    return len(names)


def main():
    global AUTH
    mode, port, password = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    AUTH = base64.b64encode(f"bench:{password}".encode()).decode()
    n = int(sys.argv[4])
    if mode == "index":
        t = time.perf_counter()
        st, page, _ = get(port, "/")
        frames = Frames(websocket(port))
        got = thumbs_in(frames, n)
        ms = (time.perf_counter() - t) * 1000
        print(f"index with {got} of {n} thumbnails: {ms:.1f} ms")
    elif mode == "oldindex":
        t = time.perf_counter()
        st, page, _ = get(port, "/")
        get(port, "/rack.json")
        names = re.findall(rb'id="c-([^"]+)"', page)
        with concurrent.futures.ThreadPoolExecutor(6) as ex:  # a browser's connections per host
            got = sum(1 for r in ex.map(lambda nm: get(port, "/thumb/" + nm.decode() + ".jpg"), names) if r[0] == 200)
        ms = (time.perf_counter() - t) * 1000
        print(f"index with {got} of {n} thumbnails: {ms:.1f} ms")
    elif mode == "push":
        secs = float(sys.argv[5])
        frames = Frames(websocket(port))
        thumbs_in(frames, n)
        start, end = frames.bytes, time.time() + secs
        while time.time() < end:
            frames.next(max(0.01, end - time.time()))
        b = frames.bytes - start
        print(f"{b / secs:.0f} bytes/s, 0.0 connections/s ({b} bytes in {secs:.0f} s on one open connection)")
    elif mode == "poll":
        secs = float(sys.argv[5])
        st, page, _ = get(port, "/")
        names = [m.decode() for m in re.findall(rb'id="c-([^"]+)"', page)]
        total = conns = failed = 0
        end = time.time() + secs
        while time.time() < end:
            tick = time.time()
            with concurrent.futures.ThreadPoolExecutor(6) as ex:
                rs = list(ex.map(lambda p: get(port, p), ["/rack.json"] + [f"/thumb/{x}.jpg?t={tick}" for x in names]))
            total += sum(r[2] for r in rs)
            conns += len(rs)
            failed += sum(1 for r in rs if r[0] != 200)
            time.sleep(max(0, 2 - (time.time() - tick)))
        print(f"{total / secs:.0f} bytes/s, {conns / secs:.1f} connections/s ({failed} of {conns} requests failed)")


main()
