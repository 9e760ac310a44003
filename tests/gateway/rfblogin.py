#!/usr/bin/env python3
"""rfblogin.py rfb|ws|wss PORT PASSWORD [KEYSYM]: VNC authentication, on the gateway's VNC port (rfb:
the gateway's own handshake, even where VeNCrypt is offered first) or over its WebSocket
under TLS (wss: as a browser's page does, LibVNCServer answering). Prints "ok" or
"failed"; once logged in, presses and releases KEYSYM (hex) when given. Exit 0 when the
log-in worked, 1 when it was refused, 2 on any other error.
With COOKIE in the environment the upgrade carries that Cookie header (HEADER: a header
line of its own; WSPATH: the path, /websockify by default) and PASSWORD "none"
wants security type None (a person admitted by the log-in page); HOLD=S then keeps the
connection and prints "closed" when the gateway ends it within S seconds, else "open"."""
import base64
import os
import socket
import ssl
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
mode, port, password = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def des_answer(challenge, pw):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    import warnings
    key = bytes(int("{:08b}".format(b)[::-1], 2) for b in pw.encode()[:8].ljust(8, b"\0"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        enc = Cipher(algorithms.TripleDES(key), modes.ECB()).encryptor()
    return enc.update(challenge) + enc.finalize()


class Plain:
    def __init__(self, s):
        self.s = s

    def send(self, data):
        self.s.sendall(data)

    def recv(self, n):
        b = b""
        while len(b) < n:
            c = self.s.recv(n - len(b))
            if not c:
                raise EOFError
            b += c
        return b


class Ws:
    def __init__(self, s):
        self.s, self.buf = s, b""

    def _exact(self, n):
        while len(self.buf) < n:
            c = self.s.recv(65536)
            if not c:
                raise EOFError
            self.buf += c
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def send(self, data):
        mask = os.urandom(4)
        head = bytes([0x82, 0x80 | len(data)]) if len(data) < 126 else bytes([0x82, 0xFE]) + struct.pack(">H", len(data))
        self.s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def recv(self, n):
        """n bytes of the RFB stream, across frames."""
        if not hasattr(self, "data"):
            self.data = b""
        while len(self.data) < n:
            b0, b1 = self._exact(2)
            ln = b1 & 0x7F
            if ln == 126:
                ln = struct.unpack(">H", self._exact(2))[0]
            elif ln == 127:
                ln = struct.unpack(">Q", self._exact(8))[0]
            payload = self._exact(ln)
            if b0 & 0x0F == 8:
                raise EOFError
            if b0 & 0x0F in (1, 2, 0):
                self.data += payload
        out, self.data = self.data[:n], self.data[n:]
        return out


def main():
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    if mode == "ws":
        return upgrade(s)
    if mode == "rfb":
        return handshake(Plain(s))
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return upgrade(ctx.wrap_socket(s), "https")


def upgrade(s, scheme="http"):
    key = base64.b64encode(os.urandom(16)).decode()
    path = os.environ.get("WSPATH", "/websockify")
    s.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: {scheme}://127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: binary\r\n"
               + (f"Cookie: {os.environ['COOKIE']}\r\n" if os.environ.get("COOKIE") else "")
               + (f"{os.environ['HEADER']}\r\n" if os.environ.get("HEADER") else "") + "\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        c = s.recv(1)
        if not c:
            raise EOFError("no upgrade")
        head += c
    if b" 101 " not in head.split(b"\r\n")[0]:
        raise RuntimeError("upgrade refused: " + head.split(b"\r\n")[0].decode())
    return handshake(Ws(s))


def handshake(ws):
    ws.recv(12)
    ws.send(b"RFB 003.008\n")
    types = ws.recv(ws.recv(1)[0])
    if password == "none":
        if list(types) != [1]:
            raise RuntimeError(f"security types {list(types)}, want only None")
        ws.send(b"\x01")
        ok = struct.unpack(">I", ws.recv(4))[0] == 0
        print("ok" if ok else "failed")
        return after_login(ws) if ok else 1
    if 2 not in types:
        raise RuntimeError(f"no VNC authentication in {list(types)}")
    ws.send(b"\x02")
    ws.send(des_answer(ws.recv(16), password))
    ok = struct.unpack(">I", ws.recv(4))[0] == 0
    print("ok" if ok else "failed")
    return after_login(ws) if ok else 1


def after_login(ws):
    ok = True
    if len(sys.argv) > 4 or os.environ.get("HOLD"):
        ws.send(b"\x01")  # shared
        ws.recv(20)
        ws.recv(struct.unpack(">I", ws.recv(4))[0])
    if len(sys.argv) > 4:
        key = int(sys.argv[4], 16)
        ws.send(struct.pack(">BBxxI", 4, 1, key) + struct.pack(">BBxxI", 4, 0, key))
        time.sleep(0.5)  # the gateway acts on them before the connection ends
    if os.environ.get("HOLD"):
        sys.stdout.flush()
        end = time.time() + float(os.environ["HOLD"])
        ws.s.settimeout(0.5)
        try:
            while time.time() < end:
                try:
                    ws.recv(1 << 16)
                except socket.timeout:
                    pass
        except (EOFError, OSError):
            print("closed")
            return 0
        print("open")
    return 0 if ok else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # noqa: BLE001 - any other failure is status 2
        print(f"error: {e}")
        sys.exit(2)
