// The product's terminal backend inside: its state, in one structure, and the
// routines its files share. The backend is four files:
//   restore.cpp  the terminal's modes, the restore text, signal handlers
//   output.cpp   writing, presenting, the size message (host:: screen calls)
//   input.cpp    reading, the ESC wait, the idle wait, input gone (host:: key calls)
//   term.cpp     start-up, children, the end and the hand-over
// Nothing outside these four files includes this header.
#pragma once
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <termios.h>

#include "platform/term/keydecode.h"
#include "platform/term/present.h"

namespace term {

constexpr int kEscWaitMs = 30;      // a lone ESC is ESC after this long without more bytes
constexpr int kIdlePresentMs = 40;  // long work presents at most this often
constexpr int kQueueSize = 128;     // decoded keys not yet read

struct State {
    // ---- Descriptors and modes ----
    bool opened;              // Open ran
    int inFd;                 // where keys come from
    int outFd;                // where the screen goes
    int ttyFd;                // the terminal whose modes we own (-1: none)
    bool inputIsTty;          // keys come from the terminal (drained at the end)
    termios savedModes;       // the terminal's modes at start-up
    bool haveSavedModes;      // savedModes holds something to restore (so ttyFd >= 0)
    // ---- What the terminal shows ----
    present::Style style;     // colour or monochrome, bright backgrounds, character set
    present::Terminal shown;  // the cells as last drawn
    bool fullScreen;          // the terminal shows the text buffer
    bool repaint;             // the next present clears and draws everything
    bool tooSmall;            // below 80 x 25: a message instead, and keys wait
    bool dumbTerminal;        // TERM=dumb: no cursor addressing, so no screen
    int64_t lastPresentMs;    // when Idle last presented
    // ---- Keys ----
    keydecode::Decoder decoder;  // bytes read but not yet keys
    int64_t lastByteMs;          // when the last input byte came (for the ESC wait)
    uint16_t queue[kQueueSize];  // decoded keys
    int queueHead, queueCount;
    bool inputGone;              // hang-up, end of input or a read error
    bool escArmed;               // input gone: an ESC is waiting now
    bool lastPollEmpty;          // the last host call was a KeyWaiting that found nothing
    int wakeFds[2];              // signal handlers write to [1], waits watch [0] (-1: none)
    // ---- Set by signal handlers, looked at by the main flow ----
    volatile sig_atomic_t needRestore;   // raw mode or screen drawing is in effect
    volatile sig_atomic_t childRunning;  // keyboard signals are the child's
    volatile sig_atomic_t hangUp;        // SIGHUP came
    volatile sig_atomic_t resized;       // SIGWINCH came
    volatile sig_atomic_t continued;     // SIGCONT came
    volatile sig_atomic_t keyModes;      // the key modes (rawmode.h) are asked for
    // The restore text written on every way out, prepared in the main flow so
    // that a signal handler only has to write it; two copies so one is always whole.
    char restoreText[2][64];
    volatile sig_atomic_t restoreLen[2];
    volatile sig_atomic_t restoreIdx;
};

extern State state;

// Every field to its start-up value (nothing open, nothing shown).
void ResetState();

int64_t NowMs();

// ---- restore.cpp ----
// Writes all of n bytes (async-signal-safe); gives up on a dead terminal.
void WriteAll(const char* p, size_t n);
void WriteZ(const char* z);
// Prepares the restore text for the screen as it stands now.
void UpdateRestoreText();
// Terminal modes and look as they were (async-signal-safe). below: the cursor
// goes to the line under the screen first.
void RestoreTerminal(bool below);
void RawMode();        // the installer's raw mode, and the key modes in full screen
// The key modes (rawmode.h), from the first full screen on: plain output before
// it stays plain (needs the saved modes, as raw mode does).
void AskKeyModes();
void SavedModes();     // the terminal's own modes and key modes again (async-signal-safe)
void InstallHandlers();

// ---- output.cpp ----
void CheckSize();       // notes the size; below 80 x 25 says so instead of the screen
void ScreenAsLines();   // the end in a terminal too small: the rows as plain lines
// The terminal up to date with the text buffer; returns the bytes that took (0:
// the terminal already showed it, or it shows no screen).
size_t PresentNow();

// ---- input.cpp ----
void LookAtSignals();   // what the signal handlers noted: hang-up, continue, resize
void OpenWakePipe();    // the pipe through which a signal ends a wait
void DrainInput();      // drops what the terminal holds now, waiting for nothing

// ---- term.cpp ----
// TERM=dumb cannot place the cursor: one plain line, and the run ends (200).
[[noreturn]] void CannotShowScreen();

}  // namespace term
