// A temporary drive C: for tests that use the real file layer, the host-side
// file helpers that go with it, and the conversions between tv::Text and
// std::string.
#pragma once
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace tvtest {

// A Text from a std::string (cut at 255 bytes), and back.
inline tv::Text T(const std::string& s) { return tv::MakeText(s.data(), s.size()); }
inline std::string S(const tv::Text& t) { return std::string(reinterpret_cast<const char*>(t.ch), t.len); }

// Host files by host path. Reads give "" (no bytes) for a file that cannot be
// read; writes replace the file and then set its mode.
std::string ReadHost(const std::string& path);
std::vector<uint8_t> ReadHostBytes(const std::string& path);
void WriteHost(const std::string& path, const std::string& bytes, mode_t mode = 0644);
void WriteHost(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode = 0644);
// Makes the host directory path and its parents; returns path.
std::string MakeHostDir(const std::string& path);
// The host's working directory.
std::string HostCwd();
// The host path of an open descriptor ("" when there is none).
std::string PathOf(int fd);
// Whether an open descriptor is a directory.
bool IsDirectory(int fd);
// Writes all n bytes to fd, again after an interruption; stops at an error.
void WriteAll(int fd, const void* data, size_t n);
// Appends what fd gives to got until its end, or until started + limit
// seconds; true when the end came.
bool ReadToEnd(int fd, std::chrono::steady_clock::time_point started, double limit, std::string& got);
// The names in host directory dir that begin as the file layer's temporary
// files do (".tv-"), sorted.
std::vector<std::string> Temporaries(const std::string& dir);

// The release date as the host sees it: 21 March 1992, 01:01:00 local time.
time_t ReleaseTime();

// Resets the platform (colour or monochrome adapter) and the installer's state,
// and detects the adapter as the installer does first: a run's starting state.
void ResetRun(bool colour = true);

// Queues the keys of a whole run on the scripted keyboard: the title, the terms
// (AGREE), the release page (ESC: no integrity test), then installDirTyped in
// the install directory field and F10.
void PushDialogKeys(const std::string& installDirTyped);

// A fresh host directory, resolved as getcwd reports it, whose subdirectory "c"
// is mapped as drive C: through TOLLVANE_DRIVE_C while the object lives. Paths
// beside the drive lie in the same directory, off every drive. At the end the
// file layer is reset, the working directory restored, the drive mappings
// undone and everything removed, read-only parts included.
class TempDrive {
  public:
    // The host directory is made in parent (an existing directory).
    explicit TempDrive(const std::string& parent = "/tmp");
    ~TempDrive();
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    // Host path of C:\rel, rel written with '/' ("DOWNLOAD/TOLLVAN.INS"); of C:\ for "".
    std::string Path(const std::string& rel = "") const;
    // Host path of rel beside the drive, on no drive.
    std::string Beside(const std::string& rel) const;

    // Makes C:\rel and its parents; returns its host path.
    std::string MakeDir(const std::string& rel) const;
    void WriteFile(const std::string& rel, const std::string& bytes, mode_t mode = 0644) const;
    std::string ReadFile(const std::string& rel) const;
    // Whether anything has that name on the drive; a dangling link counts.
    bool Exists(const std::string& rel) const;
    // Removes C:\rel and everything in it.
    void Remove(const std::string& rel) const;

    // Maps drive letter to hostPath as it stands (no directory is made);
    // undone at the end. Returns hostPath.
    std::string MapDrive(char letter, const std::string& hostPath);

    // ResetRun(colour), then the process started in dir: C:\dir (made when
    // missing), or an absolute host path as it stands. program is the host path
    // of the running program ("" for none); argc/args its parameters.
    void Start(const std::string& dir = "", const std::string& program = "", bool colour = true,
               int argc = 0, const char* const* args = nullptr) const;

  private:
    std::string base_;                // everything the test makes lies under here
    std::string root_;                // host directory of C:\ .
    std::string oldCwd_;              // working directory before the drive was made
    std::vector<std::string> vars_;   // TOLLVANE_DRIVE_x variables set by MapDrive
};

}  // namespace tvtest
