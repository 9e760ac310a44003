#!/usr/bin/env python3
"""A slow, unreliable link between a client and a server on loopback, in user space.

Usage: slowlink.py TARGET_PORT DELAY_MS [--jitter MS] [--loss PERCENT] [--stall MS] [--random-state N]

Listens on 127.0.0.1 (a free port, printed as "slowlink: listening on 127.0.0.1:PORT") and
relays every connection to 127.0.0.1:TARGET_PORT. Each chunk read in either direction is
delivered DELAY_MS later, plus a random jitter of up to --jitter ms. TCP keeps its bytes in
order, so a chunk never overtakes the one before it: jitter bunches chunks up instead. A lost
segment is modelled the way TCP makes it look to the programs at both ends: with probability
--loss per chunk, that chunk and everything after it waits a further --stall ms (a
retransmission time-out).
"""
import argparse
import heapq
import random
import socket
import sys
import threading
import time


def pump(src, dst, args, rng, lock):
    queue = []  # (due, seq, data)
    cond = threading.Condition()
    done = [False]
    last_due = [0.0]

    def sender():
        seq_sent = 0
        while True:
            with cond:
                while not queue and not done[0]:
                    cond.wait()
                if not queue and done[0]:
                    break
                due, _, data = queue[0]
                now = time.monotonic()
                if due > now:
                    cond.wait(due - now)
                    continue
                heapq.heappop(queue)
            try:
                if data is None:
                    dst.shutdown(socket.SHUT_WR)
                else:
                    dst.sendall(data)
            except OSError:
                break
            seq_sent += 1
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    t = threading.Thread(target=sender, daemon=True)
    t.start()
    seq = 0
    while True:
        try:
            data = src.recv(65536)
        except OSError:
            data = b""
        now = time.monotonic()
        with lock:
            extra = rng.uniform(0, args.jitter) if args.jitter else 0.0
            lost = args.loss and rng.uniform(0, 100) < args.loss
        due = now + (args.delay + extra) / 1000.0
        if lost:
            due += args.stall / 1000.0
        due = max(due, last_due[0])  # in order, as TCP delivers
        last_due[0] = due
        with cond:
            heapq.heappush(queue, (due, seq, data if data else None))
            seq += 1
            cond.notify()
        if not data:
            break
    with cond:
        done[0] = True
        cond.notify()
    t.join()


def serve(conn, args, rng, lock):
    try:
        up = socket.create_connection(("127.0.0.1", args.target))
    except OSError:
        conn.close()
        return
    for s in (conn, up):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    a = threading.Thread(target=pump, args=(conn, up, args, rng, lock), daemon=True)
    b = threading.Thread(target=pump, args=(up, conn, args, rng, lock), daemon=True)
    a.start()
    b.start()
    a.join()
    b.join()
    conn.close()
    up.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("target", type=int)
    p.add_argument("delay", type=float)
    p.add_argument("--jitter", type=float, default=0.0)
    p.add_argument("--loss", type=float, default=0.0)
    p.add_argument("--stall", type=float, default=600.0)
    p.add_argument("--random-state", type=int, default=None)
    args = p.parse_args()
    rng = random.Random(args.random_state)
    lock = threading.Lock()
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)
    print("slowlink: listening on 127.0.0.1:%d" % ls.getsockname()[1], flush=True)
    while True:
        c, _ = ls.accept()
        threading.Thread(target=serve, args=(c, args, rng, lock), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
