#!/usr/bin/env python3
"""vanish.py WEB-PORT PASSWORD N: N browser-like clients one after another, each logging in
over the WebSocket, asking for the whole screen in raw pixels with a tiny receive buffer
(so the gateway's output thread is stuck writing), then gone with a reset while it writes:
the client's input and output threads both see it go at once. Exit 0 when all N got that
far, 2 on anything else."""
import base64
import os
import socket
import struct
import sys
import time
import warnings

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

port, password, n = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])


def des_answer(challenge):
    key = bytes(int("{:08b}".format(b)[::-1], 2) for b in password.encode()[:8].ljust(8, b"\0"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        enc = Cipher(algorithms.TripleDES(key), modes.ECB()).encryptor()
    return enc.update(challenge) + enc.finalize()


class Ws:
    """The RFB stream inside WebSocket frames (the client's masked, the server's not)."""

    def __init__(self, s):
        self.s, self.buf, self.data = s, b"", b""

    def _exact(self, k):
        while len(self.buf) < k:
            c = self.s.recv(65536)
            if not c:
                raise EOFError
            self.buf += c
        out, self.buf = self.buf[:k], self.buf[k:]
        return out

    def send(self, data):
        mask = os.urandom(4)
        self.s.sendall(bytes([0x82, 0x80 | len(data)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def recv(self, k):
        while len(self.data) < k:
            b0, b1 = self._exact(2)
            ln = b1 & 0x7F
            if ln == 126:
                ln = struct.unpack(">H", self._exact(2))[0]
            elif ln == 127:
                ln = struct.unpack(">Q", self._exact(8))[0]
            self.data += self._exact(ln)
        out, self.data = self.data[:k], self.data[k:]
        return out


def open_ws(s):
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /websockify HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1:{port}\r\n"
               f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: binary\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        c = s.recv(1)
        if not c:
            raise EOFError("no upgrade")
        head += c
    if b" 101 " not in head.split(b"\r\n")[0]:
        raise RuntimeError("upgrade refused: " + head.split(b"\r\n")[0].decode())
    return Ws(s)


def one():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    ws = open_ws(s)
    ws.recv(12)
    ws.send(b"RFB 003.008\n")
    if 2 not in ws.recv(ws.recv(1)[0]):
        raise RuntimeError("no VNC authentication")
    ws.send(b"\x02")
    ws.send(des_answer(ws.recv(16)))
    if struct.unpack(">I", ws.recv(4))[0] != 0:
        raise RuntimeError("log-in refused")
    ws.send(b"\x01")
    _, _, w, h = struct.unpack(">BBHH", b"\0\0" + ws.recv(4))
    ws.recv(16)
    ws.recv(struct.unpack(">I", ws.recv(4))[0])
    ws.send(struct.pack(">BxHi", 2, 1, 0))                  # raw only
    ws.send(struct.pack(">BBHHHH", 3, 0, 0, 0, w, h))       # the whole screen
    time.sleep(0.05)                                        # its output thread now writes
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


if __name__ == "__main__":
    try:
        for _ in range(n):
            one()
    except Exception as e:  # noqa: BLE001 - any failure is status 2
        print(f"error: {e}")
        sys.exit(2)
    print("done")
