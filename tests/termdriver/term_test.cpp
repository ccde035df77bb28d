// The product's terminal backend (platform/term/) in a pseudo-terminal,
// with faults injected into its host calls (tests/support/faults.h). Each case
// runs a small program in a child process whose controlling terminal is the
// pty: it shows a screen, reads one key and ends with a code made from that key
// (or hands a command over at the end). The test types the keys, and checks
// the exit code, the bytes that reached the terminal and the modes left behind.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/bios/bios.h"
#include "platform/bios/keys.h"
#include "platform/bios/kit.h"
#include "dialogs/dialogs.h"
#include "screen/screen.h"
#include "platform/host.h"
#include "platform/sys/syscalls.h"
#include "support/faults.h"

namespace {

const char kRestore[] = "\x1b[0m\x1b[?25h";  // what every way out writes first
const char kKeyModesOn[] = "\x1b[?1036s\x1b[?1h\x1b=\x1b[?1036h";  // keypad transmit, Alt as ESC
const char kKeyModesOff[] = "\x1b[?1036r\x1b[?1l\x1b>";              // and both given back

// ---- The programs run in the child -------------------------------------------

// The code a key word ends the program with: its character, or its scan code.
uint8_t CodeOf(uint16_t key) { return static_cast<uint8_t>(key & 0xFF ? key & 0xFF : key >> 8); }

void ShowHello() {
    bios::ResetBios();
    host::Open();
    host::EnterFullScreen();
    uint8_t* cells = bios::TextBuffer();
    const char* text = "HELLO";
    for (int i = 0; text[i]; ++i) cells[(2 * bios::kColumns + 3 + i) * 2] = static_cast<uint8_t>(text[i]);
}

// The screen, one key, the end with that key's code.
[[noreturn]] void ScreenThenKey() {
    ShowHello();
    host::Terminate(CodeOf(host::ReadKey()));
}

// The screen, one key, then the command "MARK" left in the keyboard buffer;
// the end with code 3.
[[noreturn]] void HandOverMark() {
    ShowHello();
    host::ReadKey();
    kit::StuffString(tv::MakeText("MARK"));
    bios::StuffKey(pckey::kEnter);
    host::Terminate(3);
}

// The title screen's wait: a loop that only asks whether a key is waiting.
// Counts the asks and the polls that timed out (every poll with a timeout
// that came back empty), and shows both on the screen before it ends with the
// code of the key that ended the wait.
int timedOutPolls = 0;  // polls with a timeout that came back empty
int waitingPolls = 0;   // polls that may wait (a timeout other than 0)
int CountingPoll(pollfd* fds, nfds_t n, int timeoutMs) {
    if (timeoutMs != 0) ++waitingPolls;
    int r = poll(fds, n, timeoutMs);
    if (r == 0 && timeoutMs != 0) ++timedOutPolls;
    return r;
}

// Writes text at the start of row on the screen.
void ShowAt(int row, const char* text) {
    uint8_t* cells = bios::TextBuffer();
    for (int i = 0; text[i]; ++i) cells[(row * bios::kColumns + i) * 2] = static_cast<uint8_t>(text[i]);
}

[[noreturn]] void WaitLikeTheTitle() {
    sys::table.osPoll = CountingPoll;
    ShowHello();
    int asks = 1;
    while (!host::KeyWaiting()) ++asks;
    uint16_t key = host::ReadKey();
    char line[64];
    snprintf(line, sizeof line, "ASKS=%d TIMEDOUT=%d.", asks, timedOutPolls);
    ShowAt(4, line);
    host::Terminate(CodeOf(key));
}

// The installer's own title screen on the terminal: shows how many polls it
// made and how many of them timed out while it waited, then ends (0).
[[noreturn]] void TitleScreenThenCounts() {
    sys::table.osPoll = CountingPoll;
    bios::ResetBios();
    host::Open();
    kit::Init();
    tv::DetectVideo();
    tv::TitleScreen();
    char line[64];
    snprintf(line, sizeof line, "WAITS=%d TIMEDOUT=%d.", waitingPolls, timedOutPolls);
    uint8_t* cells = bios::TextBuffer();
    for (int i = 0; i < bios::kColumns; ++i) {  // a row unlike the wallpaper: each cell changes
        cells[i * 2] = 0;
        cells[i * 2 + 1] = 0x07;
    }
    ShowAt(0, line);
    host::Terminate(0);
}

// A dialog after a look that found nothing: the new screen is drawn, and its
// drop of typed-ahead keys looks without waiting. Shows how many polls of
// that look could wait; ends with the code of the next key.
[[noreturn]] void DialogAfterAnEmptyLook() {
    ShowHello();
    host::KeyWaiting();  // nothing typed yet
    sys::table.osPoll = CountingPoll;
    ShowAt(3, "NEXT DIALOG");
    while (host::KeyWaiting()) host::ReadKey();
    char line[64];
    snprintf(line, sizeof line, "DROPWAITS=%d.", waitingPolls);
    ShowAt(4, line);
    host::Terminate(CodeOf(host::ReadKey()));
}

// ---- The pty ------------------------------------------------------------------

enum class TypeWhen {
    kRawMode,  // once the program has put the terminal into raw mode
    kHello,    // once the screen shows HELLO
    kNever,
};

struct Run {
    std::function<void()> faults;  // in the child, before the program
    void (*program)();
    std::string keys;              // typed once, at the moment `when` says
    TypeWhen when;
    std::string dir;               // the child's working directory ("" = as it is)
    // Instead of typing keys: what the test does at that moment (the pty's
    // master side, the child, the output so far, to be read on).
    std::function<void(int master, pid_t child, std::string& output)> act;
    unsigned short rows = 30, cols = 100;  // the pty's size at the start
};

struct Outcome {
    bool hung = false;     // killed after the time limit
    int exitCode = -1;     // -1 when it did not exit by itself
    std::string output;    // every byte written to the terminal
    termios modes{};       // the terminal's modes after the end
    termios initial{};     // and before the start
};

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

bool Raw(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

// Runs r.program in a child on a fresh pty (100 x 30 unless r says) and
// collects the outcome.
Outcome RunInPty(const Run& r) {
    Outcome o;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << strerror(errno);
        return o;
    }
    std::string name = ptsname(master);
    winsize ws = {r.rows, r.cols, 0, 0};
    ioctl(master, TIOCSWINSZ, &ws);
    int slave = open(name.c_str(), O_RDWR | O_NOCTTY);  // ours, to read the modes at the end
    tcgetattr(slave, &o.initial);
    fflush(nullptr);  // nothing of ours is written again by the child's exit
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int tty = open(name.c_str(), O_RDWR);  // the controlling terminal
        dup2(tty, 0);
        dup2(tty, 1);
        if (tty > 1) close(tty);
        close(master);
        close(slave);
        if (!r.dir.empty() && chdir(r.dir.c_str()) != 0) _exit(98);
        setenv("TERM", "xterm", 1);
        unsetenv("NO_COLOR");
        if (r.faults) r.faults();
        r.program();
        _exit(99);  // the program ends by itself
    }
    bool typed = r.when == TypeWhen::kNever;
    int64_t deadline = NowMs() + 10000;
    for (;;) {
        pollfd pf = {master, POLLIN, 0};
        if (poll(&pf, 1, 20) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) o.output.append(buf, static_cast<size_t>(n));
        }
        if (!typed) {
            termios now;
            bool ready = r.when == TypeWhen::kHello ? o.output.find("HELLO") != std::string::npos
                                                    : tcgetattr(slave, &now) == 0 && Raw(now);
            if (ready) {
                if (r.act) r.act(master, pid, o.output);
                else if (write(master, r.keys.data(), r.keys.size()) < 0) ADD_FAILURE() << "cannot type";
                typed = true;
            }
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
            break;
        }
        if (NowMs() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            o.hung = true;
            break;
        }
    }
    for (;;) {  // what is still on its way
        pollfd pf = {master, POLLIN, 0};
        char buf[4096];
        ssize_t n = poll(&pf, 1, 0) > 0 ? read(master, buf, sizeof buf) : 0;
        if (n <= 0) break;
        o.output.append(buf, static_cast<size_t>(n));
    }
    tcgetattr(slave, &o.modes);
    close(slave);
    close(master);
    return o;
}

