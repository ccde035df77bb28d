// tlkeycode: what the terminal sends for each key, and what the installer makes
// of it. The terminal is put in raw mode as the installer puts it; each key's
// bytes are fed to the installer's own key decoder, with the same short wait
// for a lone ESC, and one line shows the bytes and the key words they gave.
// Three ESCs in a row, or Ctrl+C twice, end it. When standard input is not a
// terminal, its bytes are decoded until its end (for scripts).
//
//   tlkeycode [--help]
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/bios/keys.h"
#include "platform/term/keydecode.h"
#include "platform/term/rawmode.h"

namespace {

constexpr int kEscWaitMs = 30;  // as the installer: a lone ESC is ESC after this long

termios savedModes;       // the terminal's modes at start-up
bool rawMode = false;     // savedModes and the key modes must be put back

void Restore() {
    if (!rawMode) return;
    rawMode = false;
    if (write(0, term::kKeyModesOff, sizeof term::kKeyModesOff - 1) < 0) {
        // a terminal that takes no output has no modes to give back
    }
    tcsetattr(0, TCSANOW, &savedModes);
}

void OnSignal(int sig) {
    Restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

// The installer's own raw mode and key modes.
void EnterRawMode() {
    if (!isatty(0) || tcgetattr(0, &savedModes) != 0) return;
    termios t = savedModes;
    term::MakeRaw(t);
    rawMode = true;
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) signal(sig, OnSignal);
    tcsetattr(0, TCSANOW, &t);
    // The key modes on the terminal itself (standard output may be a file).
    if (write(0, term::kKeyModesOn, sizeof term::kKeyModesOn - 1) < 0) {
        // keys then come as the terminal sends them by default
    }
}

// A name for the key word k, as the installer's screens know the keys.
std::string KeyName(uint16_t k) {
    struct Named {
        uint16_t word;
        const char* name;
    };
    static const Named kExtended[] = {
        {pckey::kShiftTab, "Shift+Tab"}, {pckey::kHome, "Home"},    {pckey::kUp, "Up"},
        {pckey::kPgUp, "PgUp"},          {pckey::kLeft, "Left"},    {pckey::kRight, "Right"},
        {pckey::kEnd, "End"},            {pckey::kDown, "Down"},    {pckey::kPgDn, "PgDn"},
        {pckey::kIns, "Ins"},            {pckey::kDel, "Del"},      {pckey::kAltMinus, "Alt+-"},
        {pckey::kAltEquals, "Alt+="},    {pckey::kF11, "F11"},      {pckey::kF12, "F12"}};
    static const char kAltLetters[] = "QWERTYUIOP....ASDFGHJKL.....ZXCVBNM";  // scan codes 16-50
    uint8_t ch = static_cast<uint8_t>(k & 0xFF), scan = static_cast<uint8_t>(k >> 8);
    char buf[48];
    if (ch == 0) {
        for (int f = 1; f <= 10; ++f) {
            if (k != pckey::FunctionKey(f)) continue;
            snprintf(buf, sizeof buf, "F%d", f);
            return buf;
        }
        for (const Named& n : kExtended)
            if (n.word == k) return n.name;
        if (scan >= 16 && scan <= 50 && kAltLetters[scan - 16] != '.') return std::string("Alt+") + kAltLetters[scan - 16];
        snprintf(buf, sizeof buf, "extended key %d", scan);
        return buf;
    }
    if (ch == 13) return "Enter";
    if (ch == 8) return "Backspace";
    if (ch == 9) return "Tab";
    if (ch == 27) return "ESC";
    if (ch < 27) {
        snprintf(buf, sizeof buf, "Ctrl+%c", 'A' + ch - 1);
        return buf;
    }
    if (ch < 32) {
        snprintf(buf, sizeof buf, "control character %d", ch);
        return buf;
    }
    if (ch < 127) return std::string("'") + static_cast<char>(ch) + "'";
    snprintf(buf, sizeof buf, "code page 437 character %02Xh", ch);
    return buf;
}

// The bytes as the terminal sent them: hex, and spelled out (ESC, printable characters, \xNN).
void ShowLine(const std::string& bytes, const uint16_t* keys, int n) {
    std::string hex, text;
    char buf[16];
    for (char b : bytes) {
        unsigned char c = static_cast<unsigned char>(b);
        snprintf(buf, sizeof buf, "%s%02x", hex.empty() ? "" : " ", c);
        hex += buf;
        if (!text.empty()) text += ' ';
        if (c == 27) text += "ESC";
        else if (c > 32 && c < 127) text += static_cast<char>(c);
        else {
            snprintf(buf, sizeof buf, "\\x%02X", c);
            text += buf;
        }
    }
    std::string words;
    for (int i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%s%04X ", i ? ", " : "", keys[i]);
        words += buf + KeyName(keys[i]);
    }
    if (n == 0) words = "(no key: dropped)";
    printf("%-29s %-22s %s\r\n", hex.c_str(), text.c_str(), words.c_str());
    fflush(stdout);
}

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char kUsage[] =
    "usage: tlkeycode [--help]\n"
    "\n"
    "Shows, key by key, the bytes the terminal sends and the key the Tollvane installer\n"
    "makes of them, with the terminal in the installer's own modes. Three ESCs in a row,\n"
    "or Ctrl+C twice, end it. When standard input is not a terminal, its bytes are\n"
    "decoded until its end.\n"
    "\n"
    "Exit status: 0 when it ends, 2 for a wrong argument.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1) {
        fprintf(stderr, "tlkeycode: unknown argument '%s'\n%s", argv[1], kUsage);
        return 2;
    }
    EnterRawMode();
    printf("tlkeycode: press keys to see the bytes the terminal sends and the key the installer\r\n"
           "makes of them. Three ESCs in a row, or Ctrl+C twice, end it.\r\n\r\n");
    printf("%-29s %-22s %s\r\n", "bytes", "as text", "key word");
    fflush(stdout);

    keydecode::Decoder d;
    keydecode::Reset(d);
    std::string bytes;  // the bytes since the last line; the decoder's pending ones at its end
    int escs = 0, ctrlCs = 0;
    int64_t lastByteMs = 0;
    bool done = false, atEnd = false;
    // One line per group of keys: counts the end keys and shows it.
    // The keys come from the bytes before the ones still pending.
    auto emit = [&](const uint16_t* keys, int n) {
        size_t used = bytes.size() - d.count;
        ShowLine(bytes.substr(0, used), keys, n);
        bytes.erase(0, used);
        for (int i = 0; i < n; ++i) {
            escs = keys[i] == pckey::kEsc ? escs + 1 : 0;
            ctrlCs = keys[i] == pckey::kCtrlC ? ctrlCs + 1 : 0;
            if (escs == 3 || ctrlCs == 2) done = true;
        }
    };
    while (!done && !atEnd) {
        int wait = -1;
        if (keydecode::Pending(d)) {
            wait = static_cast<int>(lastByteMs + kEscWaitMs - NowMs());
            if (wait < 0) wait = 0;
        }
        pollfd pf = {0, POLLIN, 0};
        int r = poll(&pf, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        uint8_t buf[256];
        ssize_t got = r > 0 ? read(0, buf, sizeof buf) : 0;
        if (r > 0 && got <= 0 && !(got < 0 && errno == EINTR)) atEnd = true;
        if (got > 0) lastByteMs = NowMs();
        // Byte by byte, so that each line holds the bytes of its own keys (fed
        // whole or byte by byte, the decoder gives the same keys).
        for (ssize_t i = 0; i < got && !done; ++i) {
            uint16_t keys[1 + keydecode::kMaxSequence];
            bytes += static_cast<char>(buf[i]);
            int n = keydecode::Feed(d, &buf[i], 1, keys);
            if (n > 0 || !keydecode::Pending(d)) emit(keys, n);
        }
        if (!done && keydecode::Pending(d) && (atEnd || (r == 0 && NowMs() - lastByteMs >= kEscWaitMs))) {
            uint16_t keys[keydecode::kMaxSequence];
            emit(keys, keydecode::Timeout(d, keys));
        }
    }
    Restore();
    return 0;
}
