// The installer's raw mode of the terminal, worked out from the modes it had:
// no echo, no line editing, no signals from keys (Ctrl+C is a key), no flow
// control, no CR/LF translation either way, one byte at a time; and the key
// modes it asks of the terminal while it runs. Pure, so that the key-code tool
// reads keys in exactly the modes the installer does.
#pragma once
#include <termios.h>

namespace term {

// Asked for while the installer runs, as full-screen programs do: keypad
// transmit mode (application cursor keys, ESC [ ? 1 h, and application keypad,
// ESC =), in which st, for one, sends ESC [ 3 ~ for Delete and ESC [ 2 ~ for
// Insert; and xterm's metaSendsEscape (ESC [ ? 1036 h), so that Alt+0 comes as
// ESC 0 rather than the byte B0h. Terminals without a mode ignore it. The
// user's own metaSendsEscape is saved first (ESC [ ? 1036 s) and put back
// after (ESC [ ? 1036 r): xfce4-terminal, for one, has it on, and switching it
// off would leave Alt dead in the shell.
constexpr char kKeyModesOn[] = "\x1b[?1036s\x1b[?1h\x1b=\x1b[?1036h";
// Both given back: at every exit, suspend and hand-over. (The keypad is reset
// rather than restored: st does not restore a saved ESC [ ? 1 mode.)
constexpr char kKeyModesOff[] = "\x1b[?1036r\x1b[?1l\x1b>";

inline void MakeRaw(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cflag |= CS8;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

}  // namespace term
