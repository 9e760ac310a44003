#!/usr/bin/env python3
"""Hand-written broken console services for the tools' failure reports.

Usage: fakebmc.py MODE  (prints its loopback port, then serves until killed)
  ssh            answers with another protocol's banner and waits
  silent         accepts and never speaks
  close-login    speaks up to the credentials, then closes
  dribble        sends the version text one byte every 2 s
"""
import socket
import sys
import threading
import time


def serve(conn, mode):
    try:
        if mode == "ssh":
            conn.sendall(b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n")
            time.sleep(120)
        elif mode == "silent":
            time.sleep(120)
        elif mode == "close-login":
            conn.sendall(b"RFB 003.008\n")
            conn.recv(12)
            conn.sendall(bytes([1, 1]))
            conn.recv(1)
            conn.sendall(bytes(24))
            got = 0
            while got < 48:
                b = conn.recv(48 - got)
                if not b:
                    break
                got += len(b)
        elif mode == "dribble":
            for b in b"RFB 003.008\n" * 10:
                conn.sendall(bytes([b]))
                time.sleep(2)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    mode = sys.argv[1]
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    print(s.getsockname()[1], flush=True)
    deadline = time.time() + 240
    s.settimeout(1)
    while time.time() < deadline:
        try:
            c, _ = s.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(c, mode), daemon=True).start()


if __name__ == "__main__":
    main()