// The bytes in readable form, for failure messages.
std::string Visible(const std::string& s) {
    std::string v;
    for (unsigned char c : s) {
        if (c == 0x1b) v += "\\e";
        else if (c < 0x20 || c >= 0x7f) v += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else v += static_cast<char>(c);
    }
    return v;
}

// The terminal ended as it began, the cursor visible after the screen.
void ExpectRestored(const Outcome& o) {
    EXPECT_TRUE(SameModes(o.modes, o.initial)) << "the terminal's modes were not restored";
    size_t hello = o.output.find("HELLO");
    EXPECT_NE(o.output.find(kRestore, hello == std::string::npos ? 0 : hello), std::string::npos)
        << "no restore after the screen: " << Visible(o.output);
}

// The key modes were asked for and, after the last time, given back.
void ExpectKeyModesGivenBack(const Outcome& o) {
    size_t on = o.output.rfind(kKeyModesOn);
    ASSERT_NE(on, std::string::npos) << "keypad mode never asked for: " << Visible(o.output);
    EXPECT_NE(o.output.find(kKeyModesOff, on), std::string::npos)
        << "keypad mode not given back: " << Visible(o.output);
}

// ---- Cases ------------------------------------------------------------------------

TEST(TerminalBackend, ShowsTheScreenReadsAKeyAndRestores) {
    Outcome o = RunInPty({nullptr, ScreenThenKey, "q", TypeWhen::kRawMode, ""});
    ASSERT_FALSE(o.hung);
    EXPECT_EQ(o.exitCode, 'q');
    EXPECT_NE(o.output.find("HELLO"), std::string::npos) << Visible(o.output);
    EXPECT_LT(o.output.find(kKeyModesOn), o.output.find("HELLO")) << "keypad mode asked for late";
    ExpectRestored(o);
    ExpectKeyModesGivenBack(o);
}

