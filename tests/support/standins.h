// The release and the stand-ins of the whole-upgrade tests (the fault runs and
// the power cuts): where the build put them, the dates of an earlier install's
// files, and the environment under which the installer finds the command
// interpreter and PKZIP.
#pragma once
#include <stdlib.h>
#include <time.h>

#include <string>

namespace tvtest {

const std::string kBuild = TV_BUILD_DIR;
const std::string kRelease = kBuild + "/release";
const std::string kComspec = kBuild + "/tools/command/COMMAND.COM";
const std::string kPkzipDir = kBuild + "/tools/pkzip";
const std::string kProduct = kBuild + "/tools/product/TL.EXE";

// The earlier files are dated apart from the release and from the run.
constexpr time_t kEarlierDate = 992606400;  // 15 June 2001
constexpr time_t kUserDate = 1265169906;    // 3 February 2010

// COMSPEC names the command interpreter and PATH leads with PKZIP while it
// lives; both are put back after.
class StandinEnv {
  public:
    StandinEnv() {
        setenv("COMSPEC", kComspec.c_str(), 1);
        const char* path = getenv("PATH");
        hadPath_ = path != nullptr;
        oldPath_ = path ? path : "";
        setenv("PATH", (kPkzipDir + ":/usr/bin:/bin").c_str(), 1);
    }
    ~StandinEnv() {
        unsetenv("COMSPEC");
        if (hadPath_) setenv("PATH", oldPath_.c_str(), 1);
        else unsetenv("PATH");
    }
    StandinEnv(const StandinEnv&) = delete;
    StandinEnv& operator=(const StandinEnv&) = delete;

  private:
    bool hadPath_ = false;
    std::string oldPath_;
};

}  // namespace tvtest
