#!/usr/bin/env python3
"""How many bytes a terminal holds in its input queue that no program has read.

    ttyqueue.py TTY            prints the count
    ttyqueue.py TTY --wait N   waits up to 5 s until it holds at least N bytes;
                               prints the count, exit status 1 if it never did

The system tests use it as the sign that typed keys have reached the terminal
and stand there unread (the installer reads no key while its screen cannot be
seen), rather than sleeping and hoping the keys have arrived.
"""
import fcntl
import os
import struct
import sys
import termios
import time


def queued(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def main():
    if len(sys.argv) not in (2, 4) or (len(sys.argv) == 4 and sys.argv[2] != "--wait"):
        sys.exit("usage: ttyqueue.py TTY [--wait N]")
    fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    want = int(sys.argv[3]) if len(sys.argv) == 4 else 0
    end = time.monotonic() + 5
    n = queued(fd)
    while n < want and time.monotonic() < end:
        time.sleep(0.02)
        n = queued(fd)
    print(n)
    sys.exit(0 if n >= want else 1)


if __name__ == "__main__":
    main()
