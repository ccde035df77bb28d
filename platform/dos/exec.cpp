// Programs and the environment of the DOS file layer: running a program
// (function 4Bh), host environment variables, and the running program itself:
// its parameters, its own path, start-up and exit. Every host call goes
// through the table in syscalls.h.
//
// Contents: state, environment and programs, the program.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/dos/dos.h"
#include "platform/dos/layer.h"
#include "platform/dos/paths.h"
#include "platform/host.h"
#include "platform/sys/program.h"
#include "platform/sys/syscalls.h"
#include "platform/text/bytes.h"

namespace dos {

namespace {

using layer::kHostMax;
using layer::Place;
using tv::Text;

// ============================================================================
// State
// ============================================================================

constexpr int16_t kNotEnoughMemory = 8;
constexpr int16_t kBadEnvironment = 10;
constexpr int16_t kBadFormat = 11;

int paramCount = 0;         // command-line words, counted at start-up
char programHost[kHostMax]; // host path of the running program, "" = /proc/self/exe
bool programResolved;       // programHost holds the path with its links resolved

// The DOS result of a program run: its exit code, 128 plus the signal that
// ended it, or minus the DOS error of the start.
int16_t ExecResult(const sys::RunResult& r) {
    switch (r.stage) {
        case sys::kRan:
            if (WIFEXITED(r.status)) return static_cast<int16_t>(WEXITSTATUS(r.status));
            return static_cast<int16_t>(128 + WTERMSIG(r.status));
        case sys::kNoPipe: return -kTooManyOpenFiles;
        case sys::kNoFork: return -kNotEnoughMemory;
        case sys::kNoWait: return -kInvalidFunction;
        case sys::kNoExec: break;
    }
    int e = r.error;
    return static_cast<int16_t>(e == ENOEXEC  ? -kBadFormat
                                : e == E2BIG  ? -kBadEnvironment
                                : e == ENOMEM ? -kNotEnoughMemory
                                              : -layer::DosError(e, kAccessDenied));
}

}  // namespace

// ============================================================================
// Environment and programs
// ============================================================================

bool GetEnv(const char* name, Text& value) {
    const char* z = sys::table.osGetenv(name);
    if (!z) return false;
    value = tv::MakeText(z);
    return true;
}

int16_t Exec(const Text& program, const Text& tail) {
    layer::PutInPlace();  // the child sees every file closed before it
    char path[kHostMax];
    if (program.len > 0 && program.ch[0] == '/') {
        tv::TextToZ(program, path);
    } else {
        Place p;
        if (int16_t err = layer::FindExisting(program, p)) return static_cast<int16_t>(-err);
        struct stat st;
        if (sys::table.osStat(p.host, &st) != 0) return -kFileNotFound;
        if (!S_ISREG(st.st_mode)) return -kAccessDenied;
        memcpy(path, p.host, strlen(p.host) + 1);
    }
    // The tail's words, each in its host form.
    char words[255 * 3 + 128];
    char* argv[130];
    int argc = 0;
    argv[argc++] = path;
    size_t used = 0;
    for (size_t i = 0; i < tail.len;) {
        size_t start = i;
        while (i < tail.len && tail.ch[i] != ' ' && tail.ch[i] != '\t') ++i;
        if (i == start) {  // a blank
            ++i;
            continue;
        }
        int n = paths::ToHost(tail.ch + start, i - start, words + used, sizeof words - used);
        if (n < 0 || argc >= 128) break;
        argv[argc++] = words + used;
        used += static_cast<size_t>(n) + 1;
    }
    argv[argc] = nullptr;

    // What the program changes must not pass for this run's own changes.
    layer::SettleListings();
    host::BeforeChild();
    int16_t result = ExecResult(sys::RunProgram(path, argv, false));
    host::AfterChild();
    return result;
}

// ============================================================================
// The program
// ============================================================================

int ParamCount() { return paramCount; }

Text ProgramPath() {
    // Resolved once: the program keeps the name it was started under, as the
    // one in a DOS program's environment does.
    if (!programResolved) {
        char real[kHostMax];
        const char* src = programHost[0] ? programHost : "/proc/self/exe";
        programResolved = sys::table.osRealpath(src, real) != nullptr;
        if (programResolved) memcpy(programHost, real, strlen(real) + 1);  // (as long at most)
    }
    const char* real = programHost[0] ? programHost : "/proc/self/exe";
    uint8_t drive;
    Text rel;
    bool whole = false;
    if (real[0] == '/' && layer::HostToDos(real, drive, rel, whole) && whole)
        return layer::OnDrive(static_cast<uint8_t>('A' + drive), rel);
    // On no drive: a name on no drive at all, which opens and finds nothing.
    const char* base = tv::LastByte(real, '/');
    if (!paths::FromHost(base ? base + 1 : real, rel)) rel.len = 0;
    return layer::OnDrive('?', rel);
}

[[noreturn]] void Exit(uint8_t code) {
    layer::CloseAllHandles();
    host::Terminate(code);
}

void Startup(int argc, char** argv, const char* programHostPath) {
    layer::StartDrives();
    paramCount = 0;
    for (int i = 1; i < argc; ++i) {
        bool inWord = false;
        for (const uint8_t* p = reinterpret_cast<const uint8_t*>(argv[i]); *p; ++p) {
            bool blank = *p <= ' ' || *p == 0x7F;
            if (!blank && !inWord) ++paramCount;
            inWord = !blank;
        }
    }
    programHost[0] = 0;
    programResolved = false;
    if (programHostPath) {
        size_t n = strlen(programHostPath);
        if (n < sizeof programHost) memcpy(programHost, programHostPath, n + 1);
    }
    layer::StartHandles();
}

void ResetFiles() {
    sys::ResetSyscalls();
    layer::CloseAllHandles();
    layer::StartHandles();
    layer::ResetDrives();
    paramCount = 0;
    programHost[0] = 0;
    programResolved = false;
}

}  // namespace dos
