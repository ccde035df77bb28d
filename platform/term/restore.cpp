// The terminal backend: the terminal's modes and the way back to them. The
// terminal stays in raw mode while the program runs; every way out (a normal
// end, a fatal error, a terminating signal, a crash, a stop from outside)
// restores its modes and a visible cursor.
//
//   State       the backend's one structure and its reset
//   Writing     all bytes, also from a signal handler
//   Restore     the restore text, raw and saved modes
//   Signals     the handlers and their installation
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <time.h>

#include "platform/bios/bios.h"
#include "platform/sys/syscalls.h"
#include "platform/term/rawmode.h"
#include "platform/term/terminal.h"

namespace term {

// ============================================================================
// State
// ============================================================================

State state;

void ResetState() {
    memset(static_cast<void*>(&state), 0, sizeof state);  // false, 0 and empty, but for these:
    state.outFd = 1;
    state.ttyFd = -1;
    state.wakeFds[0] = state.wakeFds[1] = -1;
    state.repaint = true;
    present::Forget(state.shown);
}

int64_t NowMs() {
    timespec ts;
    sys::table.osClockGettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ============================================================================
// Writing
// ============================================================================

void WriteAll(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = sys::table.osWrite(state.outFd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
            pollfd pf = {state.outFd, POLLOUT, 0};
            sys::table.osPoll(&pf, 1, 100);
        } else if (!(w < 0 && errno == EINTR)) {
            return;
        }
    }
}

void WriteZ(const char* z) { WriteAll(z, strlen(z)); }

// ============================================================================
// Restore
// ============================================================================

// SGR reset, visible cursor, and the cursor at the DOS cursor when in full screen.
void UpdateRestoreText() {
    int next = 1 - state.restoreIdx;
    char* p = state.restoreText[next];
    size_t n = 0;
    if (state.style.ascii) {  // G0 back from the line-drawing set, should a frame be cut off
        memcpy(p, "\x1b(B", 3);
        n = 3;
    }
    memcpy(p + n, "\x1b[0m\x1b[?25h", 10);
    n += 10;
    if (state.fullScreen) n += present::CursorTo(bios::CursorRow(), bios::CursorCol(), p + n);
    state.restoreLen[next] = static_cast<sig_atomic_t>(n);
    state.restoreIdx = next;
}

namespace {

void GiveKeyModesBack() {
    if (state.keyModes) WriteAll(kKeyModesOff, sizeof kKeyModesOff - 1);
    state.keyModes = 0;
}

}  // namespace

void RestoreTerminal(bool below) {
    if (!state.needRestore) return;
    state.needRestore = 0;
    GiveKeyModesBack();  // first: a visible cursor is the last word
    int i = state.restoreIdx;
    WriteAll(state.restoreText[i], static_cast<size_t>(state.restoreLen[i]));
    if (below && state.fullScreen) WriteZ("\x1b[25;1H\r\n");
    SavedModes();
}

void RawMode() {
    if (!state.haveSavedModes) return;
    termios t = state.savedModes;
    MakeRaw(t);
    sys::table.osTcsetattr(state.ttyFd, TCSANOW, &t);
    state.needRestore = 1;
    if (state.fullScreen) AskKeyModes();
}

void AskKeyModes() {
    if (state.keyModes || !state.haveSavedModes) return;
    WriteAll(kKeyModesOn, sizeof kKeyModesOn - 1);
    state.keyModes = 1;
}

void SavedModes() {
    GiveKeyModesBack();
    if (state.haveSavedModes) sys::table.osTcsetattr(state.ttyFd, TCSANOW, &state.savedModes);
}

// ============================================================================
// Signals
// ============================================================================

namespace {

char altStack[16384];  // signal stack, so a stack overflow still restores the terminal

void Catch(int sig, void (*fn)(int), int flags) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = fn;
    sa.sa_flags = flags;
    sys::table.osSigaction(sig, &sa, nullptr);
}

// Terminating signals and crashes: restore, then die by the same signal.
void OnFatalSignal(int sig) {
    if ((sig == SIGINT || sig == SIGQUIT) && state.childRunning) return;  // the child's Ctrl+C, not ours
    RestoreTerminal(true);
    Catch(sig, SIG_DFL, 0);
    sys::table.osRaise(sig);
}

// A stop from outside (Ctrl+Z is a key): the terminal as it was while stopped.
void OnStop(int) {
    if (!state.childRunning) RestoreTerminal(true);
    sys::table.osRaise(SIGSTOP);
}

// Notes the signal and ends a wait for keys (input.cpp), which then looks at it.
void OnFlag(int sig) {
    if (sig == SIGHUP) state.hangUp = 1;
    if (sig == SIGWINCH) state.resized = 1;
    if (sig == SIGCONT) state.continued = 1;
    if (state.wakeFds[1] < 0) return;
    int saved = errno;  // the main flow may be about to look at its own
    char b = 0;
    sys::table.osWrite(state.wakeFds[1], &b, 1);
    errno = saved;
}

void OnPipe(int) {}  // a caught signal, unlike an ignored one, is not inherited by children

// Every normal end, also one that does not pass Terminate. A destructor
// function rather than atexit, which would need the C++ runtime's hook.
__attribute__((destructor)) void RestoreAtExit() { RestoreTerminal(false); }

}  // namespace

void InstallHandlers() {
    stack_t ss;
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ss.ss_flags = 0;
    sys::table.osSigaltstack(&ss, nullptr);
    // Every signal whose default ends the program, so none leaves the terminal raw;
    // then a stop, the signals noted for the main flow, and those only caught.
    // A file past the size limit is a failed write (EFBIG): a short count, as a full disk.
    static constexpr uint8_t kCaught[] = {SIGTERM, SIGINT,  SIGQUIT, SIGSEGV,   SIGBUS,  SIGFPE,  SIGILL,
                                          SIGABRT, SIGALRM, SIGUSR1, SIGUSR2,   SIGXCPU, SIGVTALRM, SIGPROF,
                                          SIGSYS,  SIGTRAP, SIGIO,   SIGPWR,    SIGSTKFLT,
                                          SIGTSTP, SIGHUP,  SIGWINCH, SIGCONT,  SIGPIPE, SIGXFSZ};
    constexpr unsigned kFatal = 19, kStop = kFatal, kFlags = kStop + 1, kPlain = kFlags + 3;
    for (unsigned i = 0; i < sizeof kCaught; ++i) {
        void (*fn)(int) = i < kFatal ? OnFatalSignal : i == kStop ? OnStop : i < kPlain ? OnFlag : OnPipe;
        Catch(kCaught[i], fn, i < kFatal ? SA_ONSTACK : 0);
    }
}

}  // namespace term