// Ended by a signal, or after handing the terminal to a child: the key modes
// are given back as the other modes are.
[[noreturn]] void ScreenThenSignal() {
    ShowHello();
    host::ReadKey();
    raise(SIGTERM);
    _exit(97);
}

TEST(TerminalBackend, KeyModesAreGivenBackAtEveryWayOut) {
    Outcome killed = RunInPty({nullptr, ScreenThenSignal, "q", TypeWhen::kRawMode, ""});
    ASSERT_FALSE(killed.hung);
    ExpectRestored(killed);
    ExpectKeyModesGivenBack(killed);
    Outcome handed = RunInPty({nullptr, HandOverMark, "q", TypeWhen::kRawMode, "/tmp"});
    ASSERT_FALSE(handed.hung);
    ExpectKeyModesGivenBack(handed);
}

struct SameBytesCase {
    const char* what;
    std::function<void()> faults;
};

// Short writes, a terminal that is not ready, an interrupted write: WriteAll
// goes on until all is written, so the terminal gets exactly the same bytes.
TEST(TerminalBackend, WritesThatComeBackShortOrRefusedGiveTheSameBytes) {
    Outcome clean = RunInPty({nullptr, ScreenThenKey, "q", TypeWhen::kRawMode, ""});
    ASSERT_FALSE(clean.hung);
    ASSERT_NE(clean.output.find("HELLO"), std::string::npos);
    const SameBytesCase cases[] = {
        {"three bytes a write", [] {
             faults::Install();
             faults::ShortenEvery(&sys::Table::osWrite, 3);
         }},
        {"one byte a write", [] {
             faults::Install();
             faults::ShortenEvery(&sys::Table::osWrite, 1);
         }},
        {"the first write not ready", [] {
             faults::Install();
             faults::FailNthOf(&sys::Table::osWrite, 1, EAGAIN);
         }},
        {"the second write interrupted", [] {
             faults::Install();
             faults::FailNthOf(&sys::Table::osWrite, 2, EINTR);
         }},
    };
    for (const SameBytesCase& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = RunInPty({c.faults, ScreenThenKey, "q", TypeWhen::kRawMode, ""});
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.exitCode, 'q');
        EXPECT_EQ(Visible(o.output), Visible(clean.output));
        ExpectRestored(o);
    }
}

