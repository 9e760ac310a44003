#!/usr/bin/env python3
"""Minimal scripted viewer for the simulator's end-to-end tests.

simclient.py PORT USER PASSWORD [STEP...]
Steps: update:INCR  key:DOWN:USAGE  ptr:BUTTONS:X:Y  ptrenc:KEYHEX:IVHEX:BUTTONS:X:Y
       raw:HEX  recv:N (print the next N server messages)  sleep:MS
Prints one line per event: "login ok session=.. config=..", "login refused: TEXT",
"msg type=.. ...".
"""
import socket
import struct
import sys
import time


def read_exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            raise EOFError("closed")
        b += c
    return b


def recv_message(s):
    t = read_exact(s, 1)[0]
    if t == 0:
        h = read_exact(s, 23)
        _, _, x, y, w, h_, enc, ov, ln = struct.unpack(">BHHHHHIIi", h)
        if ln > 0:
            read_exact(s, ln)
        return "msg type=0 w=%d h=%d enc=%d overlay=%d len=%d" % (w, h_, enc, ov, ln)
    if t == 4:
        x, y, w, h, flag = struct.unpack(">iiiii", read_exact(s, 20))
        extra = ""
        if flag == 1:
            ctype = struct.unpack(">I", read_exact(s, 4))[0]
            read_exact(s, w * h * 2)
            extra = " type=%d" % ctype
        return "msg type=4 x=%d y=%d w=%d h=%d pattern=%d%s" % (x, y, w, h, flag, extra)
    if t == 22:
        return "msg type=22 flag=%d" % read_exact(s, 1)[0]
    if t == 53:
        b = read_exact(s, 5)
        return "msg type=53 " + " ".join("%d" % v for v in b)
    if t == 55:
        b = read_exact(s, 3)
        return "msg type=55 " + " ".join("%d" % v for v in b)
    if t == 57:
        kind, value = struct.unpack(">II", read_exact(s, 8))
        data = read_exact(s, 256).rstrip(b"\0").decode("latin-1")
        return "msg type=57 kind=%d value=%d data=%s" % (kind, value, data)
    if t == 60:
        a, b = struct.unpack(">II", read_exact(s, 8))
        return "msg type=60 %d %d" % (a, b)
    return "msg type=%d" % t


def _xtime(a):
    return ((a << 1) ^ 0x1B) & 0xFF if a & 0x80 else a << 1


def _sbox():
    box = [0] * 256
    for x in range(256):
        inv = next((y for y in range(1, 256) if _gmul(x, y) == 1), 0) if x else 0
        s = inv
        for k in range(1, 5):
            s ^= ((inv << k) | (inv >> (8 - k))) & 0xFF
        box[x] = s ^ 0x63
    return box


def _gmul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a = _xtime(a)
        b >>= 1
    return r


def encrypt(keyhex, ivhex, block):
    """AES-128-CBC of one block (FIPS-197), written here so the test needs no crypto tool."""
    sbox = _sbox()
    key, iv = bytes.fromhex(keyhex), bytes.fromhex(ivhex)
    w = [list(key[i:i + 4]) for i in range(0, 16, 4)]
    rcon = 1
    for i in range(4, 44):
        t = list(w[i - 1])
        if i % 4 == 0:
            t = [sbox[t[1]] ^ rcon, sbox[t[2]], sbox[t[3]], sbox[t[0]]]
            rcon = _xtime(rcon)
        w.append([a ^ b for a, b in zip(w[i - 4], t)])
    rk = [sum(w[r * 4:r * 4 + 4], []) for r in range(11)]
    s = [b ^ v ^ k for b, v, k in zip(block, iv, rk[0])]
    for rnd in range(1, 11):
        s = [sbox[b] for b in s]
        s = [s[((c + r) % 4) * 4 + r] for c in range(4) for r in range(4)]
        if rnd < 10:
            out = []
            for c in range(4):
                a = s[c * 4:c * 4 + 4]
                out += [_gmul(a[0], 2) ^ _gmul(a[1], 3) ^ a[2] ^ a[3],
                        a[0] ^ _gmul(a[1], 2) ^ _gmul(a[2], 3) ^ a[3],
                        a[0] ^ a[1] ^ _gmul(a[2], 2) ^ _gmul(a[3], 3),
                        _gmul(a[0], 3) ^ a[1] ^ a[2] ^ _gmul(a[3], 2)]
            s = out
        s = [b ^ k for b, k in zip(s, rk[rnd])]
    return bytes(s)


def main():
    port, user, pw = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3].encode()
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    ver = read_exact(s, 12)
    s.sendall(ver)
    n = read_exact(s, 1)[0]
    types = read_exact(s, n)
    s.sendall(types[-1:])
    read_exact(s, 24)
    s.sendall(user[:24].ljust(24, b"\0") + pw[:24].ljust(24, b"\0"))
    status = struct.unpack(">I", read_exact(s, 4))[0]
    if status != 0:
        ln = struct.unpack(">I", read_exact(s, 4))[0]
        print("login refused: " + read_exact(s, ln).decode("latin-1"), flush=True)
        return 1
    s.sendall(b"\0")
    head = read_exact(s, 24)
    w, h = struct.unpack(">HH", head[:4])
    nl = struct.unpack(">I", head[20:24])[0]
    name = read_exact(s, nl).decode("latin-1")
    tail = read_exact(s, 12)
    sid = struct.unpack(">I", tail[4:8])[0]
    print("login ok session=%d config=%s size=%dx%d name=%s" % (sid, tail[8:].hex(), w, h, name), flush=True)
    for step in sys.argv[4:]:
        f = step.split(":")
        if f[0] == "update":
            s.sendall(struct.pack(">BBHHHH", 3, int(f[1]), 0, 0, w, h))
        elif f[0] == "key":
            s.sendall(struct.pack(">BBBHI", 4, 0, int(f[1]), 0, int(f[2], 0)) + b"\0" * 9)
        elif f[0] == "ptr":
            s.sendall(struct.pack(">BBBHH", 5, 0, int(f[1]), int(f[2]), int(f[3])) + b"\0" * 11)
        elif f[0] == "ptrenc":
            block = struct.pack(">BHH", int(f[3]), int(f[4]), int(f[5])) + bytes(range(11))
            s.sendall(b"\x05\x01" + encrypt(f[1], f[2], block))
        elif f[0] == "raw":
            s.sendall(bytes.fromhex(f[1]))
        elif f[0] == "recv":
            for _ in range(int(f[1])):
                print(recv_message(s), flush=True)
        elif f[0] == "sleep":
            time.sleep(int(f[1]) / 1000.0)
    s.close()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (EOFError, OSError) as e:
        print("connection ended: %s" % e, flush=True)
        sys.exit(3)
