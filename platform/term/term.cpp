// The product's host backend: a real terminal on /dev/tty.
//
//   State       descriptors, modes, keys, what the terminal shows
//   Restore     the restore text, signal handlers, atexit
//   Output      writing, presenting, the size message
//   Input       reading, the ESC wait, input gone
//   host::      the interface of platform/host.h
//   Hand-over   the stuffed command line at the end
//
// Keys come from the terminal, or from standard input when that is not a
// terminal (end of input: the input is gone). The terminal stays in raw mode
// while the program runs; every way out restores its modes and a visible cursor.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/bios/bios.h"
#include "platform/bios/keys.h"
#include "platform/text/cp437.h"
#include "platform/host.h"
#include "platform/term/keydecode.h"
#include "platform/term/present.h"
#include "platform/term/rawmode.h"
#include "platform/dos/progfind.h"
#include "platform/sys/program.h"
#include "platform/sys/syscalls.h"
#include "platform/text/text.h"

namespace {

// ============================================================================
// State
// ============================================================================

constexpr int kEscWaitMs = 30;     // a lone ESC is ESC after this long without more bytes
constexpr int kIdlePresentMs = 40; // long work presents at most this often
constexpr int kQueueSize = 128;    // decoded keys not yet read

bool opened = false;          // Open ran
int inFd = 0;                 // where keys come from
int outFd = 1;                // where the screen goes
int ttyFd = -1;               // the terminal whose modes we own (-1: none)
bool inputIsTty = false;      // keys come from the terminal (drained at the end)
termios savedModes;           // the terminal's modes at start-up
bool haveSavedModes = false;  // savedModes holds something to restore
present::Style style;         // colour or monochrome, bright backgrounds
present::Terminal shown;      // what the terminal shows
char outBuf[65536];           // one frame of output
bool fullScreen = false;      // the terminal shows the text buffer
bool repaint = true;          // the next present clears and draws everything
bool tooSmall = false;        // the terminal is below 80 x 25: a message instead, and keys wait
bool dumbTerminal = false;    // TERM=dumb: no cursor addressing, so no screen
keydecode::Decoder decoder;   // bytes read but not yet keys
int64_t lastByteMs = 0;       // when the last input byte came (for the ESC wait)
int64_t lastPresentMs = 0;    // when Idle last presented
uint16_t queue[kQueueSize];   // decoded keys
int queueHead = 0, queueCount = 0;
bool inputGone = false;       // hang-up, end of input or a read error
bool escArmed = false;        // input gone: an ESC is waiting now
bool lastPollEmpty = false;   // the previous KeyWaiting found nothing (then it waits a little)

// Set by signal handlers, looked at by the main flow.
volatile sig_atomic_t needRestore = 0;   // raw mode or screen drawing is in effect
volatile sig_atomic_t childRunning = 0;  // keyboard signals are the child's
volatile sig_atomic_t hangUp = 0;        // SIGHUP came
volatile sig_atomic_t resized = 0;       // SIGWINCH came
volatile sig_atomic_t continued = 0;     // SIGCONT came

// The restore text written on every way out, prepared in the main flow so that
// a signal handler only has to write it; two copies so one is always whole.
char restoreText[2][48];
volatile sig_atomic_t restoreLen[2] = {0, 0};
volatile sig_atomic_t restoreIdx = 0;

char altStack[16384];  // signal stack, so a stack overflow still restores the terminal

int64_t NowMs() {
    timespec ts;
    sys::table.osClockGettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ============================================================================
// Restore
// ============================================================================

// Writes all of n bytes (async-signal-safe); gives up on a dead terminal.
void WriteAll(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = sys::table.osWrite(outFd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
            pollfd pf = {outFd, POLLOUT, 0};
            sys::table.osPoll(&pf, 1, 100);
        } else if (!(w < 0 && errno == EINTR)) {
            return;
        }
    }
}

void WriteZ(const char* z) { WriteAll(z, strlen(z)); }

// SGR reset, visible cursor, and the cursor at the DOS cursor when in full screen.
void UpdateRestoreText() {
    int next = 1 - restoreIdx;
    char* p = restoreText[next];
    size_t n = 0;
    if (style.ascii) {  // G0 back from the line-drawing set, should a frame be cut off
        memcpy(p, "\x1b(B", 3);
        n = 3;
    }
    memcpy(p + n, "\x1b[0m\x1b[?25h", 10);
    n += 10;
    if (fullScreen) n += present::CursorTo(bios::CursorRow(), bios::CursorCol(), p + n);
    restoreLen[next] = static_cast<sig_atomic_t>(n);
    restoreIdx = next;
}

// Terminal modes and look as they were (async-signal-safe). below: the cursor
// goes to the line under the screen, so that what the shell writes next (after a
// signal, "Terminated" and the like) stands below the dialog, not inside it.
void RestoreTerminal(bool below) {
    if (!needRestore) return;
    needRestore = 0;
    int i = restoreIdx;
    WriteAll(restoreText[i], static_cast<size_t>(restoreLen[i]));
    if (below && fullScreen) WriteZ("\x1b[25;1H\r\n");
    if (ttyFd >= 0 && haveSavedModes) sys::table.osTcsetattr(ttyFd, TCSANOW, &savedModes);
}

void RawMode() {
    if (ttyFd < 0 || !haveSavedModes) return;
    termios t = savedModes;
    term::MakeRaw(t);
    sys::table.osTcsetattr(ttyFd, TCSANOW, &t);
    needRestore = 1;
}

void Catch(int sig, void (*fn)(int), int flags) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = fn;
    sa.sa_flags = flags;
    sys::table.osSigaction(sig, &sa, nullptr);
}

