#!/usr/bin/env python3
"""Sends an HTTP request head a byte at a time and prints after how many seconds the
gateway hung up (or "open" after 20 s). Usage: slowhead.py PORT [tls]"""
import socket
import ssl
import sys
import time

port = int(sys.argv[1])
s = socket.create_connection(("127.0.0.1", port))
t0 = time.monotonic()
if len(sys.argv) > 2 and sys.argv[2] == "tls":
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    s = ctx.wrap_socket(s)
s.settimeout(0.5)
head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-Slow: " + b"a" * 4000
for b in head:
    if time.monotonic() - t0 > 20:
        print("open")
        sys.exit(1)
    try:
        s.sendall(bytes([b]))
        s.recv(1)  # an answer or the end: either way the gateway stopped reading
        break
    except (socket.timeout, TimeoutError):
        continue
    except (OSError, ssl.SSLError):
        break
print(round(time.monotonic() - t0, 1))
