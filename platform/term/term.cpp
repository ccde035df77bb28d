// The product's host backend: a real terminal on /dev/tty. This file starts
// it, lends the terminal to child programs and ends the run; the screen is in
// output.cpp, the keys in input.cpp, the modes and their restore in
// restore.cpp, and the state they share in terminal.h.
//
//   Hand-over   the stuffed command line at the end
//   host::      start-up, children, the end
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>

#include "platform/bios/bios.h"
#include "platform/dos/progfind.h"
#include "platform/host.h"
#include "platform/sys/program.h"
#include "platform/sys/syscalls.h"
#include "platform/term/terminal.h"
#include "platform/text/cp437.h"

namespace term {

// TERM=dumb cannot place the cursor: one plain line says what is needed, and
// the run ends with nothing else written.
void CannotShowScreen() {
    WriteZ("The installer needs a terminal that can move its cursor; TERM=dumb cannot.\r\n");
    DrainInput();
    SavedModes();
    state.needRestore = 0;
    exit(200);
}

// ============================================================================
// Hand-over
// ============================================================================

namespace {

// Runs the stuffed command line as the command interpreter would: the first word
// is the program, found in the current directory and then on PATH; the other
// words are its arguments. Waits for it, then restores the terminal's modes.
__attribute__((always_inline)) inline void RunCommandLine(const uint8_t* line, int len) {
    char text[256 * 3 + 1];  // the line in UTF-8, words NUL-terminated
    char* argv[32];
    int argc = 0;
    size_t n = 0;
    for (int i = 0; i < len;) {
        while (i < len && line[i] == ' ') ++i;
        if (i == len) break;
        if (argc < 31) argv[argc++] = text + n;
        while (i < len && line[i] != ' ') n += cp437::EncodeUtf8(cp437::Glyph(line[i++]), text + n);
        text[n++] = 0;
    }
    if (argc == 0) return;
    argv[argc] = nullptr;
    char path[4096];
    bool bad = true;
    if (progfind::FindProgram(argv[0], path, sizeof path)) {
        argv[0] = path;
        state.childRunning = 1;
        // A batch file or a script without an interpreter line runs through the shell.
        sys::RunResult run = sys::RunProgram(path, argv, true);
        bad = run.stage == sys::kNoPipe || run.stage == sys::kNoFork;
        // The shell gets the terminal in the modes it had, whatever the command left.
        if (!bad) SavedModes();
    }
    if (bad) WriteZ("Bad command or file name\r\n");
    state.childRunning = 0;
}

}  // namespace
}  // namespace term

// ============================================================================
// host::
// ============================================================================

namespace host {

using term::state;

void Open() {
    if (state.opened) return;
    term::ResetState();
    state.opened = true;
    bool stdinTty = sys::table.osIsatty(0) != 0;
    int tty = sys::table.osOpen("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
    if (tty >= 0) {
        state.outFd = tty;
        state.ttyFd = tty;
    } else {
        state.outFd = 1;
        state.ttyFd = stdinTty ? 0 : (sys::table.osIsatty(1) ? 1 : -1);
    }
    state.inFd = stdinTty && tty >= 0 ? tty : 0;
    state.inputIsTty = sys::table.osIsatty(state.inFd) != 0;
    if (state.ttyFd >= 0 && sys::table.osTcgetattr(state.ttyFd, &state.savedModes) == 0) state.haveSavedModes = true;

    // Colour unless the user asked for none or the terminal type shows none.
    const char* noColour = sys::table.osGetenv("NO_COLOR");
    const char* type = sys::table.osGetenv("TERM");
    if (!type) type = "";  // no terminal type: as an empty one
    state.dumbTerminal = strcmp(type, "dumb") == 0;
    size_t tl = strlen(type);
    bool mono = (noColour && *noColour) || !*type || state.dumbTerminal || strncmp(type, "vt", 2) == 0 ||
                (tl >= 5 && strcmp(type + tl - 5, "-mono") == 0);
    state.style.mono = mono;
    state.style.brightBackground = strncmp(type, "linux", 5) != 0;
    state.style.ascii = !present::Utf8Locale(sys::table.osGetenv("LC_ALL"), sys::table.osGetenv("LC_CTYPE"),
                                             sys::table.osGetenv("LANG"));
    bios::SetMonochrome(mono);

    term::UpdateRestoreText();
    term::OpenWakePipe();
    term::InstallHandlers();
    term::RawMode();
}

void BeforeChild() {
    state.lastPollEmpty = false;
    term::PresentNow();
    char seq[32];
    size_t n = 0;
    memcpy(seq, "\x1b[0m", 4);
    n = 4;
    if (state.fullScreen) n += present::CursorTo(bios::CursorRow(), bios::CursorCol(), seq + n);
    memcpy(seq + n, "\x1b[?25h", 6);
    n += 6;
    term::WriteAll(seq, n);
    term::SavedModes();
    state.childRunning = 1;
}

void AfterChild() {
    state.lastPollEmpty = false;
    state.childRunning = 0;
    term::RawMode();
    state.repaint = true;
}

[[noreturn]] void Terminate(uint8_t code) {
    term::PresentNow();
    term::DrainInput();
    if (state.fullScreen && state.tooSmall) term::ScreenAsLines();
    term::RestoreTerminal(false);
    uint8_t line[256];
    int len = 0;
    while (!bios::KeyBufferEmpty()) {
        uint8_t c = static_cast<uint8_t>(bios::TakeBufferedKey() & 0xFF);
        if (c == 13) break;
        if (len < 255) line[len++] = c;
    }
    term::RunCommandLine(line, len);
    exit(code);
}

}  // namespace host
