// The temporary drive C: and the host file helpers of the tests.
#include "support/drive.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "container/release.h"
#include "installer/installer.h"
#include "platform/dos/dos.h"
#include "platform/script/script.h"
#include "screen/screen.h"

namespace tvtest {

namespace {

// Removes path and everything below it, making directories writable first so
// that read-only ones go too. Links are removed, never followed.
void RemoveTree(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a link to a directory fails the directory test below and
    // is unlinked, leaving its target alone. A path that does not exist is no error.
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") RemoveTree(path + "/" + name);
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

}  // namespace

// ---- Host files --------------------------------------------------------------

std::string ReadHost(const std::string& path) {
    // A file that cannot be opened gives an empty string, just as an empty file does; a test that
    // must tell them apart also needs Exists.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<uint8_t> ReadHostBytes(const std::string& path) {
    std::string s = ReadHost(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

void WriteHost(const std::string& path, const std::string& bytes, mode_t mode) {
    {
        // The inner block closes the stream, and so flushes it, before the mode is set. An
        // existing file is truncated in place, so its other hard links see the new bytes too.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!f) ADD_FAILURE() << "cannot write " << path;
    }
    // Set explicitly because the umask limits a new file's mode and an existing file would keep
    // its old one.
    chmod(path.c_str(), mode);
}

void WriteHost(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode) {
    WriteHost(path, std::string(bytes.begin(), bytes.end()), mode);
}

std::string MakeHostDir(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) ADD_FAILURE() << "cannot make " << path << ": " << ec.message();
    return path;
}

std::string HostCwd() {
    char here[4096];
    return getcwd(here, sizeof here) ? std::string(here) : std::string();
}

std::string PathOf(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminating NUL, so the string is built from the count. The kernel gives
    // the file's present name, which follows a rename made since the open.
    ssize_t n = readlink(link, target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

bool IsDirectory(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Carries on after short writes: if 4 of 10 bytes go out, the next call offers the remaining 6. An
// interrupted call is repeated; any other failure ends the loop without telling the caller.
void WriteAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// True means the stream ended or a read failed, false that limit seconds have passed since started
// or poll failed. Either way got keeps what arrived, added to what it already held.
bool ReadToEnd(int fd, std::chrono::steady_clock::time_point started, double limit, std::string& got) {
    while (true) {
        double left = limit - std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (left <= 0) return false;
        struct pollfd p = {fd, POLLIN, 0};
        // The extra millisecond rounds up: with 0.0004 s left the product is cut to 0, and poll
        // would return at once and spin until the limit.
        int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        char buf[65536];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) got.append(buf, static_cast<size_t>(r));
        else if (r == 0 || errno != EINTR) return true;
    }
}

std::vector<std::string> Temporaries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // Only the prefix counts, so a lookalike such as .tv-Half012 is listed too. A
            // directory that cannot be opened gives an empty list.
            if (n.rfind(".tv-", 0) == 0) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

time_t ReleaseTime() {
    struct tm t = {};
    // tm_year counts from 1900 and tm_mon from 0, so 92 and 2 mean March 1992. The -1 below lets
    // mktime work out daylight saving for the local zone.
    t.tm_year = 92;
    t.tm_mon = 2;
    t.tm_mday = 21;
    t.tm_hour = 1;
    t.tm_min = 1;
    t.tm_isdst = -1;
    return mktime(&t);
}

// Queues the keys for a run up to the install directory screen, so it is called before
// script::Run. An empty text types nothing there, and F10 accepts the directory proposed.
void PushDialogKeys(const std::string& installDirTyped) {
    script::PushPause();
    script::PushKey(script::kEnter);  // title screen
    script::PushPause();
    script::PushPause();
    script::PushText("agree");
    script::PushKey(script::kEnter);
    script::PushKey(script::kEsc);    // release directory page: skip the test
    script::PushPause();
    script::PushText(installDirTyped.c_str());
    script::PushKey(script::kF10);
}

// Lets one process run the installer several times, as the upgrade tests do, by clearing the state
// that the previous run left in globals.
void ResetRun(bool colour) {
    script::Reset(colour);
    tv::ResetScreenState();
    tv::ResetReleaseState();
    tv::ResetInstallerState();
    tv::DetectVideo();
}

// ---- The drive -----------------------------------------------------------------

TempDrive::TempDrive(const std::string& parent) : oldCwd_(HostCwd()) {
    std::string pattern = parent + "/tvtest-XXXXXX";
    char real[4096];
    // mkdtemp fills in the X characters in place, hence the writable data(). realpath resolves
    // links, so paths built from base_ can be compared with those the kernel reports, as from
    // PathOf.
    if (!mkdtemp(pattern.data()) || !realpath(pattern.c_str(), real)) {
        ADD_FAILURE() << "cannot make a temporary directory";
        base_ = "/nonexistent";
    } else {
        base_ = real;
    }
    // The drive is a subdirectory, so Beside can name files outside it that still share its parent
    // directory, where the tests make hard links to them.
    root_ = base_ + "/c";
    mkdir(root_.c_str(), 0777);
    setenv("TOLLVANE_DRIVE_C", root_.c_str(), 1);
}

TempDrive::~TempDrive() {
    dos::ResetFiles();
    // The working directory is left before the tree is removed, or the process would stay in a
    // deleted directory.
    if (chdir(oldCwd_.empty() ? "/" : oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd_;
    unsetenv("TOLLVANE_DRIVE_C");
    for (const std::string& v : vars_) unsetenv(v.c_str());
    if (base_ != "/nonexistent") RemoveTree(base_);
}

std::string TempDrive::Path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

std::string TempDrive::Beside(const std::string& rel) const { return base_ + "/" + rel; }

std::string TempDrive::MakeDir(const std::string& rel) const { return MakeHostDir(Path(rel)); }

void TempDrive::WriteFile(const std::string& rel, const std::string& bytes, mode_t mode) const {
    WriteHost(Path(rel), bytes, mode);
}

std::string TempDrive::ReadFile(const std::string& rel) const { return ReadHost(Path(rel)); }

bool TempDrive::Exists(const std::string& rel) const {
    struct stat st;
    // lstat makes a dangling link count as existing.
    return lstat(Path(rel).c_str(), &st) == 0;
}

void TempDrive::Remove(const std::string& rel) const { RemoveTree(Path(rel)); }

std::string TempDrive::MapDrive(char letter, const std::string& hostPath) {
    std::string var = std::string("TOLLVANE_DRIVE_") + letter;
    setenv(var.c_str(), hostPath.c_str(), 1);
    // Remembered so that the destructor unsets it and the mapping does not reach the next test.
    vars_.push_back(var);
    return hostPath;
}

void TempDrive::Start(const std::string& dir, const std::string& program, bool colour, int argc,
                      const char* const* args) const {
    // A leading slash marks a host directory, which must already exist. Any other name is taken
    // below the drive and made if needed: DOWNLOAD becomes c/DOWNLOAD under base_.
    std::string host = !dir.empty() && dir[0] == '/' ? dir : MakeDir(dir);
    if (chdir(host.c_str()) != 0) ADD_FAILURE() << "cannot start in " << host;
    ResetRun(colour);
    script::SetProgram(program.empty() ? nullptr : program.c_str(), argc, args);
}

}  // namespace tvtest