// A terminal that takes no output: nothing is written, nothing hangs, the keys
// still come and the program ends with its code and the modes restored.
TEST(TerminalBackend, ATerminalThatTakesNoOutput) {
    auto faults = [] {
        faults::Install();
        faults::FailEvery(&sys::Table::osWrite, EIO);
    };
    Outcome o = RunInPty({faults, ScreenThenKey, "q", TypeWhen::kRawMode, ""});
    ASSERT_FALSE(o.hung);
    EXPECT_EQ(o.exitCode, 'q');
    EXPECT_EQ(Visible(o.output), "");
    EXPECT_TRUE(SameModes(o.modes, o.initial));
}

struct ModesCase {
    const char* what;
    size_t entry;
};

// Modes that cannot be read or set: the program runs in the terminal's own
// (line) modes, the key comes with Enter, and the modes are as they were.
TEST(TerminalBackend, ModesThatCannotBeReadOrSet) {
    const ModesCase cases[] = {
        {"tcsetattr fails", faults::IndexOf(&sys::Table::osTcsetattr)},
        {"tcgetattr fails", faults::IndexOf(&sys::Table::osTcgetattr)},
    };
    for (const ModesCase& c : cases) {
        SCOPED_TRACE(c.what);
        size_t entry = c.entry;
        auto faults = [entry] {
            faults::Install();
            faults::FailEvery(entry, EIO);
        };
        Outcome o = RunInPty({faults, ScreenThenKey, "q\r", TypeWhen::kHello, ""});
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.exitCode, 'q');
        ExpectRestored(o);
    }
}

// The restore cannot set the modes: the rest of the way out still happens.
TEST(TerminalBackend, ARestoreThatCannotSetTheModes) {
    auto faults = [] {
        faults::Install();
        faults::FailNthOf(&sys::Table::osTcsetattr, 2, EIO);  // the first sets raw mode
    };
    Outcome o = RunInPty({faults, ScreenThenKey, "q", TypeWhen::kRawMode, ""});
    ASSERT_FALSE(o.hung);
    EXPECT_EQ(o.exitCode, 'q');
    EXPECT_NE(o.output.find(kRestore, o.output.find("HELLO")), std::string::npos) << Visible(o.output);
    EXPECT_TRUE(Raw(o.modes));  // nothing else could put them back
}

struct InputCase {
    const char* what;
    std::function<void()> faults;
};

// Input that fails or ends: the input is gone, the key read is ESC.
TEST(TerminalBackend, InputThatFailsIsInputGone) {
    const InputCase cases[] = {
        {"read fails", [] {
             faults::Install();
             faults::FailEvery(&sys::Table::osRead, EIO);
         }},
        {"read finds the end", [] {
             faults::Install();
             faults::ShortenEvery(&sys::Table::osRead, 0);
         }},
        {"poll fails", [] {
             faults::Install();
             faults::FailEvery(&sys::Table::osPoll, ENOMEM);
         }},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = RunInPty({c.faults, ScreenThenKey, "q", TypeWhen::kRawMode, ""});
        ASSERT_FALSE(o.hung) << Visible(o.output);
        EXPECT_EQ(o.exitCode, 0x1B);
        ExpectRestored(o);
    }
}

// An escape sequence read a byte at a time is still one key (F10).
TEST(TerminalBackend, ShortReadsStillDecodeWholeSequences) {
    const InputCase cases[] = {
        {"whole reads", nullptr},
        {"one byte a read", [] {
             faults::Install();
             faults::ShortenEvery(&sys::Table::osRead, 1);
         }},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = RunInPty({c.faults, ScreenThenKey, "\x1b[21~", TypeWhen::kRawMode, ""});
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.exitCode, 0x44);
    }
}

