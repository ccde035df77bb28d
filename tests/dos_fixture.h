// A fixture for tests of the DOS file layer on the real host file system: a
// fresh temporary directory as drive C:, optional further drives, the process
// started in a directory of the drive, and small host-side file helpers.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/script.h"
#include "platform/text.h"

namespace dostest {

inline tv::Text T(const std::string& s) { return tv::MakeText(s.data(), s.size()); }
inline std::string S(const tv::Text& t) { return std::string(reinterpret_cast<const char*>(t.ch), t.len); }

class DosTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char here[4096];
        oldCwd_ = getcwd(here, sizeof here) ? here : "/";
        base_ = MakeDir("");
        root_ = base_ + "/c";
        mkdir(root_.c_str(), 0777);
        setenv("TOLLVANE_DRIVE_C", root_.c_str(), 1);
    }
    void TearDown() override {
        dos::ResetFiles();
        if (chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd_;
        unsetenv("TOLLVANE_DRIVE_C");
        for (const std::string& v : vars_) unsetenv(v.c_str());
        std::error_code ec;
        std::filesystem::permissions(base_, std::filesystem::perms::all, ec);
        std::filesystem::remove_all(base_, ec);
    }

    // A fresh directory under /tmp (resolved, as getcwd reports it), or the host
    // directory rel under the test's base when rel is given.
    std::string MakeDir(const std::string& rel) {
        if (!rel.empty()) {
            std::filesystem::create_directories(base_ + "/" + rel);
            return base_ + "/" + rel;
        }
        char pattern[] = "/tmp/tvdos-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        char real[4096];
        return made && realpath(made, real) ? std::string(real) : std::string("/nonexistent");
    }
    // Maps drive letter to the host directory rel under the base (made here).
    std::string MapDrive(char letter, const std::string& rel) {
        std::string dir = MakeDir(rel);
        std::string var = std::string("TOLLVANE_DRIVE_") + letter;
        setenv(var.c_str(), dir.c_str(), 1);
        vars_.push_back(var);
        return dir;
    }
    // Starts DOS with the host's working directory at hostDir (default: C:\).
    void Start(const std::string& hostDir = "", int argc = 0, const char* const* args = nullptr,
               const char* program = nullptr) {
        std::string dir = hostDir.empty() ? root_ : hostDir;
        ASSERT_EQ(chdir(dir.c_str()), 0) << dir;
        script::Reset();
        script::SetProgram(program, argc, args);
    }

    // Host paths relative to C:\ .
    std::string C(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
    void Write(const std::string& host, const std::string& bytes, mode_t mode = 0644) const {
        std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
        chmod(host.c_str(), mode);
    }
    static std::string Read(const std::string& host) {
        std::ifstream f(host, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static bool Exists(const std::string& host) {
        struct stat st;
        return lstat(host.c_str(), &st) == 0;
    }
    static std::string Cwd() {
        char here[4096];
        return getcwd(here, sizeof here) ? std::string(here) : std::string();
    }
    // Reads a whole DOS file through the handle wrappers.
    static std::string DosRead(const std::string& name) {
        dos::Handle h = dos::OpenHandle(T(name));
        if (h < 0) return "<open " + std::to_string(h) + ">";
        std::string out;
        uint8_t buf[512];
        for (;;) {
            uint16_t n = dos::ReadHandle(h, sizeof buf, buf);
            if (dos::LastCallFailed() || n == 0) break;
            out.append(reinterpret_cast<char*>(buf), n);
        }
        dos::CloseHandle(h);
        return out;
    }

    std::string base_;  // everything the test makes lies under here
    std::string root_;  // host directory of C:\ .
    std::string oldCwd_;
    std::vector<std::string> vars_;
};

}  // namespace dostest
