// The terminal backend: keys. Bytes come from the terminal, or from standard
// input when that is not a terminal (its end is the input gone); the decoder
// makes them key words, which wait in a queue until the program reads them.
//
//   Signals     what the handlers noted, seen in the main flow
//   Pump        reading and decoding, the ESC wait, the input gone
//   Waiting     while the terminal is too small, keys wait unread
//   host::      the key calls of platform/host.h
#include <errno.h>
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
    PushKeys(keys, keydecode::Timeout(state.decoder, keys));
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

// ============================================================================
// Pump
// ============================================================================

namespace {

// Waits up to waitMs (0: only looks) for input, reads what came and decodes it;
// finishes a pending ESC or sequence once the short wait has passed.
void Pump(int waitMs) {
    LookAtSignals();
    if (state.inputGone) return;
    if (keydecode::Pending(state.decoder)) {
        int left = static_cast<int>(state.lastByteMs + kEscWaitMs - NowMs());
        if (left <= 0) {
            FinishPending();
            return;
        }
        if (waitMs > left) waitMs = left;
    }
    pollfd pf = {state.inFd, POLLIN, 0};
    int r = sys::table.osPoll(&pf, 1, waitMs);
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
        PushKeys(keys, keydecode::Feed(state.decoder, bytes, static_cast<size_t>(n), keys));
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

// Waits up to ms while keys wait. Nothing is read, so a terminal that goes away
// meanwhile is seen here: its hang-up (or an input that fails) is the input
// gone, also when no SIGHUP reaches the installer (it is not the leader of the
// terminal's session). A pipe whose writer has gone still holds what it wrote.
void WaitWhileKeysWait(int ms) {
    pollfd pf = {state.inFd, 0, 0};  // no events asked: only a hang-up or an error
    if (sys::table.osPoll(&pf, 1, ms) <= 0) return;
    if (state.inputIsTty || (pf.revents & (POLLERR | POLLNVAL))) {
        LoseInput();
        return;
    }
    sys::table.osPoll(nullptr, 0, ms);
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

bool KeyWaiting() {
    if (term::KeysWait()) {
        if (state.lastPollEmpty) term::WaitWhileKeysWait(5);  // as below: a polling loop does not spin
        state.lastPollEmpty = true;
        term::PresentNow();
        return false;
    }
    if (state.queueCount == 0) term::Pump(state.lastPollEmpty ? 5 : 0);
    if (state.queueCount > 0) {
        state.lastPollEmpty = false;
        return true;
    }
    state.lastPollEmpty = true;
    if (state.inputGone) {
        if (state.escArmed) return true;
        state.escArmed = true;
        return false;
    }
    term::PresentNow();
    return false;
}

uint16_t ReadKey() {
    term::PresentNow();
    for (;;) {
        if (term::KeysWait()) {
            term::WaitWhileKeysWait(250);  // until a signal (a resize), a hang-up, or now and then
            term::PresentNow();           // looks at the signals: the size again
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
        term::Pump(250);  // wakes now and then for signals
        if (state.repaint) term::PresentNow();
    }
}

}  // namespace host
