// Shared pieces of the fuzz targets: a check that ends the run with a message
// (libFuzzer then keeps the input), a temporary drive C: for targets that go
// through the real file layer, and small host file helpers. Host code: the full
// C++ library is fine here.
#pragma once
#include <dirent.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "container/release.h"
#include "installer/installer.h"
#include "platform/dos/dos.h"
#include "platform/script/script.h"
#include "screen/screen.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// Prints the broken promise and aborts, which libFuzzer and the replay driver
// both report as a finding.
[[noreturn]] __attribute__((format(printf, 4, 5))) inline void Fail(const char* file, int line,
                                                                  const char* cond, const char* fmt, ...) {
    fprintf(stderr, "\n%s:%d: check failed: %s\n  ", file, line, cond);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fprintf(stderr, "\n");
    abort();
}

#define FUZZ_CHECK(cond, ...)                                               \
    do {                                                                    \
        if (!(cond)) ::fuzz::Fail(__FILE__, __LINE__, #cond, __VA_ARGS__); \
    } while (0)

inline void RemoveTree(const std::string& path, bool keepTop) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR* d = opendir(path.c_str())) {
            while (struct dirent* e = readdir(d)) {
                if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
                RemoveTree(path + "/" + e->d_name, false);
            }
            closedir(d);
        }
        if (!keepTop) rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// The host directory that is drive C: for this process: made on first use under
// /tmp, mapped through TOLLVANE_DRIVE_C and removed at exit.
inline const std::string& Drive() {
    static std::string drive;
    if (drive.empty()) {
        char pattern[] = "/tmp/tvfuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) {
            perror("mkdtemp");
            abort();
        }
        char real[4096];
        drive = realpath(made, real) ? real : made;
        setenv("TOLLVANE_DRIVE_C", drive.c_str(), 1);
        atexit([] { RemoveTree(Drive(), false); });
    }
    return drive;
}

// Every file and folder on the drive removed; the drive itself stays.
inline void ClearDrive() { RemoveTree(Drive(), true); }

inline void WriteHostFile(const std::string& path, const uint8_t* data, size_t n) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        abort();
    }
    if (n > 0 && fwrite(data, 1, n, f) != n) {
        perror(path.c_str());
        abort();
    }
    fclose(f);
}

// The file's bytes; false when it cannot be read.
inline bool ReadHostFile(const std::string& path, Bytes& out) {
    out.clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return true;
}

// The names in a host directory, "." and ".." left out; folders get a trailing "/".
inline std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            std::string name = e->d_name;
            struct stat st;
            if (lstat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) name += "/";
            names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// The platform and the installer state afresh, up to the program's start-up:
// scripted keyboard, colour screen, the real host calls in the table. A target
// that puts other host calls in the table does so next, then starts the file
// layer with script::SetProgram.
inline void ResetPlatform() {
    script::Reset(true);
    tv::ResetScreenState();
    tv::ResetReleaseState();
    tv::ResetInstallerState();
    tv::DetectVideo();
}

// Starts the platform and the installer state afresh with the host's working
// directory at hostDir, as the program starts: scripted keyboard, colour screen.
inline void StartDos(const std::string& hostDir, const std::string& programHost) {
    if (chdir(hostDir.c_str()) != 0) {
        perror(hostDir.c_str());
        abort();
    }
    ResetPlatform();
    script::SetProgram(programHost.c_str());
}

// Puts the host's working directory back when the input is done: the driver
// and libFuzzer read inputs by paths that may be relative.
struct CwdGuard {
    char dir[4096];
    bool saved;
    CwdGuard() : saved(getcwd(dir, sizeof dir) != nullptr) {}
    ~CwdGuard() {
        if (saved && chdir(dir) != 0) perror(dir);
    }
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;
};

// Wrapping 32-bit arithmetic, as the DOS program computed.
inline int32_t WrapAdd(int32_t a, int64_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace fuzz
