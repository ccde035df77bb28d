// The terminal backend: the screen. Until the first full-screen operation the
// console output is plain text at the terminal's cursor; from then on the
// terminal shows the text buffer, presented cell by cell, or, while it is
// smaller than 80 x 25, a message saying what size is needed.
//
//   Size        the size message, the rows as lines at the end
//   Presenting  the text buffer to the terminal
//   host::      the screen calls of platform/host.h
#include <string.h>
#include <sys/ioctl.h>

#include "platform/bios/bios.h"
#include "platform/host.h"
#include "platform/sys/syscalls.h"
#include "platform/term/terminal.h"

namespace term {
namespace {

char outBuf[65536];  // one frame of output

}  // namespace

// ============================================================================
// Size
// ============================================================================

void CheckSize() {
    winsize ws;
    state.tooSmall = sys::table.osIoctl(state.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 &&
                     (ws.ws_col < bios::kColumns || ws.ws_row < bios::kRows);
    if (!state.tooSmall) return;
    char msg[160];
    size_t n = present::PutZ(msg, "\x1b[0m\x1b[H\x1b[2JThe installer needs a terminal of 80 x 25 or larger;\r\nthis one is ");
    n += present::PutNumber(msg + n, ws.ws_col);
    n += present::PutZ(msg + n, " x ");
    n += present::PutNumber(msg + n, ws.ws_row);
    n += present::PutZ(msg + n, ". Please enlarge it.");
    WriteAll(msg, n);
}

// The size message gives way to the screen's rows as plain lines (top to the
// last one in use, trailing blanks dropped), so that the last word of the run
// (a cancel, a fatal message, the end of an upgrade) is read; the shell's
// prompt comes after them.
void ScreenAsLines() {
    const uint8_t* cells = bios::TextBuffer();
    int last = bios::CursorRow() - 1;
    uint8_t used[bios::kRows] = {};  // each row's length without its trailing blanks
    for (int r = 0; r < bios::kRows; ++r) {
        const uint8_t* row = cells + r * bios::kColumns * 2;
        int n = bios::kColumns;
        while (n > 0 && row[(n - 1) * 2] == ' ') --n;
        used[r] = static_cast<uint8_t>(n);
        if (n > 0 && r > last) last = r;
    }
    WriteZ("\x1b[0m\x1b[H\x1b[2J");
    for (int r = 0; r <= last; ++r) {
        const uint8_t* row = cells + r * bios::kColumns * 2;
        char line[bios::kColumns * 4 + 2];
        size_t n = 0;
        for (int c = 0; c < used[r]; ++c) n += present::PlainGlyph(row[c * 2], state.style.ascii, line + n);
        line[n++] = '\r';
        line[n++] = '\n';
        WriteAll(line, n);
    }
    state.fullScreen = false;  // the restore no longer puts the cursor back into the screen
    UpdateRestoreText();
}

// ============================================================================
// Presenting
// ============================================================================

size_t PresentNow() {
    LookAtSignals();
    state.lastPresentMs = NowMs();
    if (!state.fullScreen || state.tooSmall) return 0;
    if (state.repaint) present::Forget(state.shown);
    size_t n = present::Present(bios::TextBuffer(), state.shown, state.style, bios::CursorRow(),
                                bios::CursorCol(), bios::CursorVisible(), state.repaint, outBuf, 0,
                                sizeof outBuf);
    state.repaint = false;
    state.needRestore = 1;
    UpdateRestoreText();
    WriteAll(outBuf, n);
    return n;
}

}  // namespace term

// ============================================================================
// host::
// ============================================================================

namespace host {

using term::state;

// Each call but KeyWaiting tells the key wait that the program did more than
// ask for keys (input.cpp).

void EnterFullScreen() {
    state.lastPollEmpty = false;
    if (state.fullScreen) return;
    if (state.dumbTerminal) term::CannotShowScreen();
    state.fullScreen = true;
    state.repaint = true;
    state.needRestore = 1;
    term::AskKeyModes();
    term::CheckSize();
}

bool InFullScreen() { return state.fullScreen; }

void PlainWrite(const uint8_t* bytes, size_t n) {
    state.lastPollEmpty = false;
    char buf[1024];
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = bytes[i];
        if (b == 13 || b == 10 || b == 8 || b == 7) buf[used++] = static_cast<char>(b);
        else used += present::PlainGlyph(b, state.style.ascii, buf + used);
        if (used > sizeof buf - 4) {
            term::WriteAll(buf, used);
            used = 0;
        }
    }
    term::WriteAll(buf, used);
}

void Beep() {
    state.lastPollEmpty = false;
    term::WriteAll("\a", 1);
}

void Idle() {
    state.lastPollEmpty = false;
    if (term::NowMs() - state.lastPresentMs >= term::kIdlePresentMs) term::PresentNow();
}

}  // namespace host
