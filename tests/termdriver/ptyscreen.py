#!/usr/bin/python3
"""Runs a program on a pseudo-terminal of 80 x 25 and shows each of its screens as
an independent terminal emulator (pyte) draws them, fed the program's bytes as
ASCII, not UTF-8: a VT100 that knows its line-drawing set and nothing else.

    ptyscreen.py [--utf8] [--raw FILE] [--env NAME=VALUE]... [--key BYTES]... -- PROGRAM [ARGS]...
    ptyscreen.py compare UTF8_SCREENS ASCII_SCREENS

The program starts with exactly the --env variables as its environment (so
that nothing of Python's own locale handling reaches it). Each screen is printed once
it stands (output came, then nothing for 150 ms); then the next --key is sent
(BYTES with Python escapes: \\r, \\x1b). After the last key the script waits for
the exit and prints the last screen. Output, per screen:

    screen N
    row R|the 80 characters of row R        (R = 0 to 24)
    reverse R|80 marks: R for a cell in reverse video, . otherwise
and at the end:
    highest byte XX                         (the highest byte value written)
    exit STATUS

--utf8 feeds the bytes as UTF-8 instead (the reference); --raw keeps every byte
written in FILE. compare reads two such outputs of the same run, one from a
UTF-8 locale (--utf8) and one from another, and prints every cell where the
second does not show what a terminal without UTF-8 should show for the first:
the same ASCII character, a line of the same shape (single for double), a
blank in reverse video for a full block, a base letter for an accented one, a
printable ASCII character for any other glyph. It ends with "N cells differ".
"""
import os
import pty
import select
import signal
import sys
import time

import pyte

QUIET = 0.15
GIVE_UP = 10.0


USAGE = "usage: ptyscreen.py [--utf8] [--raw FILE] [--env NAME=VALUE]... [--key BYTES]... -- PROGRAM [ARGS]...\n" \
        "       ptyscreen.py compare UTF8_SCREENS ASCII_SCREENS"


def main(argv):
    if argv and argv[0] == "compare":
        if len(argv) != 3:
            sys.exit(USAGE)
        return compare(argv[1], argv[2])
    keys = []
    env = {}
    utf8 = False
    raw = None
    while argv and argv[0] != "--":
        if argv[0] == "--key" and len(argv) > 1:
            keys.append(argv[1].encode("latin-1").decode("unicode_escape").encode("latin-1"))
            argv = argv[2:]
        elif argv[0] == "--raw" and len(argv) > 1:
            raw = open(argv[1], "wb")
            argv = argv[2:]
        elif argv[0] == "--env" and len(argv) > 1 and "=" in argv[1]:
            name, value = argv[1].split("=", 1)
            env[name] = value
            argv = argv[2:]
        elif argv[0] == "--utf8":
            utf8 = True
            argv = argv[1:]
        else:
            sys.exit(USAGE)
    program = argv[1:]
    if not program:
        sys.exit(USAGE)

    screen = pyte.Screen(80, 25)
    stream = pyte.ByteStream(screen) if utf8 else pyte.Stream(screen)
    if not utf8:
        stream.use_utf8 = False  # the bytes as a terminal that is not UTF-8 takes them
    highest = 0

    pid, fd = pty.fork()
    if pid == 0:
        import fcntl
        import struct
        import termios
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.execvpe(program[0], program, env)

    def pump(wait):
        nonlocal highest
        ready, _, _ = select.select([fd], [], [], wait)
        if not ready:
            return None
        try:
            data = os.read(fd, 65536)
        except OSError:
            return b""
        if data:
            highest = max(highest, max(data))
            # pyte takes a private CSI ... s for its margins and fails on it:
            # xterm's save and restore of a mode (ESC [ ? 1036 s / r, around
            # the installer's Alt mode) change nothing on the screen.
            shown = data.replace(b"\x1b[?1036s", b"").replace(b"\x1b[?1036r", b"")
            stream.feed(shown if utf8 else shown.decode("latin-1"))
            if raw:
                raw.write(data)
        return data

    def settle():
        """Waits for output and then QUIET seconds without any; False at the end."""
        seen = False
        end = time.monotonic() + GIVE_UP
        while time.monotonic() < end:
            data = pump(QUIET)
            if data == b"":
                return False
            if data is None and seen:
                return True
            if data:
                seen = True
        return True

    def show(n):
        print("screen %d" % n)
        for r in range(25):
            line = screen.buffer[r]
            print("row %d|%s" % (r, "".join(line[c].data for c in range(80))))
            print("reverse %d|%s" % (r, "".join("R" if line[c].reverse else "." for c in range(80))))
        sys.stdout.flush()

    alive = settle()
    n = 0
    for key in keys:
        show(n)
        n += 1
        if not alive:
            break
        os.write(fd, key)
        alive = settle()
    end = time.monotonic() + (GIVE_UP if alive else 0)
    while alive and pump(1.0) != b"" and time.monotonic() < end:
        pass
    show(n)
    wait_end = time.monotonic() + 2.0
    done, status = os.waitpid(pid, os.WNOHANG)
    while done == 0 and time.monotonic() < wait_end:
        time.sleep(0.01)
        done, status = os.waitpid(pid, os.WNOHANG)
    if done == 0:  # it did not end: stopped here, and its exit shows the signal
        os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
    if raw:
        raw.close()
    print("highest byte %02X" % highest)
    print("exit %d" % (os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)))


