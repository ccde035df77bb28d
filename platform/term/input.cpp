// The terminal backend: keys. Bytes come from the terminal, or from standard
// input when that is not a terminal (its end is the input gone); the decoder
// makes them key words, which wait in a queue until the program reads them.
//
//   Signals     what the handlers noted, seen in the main flow; the wake pipe
//   Pump        reading and decoding, the ESC wait, the input gone
//   Waiting     while the terminal is too small, keys wait unread
//   host::      the key calls of platform/host.h
//
// Waiting costs no wake-ups: a wait for keys blocks until input, a signal
// (resize, continue, hang-up) or a hang-up of the terminal arrives, with no
// timeout but the short one that tells a lone ESC from a sequence. A signal
// handler writes a byte to the wake pipe, so that a signal that comes just
// before a wait still ends it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/bios/keys.h"
#include "platform/host.h"
#include "platform/sys/syscalls.h"
#include "platform/term/terminal.h"

namespace term {
namespace {

void PushKeys(const uint16_t* keys, int n) {
    for (int i = 0; i < n && state.queueCount < kQueueSize; ++i)
        state.queue[(state.queueHead + state.queueCount++) % kQueueSize] = keys[i];
}

void FinishPending() {
    uint16_t keys[keydecode::kMaxSequence];
    int got = keydecode::Timeout(state.decoder, keys);  // fills keys first
    PushKeys(keys, got);
}

void LoseInput() {
    FinishPending();
    state.inputGone = true;
}

}  // namespace

// ============================================================================
// Signals
// ============================================================================

void LookAtSignals() {
    if (state.hangUp) {
        state.hangUp = 0;
        LoseInput();
    }
    if (state.continued) {
        state.continued = 0;
        if (!state.childRunning) RawMode();
        state.resized = 1;
    }
    if (state.resized) {
        state.resized = 0;
        state.repaint = true;
        if (state.fullScreen) CheckSize();
    }
}

void OpenWakePipe() {
    int fds[2];
    if (sys::table.osPipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // waits then wake now and then
    state.wakeFds[0] = fds[0];
    state.wakeFds[1] = fds[1];
}

namespace {

// Without a wake pipe a wait that would block wakes this often to look at the signals.
constexpr int kNoPipeWaitMs = 250;

// Polls input (nullptr: nothing but the wake pipe) together with the wake pipe,
// up to ms (-1: no limit), and drops what a signal wrote. Returns as poll does
// for input alone, its events in *input: 0 when the time ran out or a signal
// ended the wait.
int WaitFor(pollfd* input, int ms) {
    // poll passes over a negative descriptor: no input, or no wake pipe.
    pollfd pf[2] = {input ? *input : pollfd{-1, 0, 0}, {state.wakeFds[0], POLLIN, 0}};
    if (state.wakeFds[0] < 0 && ms < 0) ms = kNoPipeWaitMs;
    int r = sys::table.osPoll(pf, 2, ms);
    if (r <= 0) return r;
    char drop[64];  // what signals wrote; any left over ends the next wait at once, harmlessly
    if (pf[1].revents) sys::table.osRead(state.wakeFds[0], drop, sizeof drop);
    if (input) *input = pf[0];
    return pf[0].revents ? 1 : 0;
}

}  // namespace

// ============================================================================
// Pump
// ============================================================================

namespace {

// Waits up to waitMs (0: only looks, -1: until input, a signal or a hang-up)
// for input, reads what came and decodes it; finishes a pending ESC or sequence
// once the short wait has passed.
void Pump(int waitMs) {
    LookAtSignals();
    if (state.inputGone) return;
    if (keydecode::Pending(state.decoder)) {
        int left = static_cast<int>(state.lastByteMs + kEscWaitMs - NowMs());
        if (left <= 0) {
            FinishPending();
            return;
        }
        if (waitMs < 0 || waitMs > left) waitMs = left;
    }
    pollfd pf = {state.inFd, POLLIN, 0};
    int r = WaitFor(&pf, waitMs);
    if (r < 0 && errno != EINTR && errno != EAGAIN) LoseInput();  // keys cannot be waited for
    if (r <= 0) {
        if (r == 0 && keydecode::Pending(state.decoder) && NowMs() - state.lastByteMs >= kEscWaitMs)
            FinishPending();
        return;
    }
    uint8_t bytes[64];
    ssize_t n = sys::table.osRead(state.inFd, bytes, sizeof bytes);
    if (n > 0) {
        uint16_t keys[sizeof bytes + keydecode::kMaxSequence];
        int got = keydecode::Feed(state.decoder, bytes, static_cast<size_t>(n), keys);  // fills keys first
        PushKeys(keys, got);
        state.lastByteMs = NowMs();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        LoseInput();
    }
}

// ============================================================================
// Waiting
// ============================================================================

// While the screen cannot be seen (too small), typed keys wait: none is read
// until the terminal is large enough again. Not once the input is gone, whose
// ESCs end the dialogs.
bool KeysWait() { return state.fullScreen && state.tooSmall && !state.inputGone; }

// Waits, while keys wait, until a signal (a resize) comes. Nothing is read, so
// a terminal that goes away meanwhile is seen here: its hang-up (or an input
// that fails) is the input gone, also when no SIGHUP reaches the installer (it
// is not the leader of the terminal's session). A pipe whose writer has gone
// still holds what it wrote: then only a signal ends the wait.
void WaitWhileKeysWait() {
    pollfd pf = {state.inFd, 0, 0};  // no events asked: only a hang-up or an error
    if (WaitFor(&pf, -1) <= 0) return;
    if (state.inputIsTty || (pf.revents & (POLLERR | POLLNVAL))) {
        LoseInput();
        return;
    }
    WaitFor(nullptr, -1);
}

}  // namespace

// Reads and drops what the terminal holds now, an escape sequence already in
// it whole, so no stray sequence reaches the shell; waits for nothing more.
void DrainInput() {
    if (state.inputIsTty && !state.inputGone) {
        uint8_t bytes[256];
        for (int i = 0; i < 4096; ++i) {  // bounded, should a stream never end
            pollfd pf = {state.inFd, POLLIN, 0};
            if (sys::table.osPoll(&pf, 1, 0) <= 0 || sys::table.osRead(state.inFd, bytes, sizeof bytes) <= 0)
                break;
        }
    }
    if (state.ttyFd >= 0) sys::table.osTcflush(state.ttyFd, TCIFLUSH);
}

}  // namespace term

// ============================================================================
// host::
// ============================================================================

namespace host {

using term::state;

// A look finds what is waiting and never sleeps. Asked again with nothing in
// between (no other host call, nothing new on the screen), it is a loop that
// only waits for a key: then it blocks until input, a signal or a hang-up.
bool KeyWaiting() {
    bool idle = state.lastPollEmpty;
    state.lastPollEmpty = false;
    if (term::KeysWait()) {
        if (idle) term::WaitWhileKeysWait();
        term::PresentNow();  // looks at the signals: the size again
        state.lastPollEmpty = true;
        return false;
    }
    if (state.queueCount == 0) term::Pump(0);
    if (state.queueCount == 0 && !state.inputGone && term::PresentNow() == 0 && idle) {
        term::Pump(-1);
        if (state.queueCount == 0) term::PresentNow();  // a resize: redrawn
    }
    if (state.queueCount > 0) return true;
    if (state.inputGone) {
        if (state.escArmed) return true;
        state.escArmed = true;
        return false;
    }
    state.lastPollEmpty = true;
    return false;
}

uint16_t ReadKey() {
    state.lastPollEmpty = false;
    term::PresentNow();
    for (;;) {
        if (term::KeysWait()) {
            term::WaitWhileKeysWait();
            term::PresentNow();  // looks at the signals: the size again
            continue;
        }
        if (state.queueCount > 0) {
            uint16_t k = state.queue[state.queueHead];
            state.queueHead = (state.queueHead + 1) % term::kQueueSize;
            --state.queueCount;
            return k;
        }
        if (state.inputGone) {
            state.escArmed = false;
            return pckey::kEsc;
        }
        term::Pump(-1);
        if (state.repaint) term::PresentNow();
    }
}

}  // namespace host
