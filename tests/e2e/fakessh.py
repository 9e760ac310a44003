#!/usr/bin/env python3
# Stands in for ssh on PATH: writes its arguments to $FAKESSH_LOG, then does what
# "-N -L ADDR:PORT:HOST:HOSTPORT" does (listens on ADDR:PORT and relays each connection to
# HOST:HOSTPORT) and logs what went through. FAKESSH_MODE=deny fails as a refused login.
import os
import signal
import socket
import sys
import threading

log = open(os.environ["FAKESSH_LOG"], "a", buffering=1)
log.write("args " + " ".join(sys.argv[1:]) + "\n")
log.write("pid %d\n" % os.getpid())
if os.environ.get("FAKESSH_MODE") == "deny":
    sys.stderr.write("admin@jump: Permission denied (publickey).\n")
    sys.exit(255)
args = sys.argv[1:]
forward = args[args.index("-L") + 1]
laddr, lport, rest = forward.split(":", 2)
rhost, rport = rest.rsplit(":", 1)
rhost = rhost.strip("[]")


def stop(*_):
    # The relay threads may not have seen their connection's end yet.
    with lock:
        log.write("relayed %d\n" % total[0])
    log.write("closed\n")
    os._exit(0)


lock = threading.Lock()
total = [0]
signal.signal(signal.SIGTERM, stop)
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind((laddr, int(lport)))
srv.listen(4)


def pump(a, b):
    try:
        while True:
            d = a.recv(65536)
            if not d:
                break
            b.sendall(d)
            with lock:
                total[0] += len(d)
    except OSError:
        pass
    finally:
        try:
            b.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        log.write("relayed %d\n" % total[0])


while True:
    c, _ = srv.accept()
    log.write("accepted\n")
    r = socket.create_connection((rhost, int(rport)))
    threading.Thread(target=pump, args=(c, r), daemon=True).start()
    threading.Thread(target=pump, args=(r, c), daemon=True).start()
