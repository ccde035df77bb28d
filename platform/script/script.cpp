// The scripted backend (tests): keys from a script, the screen in memory, the
// program's end caught with longjmp so that tests run the installer in-process.
#include "platform/script/script.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <deque>

#include "platform/bios/bios.h"
#include "platform/bios/keyboard.h"
#include "platform/bios/kit.h"
#include "platform/dos/dos.h"
#include "platform/host.h"

namespace {

constexpr uint32_t kPause = 0x10000;  // queue entry that is not a key
constexpr int kFallbackLimit = 10000; // ESCs after the script before a test is called stuck

std::deque<uint32_t> keys;   // the script: key words and pauses
bool escArmed = false;       // input gone: an ESC is waiting now
int fallbackEscs = 0;        // ESCs given after the script ran out
bool fullScreen = false;     // first full-screen operation seen
std::string plain;           // plain console output before the full screen
int beeps = 0;               // bell characters written
int childRuns = 0;           // programs run
jmp_buf* runJump = nullptr;  // where Terminate returns to, inside Run
int exitCode = 0;            // code given to Terminate
void (*readHook)(int) = nullptr;  // test's look at the screen before each key
int keysTaken = 0;           // keys handed to the program, for readHook

}  // namespace

namespace host {

void Open() {}

bool KeyWaiting() {
    while (!keys.empty()) {
        if (keys.front() == kPause) {
            keys.pop_front();
            return false;
        }
        return true;
    }
    if (escArmed) return true;
    escArmed = true;
    return false;
}

uint16_t ReadKey() {
    while (!keys.empty()) {
        uint32_t k = keys.front();
        keys.pop_front();
        if (k != kPause) {
            if (readHook) readHook(++keysTaken);
            return static_cast<uint16_t>(k);
        }
    }
    escArmed = false;
    if (readHook) readHook(++keysTaken);
    if (++fallbackEscs > kFallbackLimit) {
        fprintf(stderr, "script: the program keeps reading keys after the script ended\n");
        abort();
    }
    return script::kEsc;
}

void EnterFullScreen() { fullScreen = true; }
bool InFullScreen() { return fullScreen; }

void PlainWrite(const uint8_t* bytes, size_t n) {
    plain.append(reinterpret_cast<const char*>(bytes), n);
}

void Beep() { ++beeps; }
void Idle() {}
void BeforeChild() { ++childRuns; }
void AfterChild() {}

[[noreturn]] void Terminate(uint8_t code) {
    exitCode = code;
    if (runJump) longjmp(*runJump, 1);
    fprintf(stderr, "script: program ended with %d outside script::Run\n", code);
    abort();
}

}  // namespace host

namespace script {

void Reset(bool colour) {
    keys.clear();
    escArmed = false;
    fallbackEscs = 0;
    fullScreen = false;
    plain.clear();
    beeps = 0;
    childRuns = 0;
    exitCode = 0;
    readHook = nullptr;
    keysTaken = 0;
    bios::ResetBios();
    bios::SetMonochrome(!colour);
    keyboard::ResetKeyboard();
    dos::ResetFiles();
    kit::ResetKit();
    kit::Init();
}

void SetProgram(const char* programHostPath, int argc, const char* const* args) {
    char* argv[64];
    static char name[] = "TL-1062V.EXE";
    argv[0] = name;
    int n = 1;
    for (int i = 0; i < argc && n < 63; ++i) argv[n++] = const_cast<char*>(args[i]);
    argv[n] = nullptr;
    dos::Startup(n, argv, programHostPath);
}

void PushKey(uint16_t keyWord) { keys.push_back(keyWord); }

void PushText(const char* typed) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(typed); *p; ++p)
        keys.push_back(*p);
}

void PushPause() { keys.push_back(kPause); }

int KeysLeft() {
    int n = 0;
    for (uint32_t k : keys)
        if (k != kPause) ++n;
    return n;
}

void SetReadHook(void (*hook)(int)) { readHook = hook; }

int Run(void (*fn)()) {
    jmp_buf here;
    jmp_buf* outer = runJump;
    runJump = &here;
    int result = -1;
    if (setjmp(here) == 0) {
        fn();
    } else {
        result = exitCode;
    }
    runJump = outer;
    return result;
}

std::string PlainOutput() { return plain; }
int Beeps() { return beeps; }
bool FullScreen() { return fullScreen; }
int ChildRuns() { return childRuns; }

std::string ScreenRow(int row) {
    std::string s;
    const uint8_t* b = bios::TextBuffer() + row * 160;
    for (int c = 0; c < 80; ++c) s.push_back(static_cast<char>(b[c * 2]));
    return s;
}

uint8_t AttrAt(int row, int col) { return bios::TextBuffer()[row * 160 + col * 2 + 1]; }
uint8_t CharAt(int row, int col) { return bios::TextBuffer()[row * 160 + col * 2]; }

}  // namespace script