// Terminating signals and crashes: restore, then die by the same signal.
void OnFatalSignal(int sig) {
    if ((sig == SIGINT || sig == SIGQUIT) && childRunning) return;  // the child's Ctrl+C, not ours
    RestoreTerminal(true);
    Catch(sig, SIG_DFL, 0);
    sys::table.osRaise(sig);
}

// A stop from outside (Ctrl+Z is a key): the terminal as it was while stopped.
void OnStop(int) {
    if (!childRunning) RestoreTerminal(true);
    sys::table.osRaise(SIGSTOP);
}

void OnFlag(int sig) {
    if (sig == SIGHUP) hangUp = 1;
    if (sig == SIGWINCH) resized = 1;
    if (sig == SIGCONT) continued = 1;
}

void OnPipe(int) {}  // a caught signal, unlike an ignored one, is not inherited by children

// Every normal end, also one that does not pass Terminate. A destructor
// function rather than atexit, which would need the C++ runtime's hook.
__attribute__((destructor)) void RestoreAtExit() { RestoreTerminal(false); }

void InstallHandlers() {
    stack_t ss;
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ss.ss_flags = 0;
    sys::table.osSigaltstack(&ss, nullptr);
    // Every signal whose default ends the program, so none leaves the terminal raw.
    const int fatal[] = {SIGTERM, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
                         SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS, SIGTRAP,
                         SIGIO, SIGPWR, SIGSTKFLT};
    for (int sig : fatal) Catch(sig, OnFatalSignal, SA_ONSTACK);
    Catch(SIGTSTP, OnStop, 0);
    Catch(SIGHUP, OnFlag, 0);
    Catch(SIGWINCH, OnFlag, 0);
    Catch(SIGCONT, OnFlag, 0);
    Catch(SIGPIPE, OnPipe, 0);
    // A file past the size limit is a failed write (EFBIG): a short count, as a full disk.
    Catch(SIGXFSZ, OnPipe, 0);
}

// ============================================================================
// Output
// ============================================================================

size_t Put(char* out, const char* z) {
    size_t n = strlen(z);
    memcpy(out, z, n);
    return n;
}

size_t PutNumber(char* out, int v) {
    tv::Text t = tv::DecimalText(v);
    memcpy(out, t.ch, t.len);
    return t.len;
}

