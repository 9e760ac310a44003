#!/usr/bin/env python3
# Plays a recording through a rack front's /c/NAME/: the index links the console's
# recordings, its list and playback page come through the relay, and the playback
# WebSocket serves the recorded first screen (paused) as an RFB stream.
# Usage: rack_playback.py FRONT_PORT NAME PASSWORD REF_RAW WIDTH HEIGHT STRIDE
import base64
import json
import os
import socket
import struct
import sys
import urllib.request

port, name, password, ref_path = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
width, height, stride = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
base = f"http://127.0.0.1:{port}/"
auth = "Basic " + base64.b64encode(f"any:{password}".encode()).decode()


def fail(why):
    print("FAILED", why)
    sys.exit(1)


def get(path):
    req = urllib.request.Request(base + path, headers={"Authorization": auth})
    with urllib.request.urlopen(req, timeout=5) as r:
        return r.read().decode("utf-8", "replace")


index = get("")
link = f'href="c/{name}/recordings.html"'
if link not in index:
    fail(f"the index has no {link}")
if "<title>" not in get(f"c/{name}/recordings.html"):
    fail("recordings.html not relayed")
listed = json.loads(get(f"c/{name}/recordings.json"))["recordings"]
if not listed:
    fail("no recording listed")
rec = listed[-1]["name"]  # the oldest
if "corvane/playback.js" not in get(f"c/{name}/playback.html?f={rec}"):
    fail("playback.html not relayed")
ticket = json.loads(get(f"c/{name}/playback.json?f={rec}"))["ticket"]
get(f"c/{name}/playback.json?t={ticket}&op=pause")

s = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
key = base64.b64encode(os.urandom(16)).decode()
s.sendall((f"GET /c/{name}/playback?t={ticket} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
           f"Authorization: {auth}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
           f"Sec-WebSocket-Protocol: binary\r\n\r\n").encode())
buf = b""
while b"\r\n\r\n" not in buf:
    more = s.recv(4096)
    if not more:
        fail("no WebSocket answer")
    buf += more
head, buf = buf.split(b"\r\n\r\n", 1)
if b" 101 " not in head.split(b"\r\n")[0]:
    fail("WebSocket refused: " + head.split(b"\r\n")[0].decode())


def fill(n):
    global buf
    while len(buf) < n:
        more = s.recv(65536)
        if not more:
            fail("the playback stream ended")
        buf += more


def message():
    global buf
    fill(2)
    n, at = buf[1] & 0x7F, 2
    if n == 126:
        fill(4)
        n, at = struct.unpack(">H", buf[2:4])[0], 4
    elif n == 127:
        fill(10)
        n, at = struct.unpack(">Q", buf[2:10])[0], 10
    fill(at + n)
    m, buf = buf[at:at + n], buf[at + n:]
    return m


def send(payload):
    mask = os.urandom(4)
    n = len(payload)
    h = bytes([0x82, 0x80 | n]) if n < 126 else bytes([0x82, 0xFE]) + struct.pack(">H", n)
    s.sendall(h + mask + bytes(b ^ mask[i & 3] for i, b in enumerate(payload)))


rfb = b""
while len(rfb) < 12:
    rfb += message()
if not rfb.startswith(b"RFB 003.008"):
    fail(f"not an RFB greeting: {rfb!r}")
send(b"RFB 003.008\n")
types = message()
if types != b"\x01\x01":
    fail(f"security types {types!r}, want None only")
send(b"\x01")
if message() != b"\x00\x00\x00\x00":
    fail("security not accepted")
send(b"\x01")
init = message()
w, h = struct.unpack(">HH", init[:4])
if (w, h) != (width, height):
    fail(f"screen {w}x{h}, recorded {width}x{height}")
send(struct.pack(">BxHHHHH", 3, 0, 0, 0, w, h))
update = b""
while True:
    m = message()
    update += m
    if len(update) >= 4 and update[0] == 0:
        break
# Raw rectangles (no encodings asked for), 32 bits, little-endian, red at 16: B G R X.
rects = struct.unpack(">H", update[2:4])[0]
at = 4
shown = bytearray(w * h * 3)
for _ in range(rects):
    while len(update) < at + 12:
        update += message()
    x, y, rw, rh, enc = struct.unpack(">HHHHi", update[at:at + 12])
    at += 12
    if enc != 0:
        fail(f"encoding {enc} without asking for it")
    while len(update) < at + rw * rh * 4:
        update += message()
    for j in range(rh):
        for i in range(rw):
            p = at + 4 * (j * rw + i)
            o = 3 * ((y + j) * w + x + i)
            shown[o:o + 3] = bytes([update[p + 2], update[p + 1], update[p]])
    at += rw * rh * 4
ref = open(ref_path, "rb").read()
# The decoder's frame: rows of STRIDE pixels, blue green red in bytes 1..3 or 0..2.
for first in (1, 0):
    want = bytearray(w * h * 3)
    for j in range(h):
        for i in range(w):
            p = 4 * (j * stride + i) + first
            o = 3 * (j * w + i)
            want[o:o + 3] = bytes([ref[p + 2], ref[p + 1], ref[p]])
    if want == shown:
        print(f"played {rec} through /c/{name}/: {w}x{h}, {rects} rectangle(s), the recorded screen")
        sys.exit(0)
fail("the screen played is not the recorded one")
