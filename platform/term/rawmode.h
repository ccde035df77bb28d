// The installer's raw mode of the terminal, worked out from the modes it had:
// no echo, no line editing, no signals from keys (Ctrl+C is a key), no flow
// control, no CR/LF translation either way, one byte at a time. Pure, so that
// the key-code tool reads keys in exactly the mode the installer does.
#pragma once
#include <termios.h>

namespace term {

inline void MakeRaw(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cflag |= CS8;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

}  // namespace term