# ---- compare --------------------------------------------------------------------

# Box-drawing glyphs and the lines they join (up, down, left, right).
JOINS = {}
for glyphs, joins in (("─═", "lr"), ("│║", "ud"), ("┌╒╓╔", "dr"), ("┐╕╖╗", "dl"), ("└╘╙╚", "ur"),
                      ("┘╛╜╝", "ul"), ("├╞╟╠", "udr"), ("┤╡╢╣", "udl"), ("┬╤╥╦", "dlr"),
                      ("┴╧╨╩", "ulr"), ("┼╪╫╬", "udlr")):
    for g in glyphs:
        JOINS[g] = (joins, glyphs[0])
ACCENTED = dict(zip("ÇüéâäàåçêëèïîìÄÅÉôöòûùÿÖÜáíóúñÑ", "CueaaaaceeeiiiAAEooouuyOUaioun"))


def screens(path):
    """The screens of a ptyscreen output: a list of (rows, reverse masks)."""
    result = []
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("screen "):
            result.append(([], []))
        elif line.startswith("row "):
            result[-1][0].append(line.split("|", 1)[1])
        elif line.startswith("reverse "):
            result[-1][1].append(line.split("|", 1)[1])
    return result


def expected(glyph):
    """What a terminal without UTF-8 shows for glyph: (characters allowed, reverse toggled)."""
    if " " <= glyph <= "~":
        return glyph, False
    if glyph in JOINS:
        return JOINS[glyph][1], False
    if glyph == "█":
        return " ", True
    if glyph in ACCENTED:
        return ACCENTED[glyph], False
    return None, False  # any printable ASCII character or line-drawing glyph


def compare(utf8_path, ascii_path):
    want, got = screens(utf8_path), screens(ascii_path)
    bad = 0
    if len(want) != len(got):
        print("%d screens in UTF-8, %d without" % (len(want), len(got)))
        bad += 1
    for n, ((wrows, wrev), (grows, grev)) in enumerate(zip(want, got)):
        for r in range(min(len(wrows), len(grows))):
            for c in range(80):
                chars, flip = expected(wrows[r][c])
                g = grows[r][c]
                rev_ok = (grev[r][c] == "R") == ((wrev[r][c] == "R") != flip)
                if chars is None:
                    ok = (" " <= g <= "~" or g in "▒◆·°±≤≥π£⎺⎽│") and grev[r][c] == wrev[r][c]
                else:
                    ok = g in chars and rev_ok
                if not ok:
                    bad += 1
                    if bad <= 20:
                        print("screen %d row %d col %d: UTF-8 shows %r%s, without it %r%s" % (
                            n, r, c, wrows[r][c], " reversed" if wrev[r][c] == "R" else "",
                            g, " reversed" if grev[r][c] == "R" else ""))
    print("%d cells differ" % bad)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