// Reads the terminal's output for ms milliseconds, or until it holds want
// after position from; returns where want begins (npos: not seen).
size_t ReadUntil(int master, std::string& output, size_t from, const std::string& want, int ms) {
    int64_t end = NowMs() + ms;
    for (;;) {
        size_t at = output.find(want, from);
        if (at != std::string::npos) return at;
        int left = static_cast<int>(end - NowMs());
        if (left <= 0) return std::string::npos;
        pollfd pf = {master, POLLIN, 0};
        if (poll(&pf, 1, left) <= 0) continue;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) output.append(buf, static_cast<size_t>(n));
    }
}

struct IdleCase {
    const char* what;
    std::function<void(int master, pid_t child, std::string& output)> act;
    int exitCode;
};

// A loop that only asks whether a key is waiting costs no wake-ups: not one
// poll times out while it waits, and it asks only a few times, yet a key typed
// during the wait still arrives at once, a resize still redraws the screen,
// and a hang-up still ends the wait with ESC. Each case lets the wait run
// 300 ms first, as long as a reader takes to look at the screen.
TEST(TerminalBackend, WaitingForAKeyCostsNoWakeUps) {
    const IdleCase cases[] = {
        {"a key typed during the wait", [](int master, pid_t, std::string&) {
             usleep(300000);
             if (write(master, "q", 1) != 1) ADD_FAILURE() << "cannot type";
         }, 'q'},
        {"a resize during the wait", [](int master, pid_t, std::string& output) {
             usleep(300000);
             size_t before = output.size();
             winsize ws = {35, 110, 0, 0};
             ioctl(master, TIOCSWINSZ, &ws);
             size_t cleared = ReadUntil(master, output, before, "\x1b[2J", 5000);
             EXPECT_NE(cleared, std::string::npos) << "no repaint after the resize";
             if (cleared != std::string::npos)
                 EXPECT_NE(ReadUntil(master, output, cleared, "HELLO", 5000), std::string::npos);
             usleep(300000);
             if (write(master, "r", 1) != 1) ADD_FAILURE() << "cannot type";
         }, 'r'},
        {"a hang-up during the wait", [](int, pid_t child, std::string&) {
             usleep(300000);
             kill(child, SIGHUP);
         }, 0x1B},
    };
    for (const IdleCase& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = RunInPty({nullptr, WaitLikeTheTitle, "", TypeWhen::kHello, "", c.act});
        ASSERT_FALSE(o.hung) << Visible(o.output);
        EXPECT_EQ(o.exitCode, c.exitCode);
        EXPECT_NE(o.output.find("TIMEDOUT=0."), std::string::npos) << Visible(o.output);
        size_t asks = o.output.find("ASKS=");
        ASSERT_NE(asks, std::string::npos) << Visible(o.output);
        EXPECT_LE(atoi(o.output.c_str() + asks + 5), 6) << Visible(o.output);
        ExpectRestored(o);
    }
}

// The title screen, left to wait 300 ms, then a key: it waited in one poll
// without a timeout, and none timed out.
TEST(TerminalBackend, TheTitleScreenWaitsWithoutWakingUp) {
    auto act = [](int master, pid_t, std::string& output) {
        EXPECT_NE(ReadUntil(master, output, 0, "Press any key", 5000), std::string::npos);
        usleep(300000);
        if (write(master, "q", 1) != 1) ADD_FAILURE() << "cannot type";
    };
    Outcome o = RunInPty({nullptr, TitleScreenThenCounts, "", TypeWhen::kRawMode, "", act});
    ASSERT_FALSE(o.hung) << Visible(o.output);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_NE(o.output.find("TIMEDOUT=0."), std::string::npos) << Visible(o.output);
    size_t waits = o.output.find("WAITS=");
    ASSERT_NE(waits, std::string::npos) << Visible(o.output);
    EXPECT_LE(atoi(o.output.c_str() + waits + 6), 2) << Visible(o.output);
    ExpectRestored(o);
}

// The drop of typed-ahead keys at the start of a dialog never sleeps, also
// right after a look that found nothing.
TEST(TerminalBackend, ADialogsDropOfTypedAheadKeysDoesNotWait) {
    auto act = [](int master, pid_t, std::string& output) {
        EXPECT_NE(ReadUntil(master, output, 0, "DROPWAITS=", 5000), std::string::npos);
        if (write(master, "q", 1) != 1) ADD_FAILURE() << "cannot type";
    };
    Outcome o = RunInPty({nullptr, DialogAfterAnEmptyLook, "", TypeWhen::kHello, "", act});
    ASSERT_FALSE(o.hung) << Visible(o.output);
    EXPECT_EQ(o.exitCode, 'q');
    EXPECT_NE(o.output.find("DROPWAITS=0."), std::string::npos) << Visible(o.output);
}