// Notes the terminal's size; below 80 x 25 it says so instead of showing the screen.
void CheckSize() {
    winsize ws;
    tooSmall = sys::table.osIoctl(outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 &&
               (ws.ws_col < bios::kColumns || ws.ws_row < bios::kRows);
    if (!tooSmall) return;
    char msg[160];
    size_t n = Put(msg, "\x1b[0m\x1b[H\x1b[2JThe installer needs a terminal of 80 x 25 or larger;\r\nthis one is ");
    n += PutNumber(msg + n, ws.ws_col);
    n += Put(msg + n, " x ");
    n += PutNumber(msg + n, ws.ws_row);
    n += Put(msg + n, ". Please enlarge it.");
    WriteAll(msg, n);
}

void LookAtSignals();

// The end of a run in a terminal too small for the screen: the size message
// gives way to the screen's rows as plain lines (top to the last one in use,
// trailing blanks dropped), so that the last word of the run (a cancel, a fatal
// message, the end of an upgrade) is read; the shell's prompt comes after them.
void ScreenAsLines() {
    const uint8_t* cells = bios::TextBuffer();
    int last = bios::CursorRow() - 1;
    for (int r = 0; r < bios::kRows; ++r)
        for (int c = 0; c < bios::kColumns; ++c)
            if (cells[(r * bios::kColumns + c) * 2] != ' ') last = r > last ? r : last;
    WriteZ("\x1b[0m\x1b[H\x1b[2J");
    for (int r = 0; r <= last; ++r) {
        const uint8_t* row = cells + r * bios::kColumns * 2;
        int n = bios::kColumns;
        while (n > 0 && row[(n - 1) * 2] == ' ') --n;
        char line[bios::kColumns * 4 + 2];
        size_t used = 0;
        for (int c = 0; c < n; ++c) used += present::PlainGlyph(row[c * 2], style.ascii, line + used);
        line[used++] = '\r';
        line[used++] = '\n';
        WriteAll(line, used);
    }
    fullScreen = false;  // the restore no longer puts the cursor back into the screen
    UpdateRestoreText();
}

// Brings the terminal up to date with the text buffer.
void PresentNow() {
    LookAtSignals();
    lastPresentMs = NowMs();
    if (!fullScreen || tooSmall) return;
    if (repaint) present::Forget(shown);
    size_t n = present::Present(bios::TextBuffer(), shown, style, bios::CursorRow(), bios::CursorCol(),
                                bios::CursorVisible(), repaint, outBuf, 0, sizeof outBuf);
    repaint = false;
    needRestore = 1;
    UpdateRestoreText();
    WriteAll(outBuf, n);
}

// ============================================================================
// Input
// ============================================================================

void PushKeys(const uint16_t* keys, int n) {
    for (int i = 0; i < n && queueCount < kQueueSize; ++i)
        queue[(queueHead + queueCount++) % kQueueSize] = keys[i];
}

void FinishPending() {
    uint16_t keys[keydecode::kMaxSequence];
    PushKeys(keys, keydecode::Timeout(decoder, keys));
}

void LoseInput() {
    FinishPending();
    inputGone = true;
}

void LookAtSignals() {
    if (hangUp) {
        hangUp = 0;
        LoseInput();
    }
    if (continued) {
        continued = 0;
        if (!childRunning) RawMode();
        resized = 1;
    }
    if (resized) {
        resized = 0;
        repaint = true;
        if (fullScreen) CheckSize();
    }
}

// Waits up to waitMs (0: only looks) for input, reads what came and decodes it;
// finishes a pending ESC or sequence once the short wait has passed.
void Pump(int waitMs) {
    LookAtSignals();
    if (inputGone) return;
    if (keydecode::Pending(decoder)) {
        int left = static_cast<int>(lastByteMs + kEscWaitMs - NowMs());
        if (left <= 0) {
            FinishPending();
            return;
        }
        if (waitMs > left) waitMs = left;
    }
    pollfd pf = {inFd, POLLIN, 0};
    int r = sys::table.osPoll(&pf, 1, waitMs);
    if (r < 0 && errno != EINTR && errno != EAGAIN) LoseInput();  // keys cannot be waited for
    if (r <= 0) {
        if (r == 0 && keydecode::Pending(decoder) && NowMs() - lastByteMs >= kEscWaitMs) FinishPending();
        return;
    }
    uint8_t bytes[64];
    ssize_t n = sys::table.osRead(inFd, bytes, sizeof bytes);
    if (n > 0) {
        uint16_t keys[sizeof bytes + keydecode::kMaxSequence];
        PushKeys(keys, keydecode::Feed(decoder, bytes, static_cast<size_t>(n), keys));
        lastByteMs = NowMs();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        LoseInput();
    }
}

// Reads and drops what the terminal holds now, an escape sequence already in
// it whole, so no stray sequence reaches the shell; waits for nothing more.
void DrainInput() {
    if (inputIsTty && !inputGone) {
        uint8_t bytes[256];
        for (int i = 0; i < 4096; ++i) {  // bounded, should a stream never end
            pollfd pf = {inFd, POLLIN, 0};
            if (sys::table.osPoll(&pf, 1, 0) <= 0 || sys::table.osRead(inFd, bytes, sizeof bytes) <= 0) break;
        }
    }
    if (ttyFd >= 0) sys::table.osTcflush(ttyFd, TCIFLUSH);
}

// While the screen cannot be seen (too small), typed keys wait: none is read
// until the terminal is large enough again. Not once the input is gone, whose
// ESCs end the dialogs.
bool KeysWait() { return fullScreen && tooSmall && !inputGone; }

// Waits up to ms while keys wait. Nothing is read, so a terminal that goes away
// meanwhile is seen here: its hang-up (or an input that fails) is the input
// gone, also when no SIGHUP reaches the installer (it is not the leader of the
// terminal's session). A pipe whose writer has gone still holds what it wrote.
void WaitWhileKeysWait(int ms) {
    pollfd pf = {inFd, 0, 0};  // no events asked: only a hang-up or an error
    if (sys::table.osPoll(&pf, 1, ms) <= 0) return;
    if (inputIsTty || (pf.revents & (POLLERR | POLLNVAL))) {
        LoseInput();
        return;
    }
    sys::table.osPoll(nullptr, 0, ms);
}

// TERM=dumb cannot place the cursor: one plain line says what is needed, and
// the run ends with nothing else written.
[[noreturn]] void CannotShowScreen() {
    WriteZ("The installer needs a terminal that can move its cursor; TERM=dumb cannot.\r\n");
    DrainInput();
    if (ttyFd >= 0 && haveSavedModes) sys::table.osTcsetattr(ttyFd, TCSANOW, &savedModes);
    needRestore = 0;
    exit(200);
}

// ============================================================================
// Hand-over
// ============================================================================

// Runs the stuffed command line as the command interpreter would: the first word
// is the program, found in the current directory and then on PATH; the other
// words are its arguments. Waits for it, then restores the terminal's modes.
void RunCommandLine(const uint8_t* line, int len) {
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
    if (!progfind::FindProgram(argv[0], path, sizeof path)) {
        WriteZ("Bad command or file name\r\n");
        return;
    }
    argv[0] = path;
    childRunning = 1;
    // A batch file or a script without an interpreter line runs through the shell.
    sys::RunResult run = sys::RunProgram(path, argv, true);
    if (run.stage == sys::kNoPipe || run.stage == sys::kNoFork) {
        WriteZ("Bad command or file name\r\n");
    } else {
        // The shell gets the terminal in the modes it had, whatever the command left.
        if (ttyFd >= 0 && haveSavedModes) sys::table.osTcsetattr(ttyFd, TCSANOW, &savedModes);
    }
    childRunning = 0;
}

}  // namespace

