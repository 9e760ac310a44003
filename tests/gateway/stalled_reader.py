#!/usr/bin/env python3
"""stalled_reader.py PORT PASSWORD ENCODING: a VNC client that logs in, asks for ENCODING
(a number: 0 raw, 5 hextile, 7 Tight) and for whole frames again and again, and never reads
what comes back. Prints "stalled" once its requests are out, then holds the connection
until it is killed or the gateway closes it."""
import socket
import struct
import sys
import time
import warnings

port, password, encoding = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])


def des_answer(challenge, pw):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    key = bytes(int("{:08b}".format(b)[::-1], 2) for b in pw.encode()[:8].ljust(8, b"\0"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        enc = Cipher(algorithms.TripleDES(key), modes.ECB()).encryptor()
    return enc.update(challenge) + enc.finalize()


def exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            raise EOFError
        b += c
    return b


s = socket.create_connection(("127.0.0.1", port), timeout=10)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
exact(s, 12)
s.sendall(b"RFB 003.008\n")
types = exact(s, exact(s, 1)[0])
s.sendall(b"\x02")
s.sendall(des_answer(exact(s, 16), password))
if struct.unpack(">I", exact(s, 4))[0] != 0:
    print("failed")
    sys.exit(1)
s.sendall(b"\x01")  # shared
w, h = struct.unpack(">HH", exact(s, 4))
exact(s, 16)
exact(s, struct.unpack(">I", exact(s, 4))[0])
s.sendall(struct.pack(">BBHi", 2, 0, 1, encoding))
for _ in range(50):
    s.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, w, h))
print("stalled", flush=True)
try:
    while True:
        time.sleep(1)
except KeyboardInterrupt:
    pass
