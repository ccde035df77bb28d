// A temporary drive C: for tests that use the real file layer: a fresh host
// directory mapped to C: through TOLLVANE_DRIVE_C, the platform reset, and the
// host's working directory moved into it, so that DOS starts there. Removed
// with everything in it when the fixture ends.
#pragma once
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "installer/state.h"
#include "platform/script.h"

namespace tvtest {

class TempDrive {
public:
    TempDrive() {
        char templ[] = "/tmp/tvtest-XXXXXX";
        root_ = mkdtemp(templ);
        char here[4096];
        if (getcwd(here, sizeof here)) oldCwd_ = here;
        setenv("TOLLVANE_DRIVE_C", root_.c_str(), 1);
    }
    ~TempDrive() {
        if (!oldCwd_.empty() && chdir(oldCwd_.c_str()) != 0) {}
        RemoveTree(root_);
        unsetenv("TOLLVANE_DRIVE_C");
    }
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    // Host path of rel ("DOWNLOAD/TOLLVAN.INS") on the drive.
    std::string Path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

    // Makes the host directory rel (and its parents) on the drive.
    void MakeDir(const std::string& rel) const {
        std::string p = root_;
        std::stringstream parts(rel);
        std::string part;
        while (std::getline(parts, part, '/')) {
            if (part.empty()) continue;
            p += "/" + part;
            mkdir(p.c_str(), 0777);
        }
    }

    // Resets the platform and the run's state and starts DOS in directory rel of
    // the drive. program is the host path of "the running program" (may be empty).
    void Start(const std::string& rel, const std::string& program = "", bool colour = true,
               int argc = 0, const char* const* args = nullptr) const {
        MakeDir(rel);
        if (chdir(Path(rel).c_str()) != 0) abort();
        script::Reset(colour);
        tv::ResetInstallerState();
        script::SetProgram(program.empty() ? nullptr : program.c_str(), argc, args);
    }

    void WriteFile(const std::string& rel, const std::string& bytes) const {
        std::ofstream f(Path(rel), std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    std::string ReadFile(const std::string& rel) const {
        std::ifstream f(Path(rel), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool Exists(const std::string& rel) const {
        struct stat st;
        return lstat(Path(rel).c_str(), &st) == 0;
    }

    // Removes rel and everything in it.
    void Remove(const std::string& rel) const { RemoveTree(Path(rel)); }

private:
    static void RemoveTree(const std::string& p) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) return;
        if (S_ISDIR(st.st_mode)) {
            chmod(p.c_str(), 0777);
            if (DIR* d = opendir(p.c_str())) {
                while (dirent* e = readdir(d)) {
                    std::string n = e->d_name;
                    if (n != "." && n != "..") RemoveTree(p + "/" + n);
                }
                closedir(d);
            }
            rmdir(p.c_str());
        } else {
            unlink(p.c_str());
        }
    }

    std::string root_;
    std::string oldCwd_;
};

// A Text from a std::string, and back.
inline tv::Text T(const std::string& s) { return tv::MakeText(s.data(), s.size()); }
inline std::string S(const tv::Text& t) { return std::string(reinterpret_cast<const char*>(t.ch), t.len); }

}  // namespace tvtest