namespace host {

void Open() {
    if (opened) return;
    opened = true;
    keydecode::Reset(decoder);
    present::Forget(shown);
    bool stdinTty = sys::table.osIsatty(0) != 0;
    int tty = sys::table.osOpen("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
    if (tty >= 0) {
        outFd = tty;
        ttyFd = tty;
    } else {
        outFd = 1;
        ttyFd = stdinTty ? 0 : (sys::table.osIsatty(1) ? 1 : -1);
    }
    inFd = stdinTty && tty >= 0 ? tty : 0;
    inputIsTty = sys::table.osIsatty(inFd) != 0;
    if (ttyFd >= 0 && sys::table.osTcgetattr(ttyFd, &savedModes) == 0) haveSavedModes = true;

    // Colour unless the user asked for none or the terminal type shows none.
    const char* noColour = sys::table.osGetenv("NO_COLOR");
    const char* term = sys::table.osGetenv("TERM");
    dumbTerminal = term && strcmp(term, "dumb") == 0;
    bool mono = (noColour && *noColour) || !term || !*term || dumbTerminal || strncmp(term, "vt", 2) == 0;
    size_t tl = term ? strlen(term) : 0;
    if (tl >= 5 && strcmp(term + tl - 5, "-mono") == 0) mono = true;
    style.mono = mono;
    style.brightBackground = !(term && strncmp(term, "linux", 5) == 0);
    style.ascii = !present::Utf8Locale(sys::table.osGetenv("LC_ALL"), sys::table.osGetenv("LC_CTYPE"),
                                       sys::table.osGetenv("LANG"));
    bios::SetMonochrome(mono);

    UpdateRestoreText();
    InstallHandlers();
    RawMode();
}

bool KeyWaiting() {
    if (KeysWait()) {
        if (lastPollEmpty) WaitWhileKeysWait(5);  // as below: a polling loop does not spin
        lastPollEmpty = true;
        PresentNow();
        return false;
    }
    if (queueCount == 0) Pump(lastPollEmpty ? 5 : 0);
    if (queueCount > 0) {
        lastPollEmpty = false;
        return true;
    }
    lastPollEmpty = true;
    if (inputGone) {
        if (escArmed) return true;
        escArmed = true;
        return false;
    }
    PresentNow();
    return false;
}

uint16_t ReadKey() {
    PresentNow();
    for (;;) {
        if (KeysWait()) {
            WaitWhileKeysWait(250);  // until a signal (a resize), a hang-up, or now and then
            PresentNow();           // looks at the signals: the size again
            continue;
        }
        if (queueCount > 0) {
            uint16_t k = queue[queueHead];
            queueHead = (queueHead + 1) % kQueueSize;
            --queueCount;
            return k;
        }
        if (inputGone) {
            escArmed = false;
            return pckey::kEsc;
        }
        Pump(250);  // wakes now and then for signals
        if (repaint) PresentNow();
    }
}

void EnterFullScreen() {
    if (fullScreen) return;
    if (dumbTerminal) CannotShowScreen();
    fullScreen = true;
    repaint = true;
    needRestore = 1;
    CheckSize();
}

bool InFullScreen() { return fullScreen; }

void PlainWrite(const uint8_t* bytes, size_t n) {
    char buf[1024];
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = bytes[i];
        if (b == 13 || b == 10 || b == 8 || b == 7) buf[used++] = static_cast<char>(b);
        else used += present::PlainGlyph(b, style.ascii, buf + used);
        if (used > sizeof buf - 4) {
            WriteAll(buf, used);
            used = 0;
        }
    }
    WriteAll(buf, used);
}

void Beep() { WriteAll("\a", 1); }

void Idle() {
    if (NowMs() - lastPresentMs >= kIdlePresentMs) PresentNow();
}

void BeforeChild() {
    PresentNow();
    char seq[32];
    size_t n = 0;
    memcpy(seq, "\x1b[0m", 4);
    n = 4;
    if (fullScreen) n += present::CursorTo(bios::CursorRow(), bios::CursorCol(), seq + n);
    memcpy(seq + n, "\x1b[?25h", 6);
    n += 6;
    WriteAll(seq, n);
    if (ttyFd >= 0 && haveSavedModes) sys::table.osTcsetattr(ttyFd, TCSANOW, &savedModes);
    childRunning = 1;
}

void AfterChild() {
    childRunning = 0;
    RawMode();
    repaint = true;
}

[[noreturn]] void Terminate(uint8_t code) {
    PresentNow();
    DrainInput();
    if (fullScreen && tooSmall) ScreenAsLines();
    RestoreTerminal(false);
    uint8_t line[256];
    int len = 0;
    while (!bios::KeyBufferEmpty()) {
        uint8_t c = static_cast<uint8_t>(bios::TakeBufferedKey() & 0xFF);
        if (c == 13) break;
        if (len < 255) line[len++] = c;
    }
    RunCommandLine(line, len);
    exit(code);
}

}  // namespace host
