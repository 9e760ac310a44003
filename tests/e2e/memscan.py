#!/usr/bin/env python3
"""memscan.py PID TEXT: counts TEXT in the readable memory of a running process (what a core
dump would hold). Exit 0 and prints the count; exit 2 when the memory cannot be read."""
import sys


def main():
    pid, text = sys.argv[1], sys.argv[2].encode()
    found = 0
    readable = 0
    try:
        maps = open(f"/proc/{pid}/maps").read().splitlines()
        mem = open(f"/proc/{pid}/mem", "rb", 0)
    except OSError as e:
        print(f"cannot read the memory of {pid}: {e}", file=sys.stderr)
        return 2
    for line in maps:
        fields = line.split()
        if "r" not in fields[1] or (len(fields) > 5 and fields[5] in ("[vvar]", "[vsyscall]")):
            continue
        lo, hi = (int(x, 16) for x in fields[0].split("-"))
        pos, tail = lo, b""
        while pos < hi:
            n = min(1 << 22, hi - pos)
            try:
                mem.seek(pos)
                chunk = mem.read(n)
            except (OSError, ValueError, OverflowError):
                break
            readable += len(chunk)
            data = tail + chunk
            found += data.count(text)
            tail = data[-(len(text) - 1):] if len(text) > 1 else b""
            pos += n
    if readable == 0:
        print(f"nothing of {pid} was readable", file=sys.stderr)
        return 2
    print(found)
    return 0


if __name__ == "__main__":
    sys.exit(main())