struct SizeCase {
    unsigned short cols, rows;
    const char* message;
};

// One dimension too small is too small: the message says what is needed and
// what the terminal has, no screen is drawn and no key is read until the
// terminal is large enough; then the screen comes and the key typed counts.
TEST(TerminalBackend, OneDimensionTooSmallShowsTheSizeMessage) {
    const SizeCase cases[] = {
        {100, 24, "this one is 100 x 24."},
        {79, 30, "this one is 79 x 30."},
        {79, 24, "this one is 79 x 24."},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.message);
        std::string message = c.message;
        auto act = [message](int master, pid_t, std::string& output) {
            size_t at = ReadUntil(master, output, 0, message, 5000);
            EXPECT_NE(at, std::string::npos) << "no size message: " << Visible(output);
            EXPECT_EQ(output.find("HELLO"), std::string::npos) << "the screen was drawn: " << Visible(output);
            if (write(master, "q", 1) != 1) ADD_FAILURE() << "cannot type";
            winsize ws = {25, 80, 0, 0};
            ioctl(master, TIOCSWINSZ, &ws);
            EXPECT_NE(ReadUntil(master, output, at, "HELLO", 5000), std::string::npos) << "no screen once large enough";
        };
        struct Run r{nullptr, ScreenThenKey, "", TypeWhen::kRawMode, "", act};
        r.cols = c.cols;
        r.rows = c.rows;
        Outcome o = RunInPty(r);
        ASSERT_FALSE(o.hung) << Visible(o.output);
        EXPECT_EQ(o.exitCode, 'q');
        EXPECT_NE(o.output.find("The installer needs a terminal of 80 x 25 or larger;"), std::string::npos);
        ExpectRestored(o);
    }
}

// ---- The hand-over ------------------------------------------------------------

struct HandOverCase {
    const char* what;
    std::function<void()> faults;
    bool runs;  // the command ran; else the command interpreter's word for it
};

// The command left in the keyboard buffer is found in the current directory
// and run, a script without an interpreter line through the shell; when no
// process can be made for it, the command interpreter's word says so. Either
// way the terminal is handed back in its own modes, whatever the command did
// to them, and the program's own exit code stands.
TEST(TerminalBackend, HandOverRunsTheCommandLeftInTheKeyboardBuffer) {
    char pattern[] = "/tmp/tvterm-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    {
        std::ofstream f(dir + "/MARK");
        f << "stty raw -echo\necho handed > handed.txt\n";
    }
    chmod((dir + "/MARK").c_str(), 0755);
    const HandOverCase cases[] = {
        {"runs", nullptr, true},
        {"no process", [] {
             faults::Install();
             faults::FailEvery(&sys::Table::osFork, EAGAIN);
         }, false},
        {"no pipe", [] {
             faults::Install();
             faults::FailEvery(&sys::Table::osPipe2, EMFILE);
         }, false},
    };
    for (const HandOverCase& c : cases) {
        SCOPED_TRACE(c.what);
        unlink((dir + "/handed.txt").c_str());
        Outcome o = RunInPty({c.faults, HandOverMark, "q", TypeWhen::kRawMode, dir});
        ASSERT_FALSE(o.hung);
        EXPECT_EQ(o.exitCode, 3);
        std::ifstream f(dir + "/handed.txt");
        std::stringstream got;
        got << f.rdbuf();
        EXPECT_EQ(got.str(), c.runs ? "handed\n" : "");
        EXPECT_EQ(o.output.find("Bad command or file name") != std::string::npos, !c.runs) << Visible(o.output);
        ExpectRestored(o);
    }
    unlink((dir + "/handed.txt").c_str());
    unlink((dir + "/MARK").c_str());
    rmdir(dir.c_str());
}

}  // namespace
