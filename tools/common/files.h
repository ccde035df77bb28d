// Files of the release tools. An input is read only when it is a regular file
// (a FIFO would block, a device or a directory never ends or never starts),
// and its size is known before its first byte is read. An output is written to
// a temporary file beside it and renamed into place, so that it is either the
// old file or the whole new one. Every failure is one "PATH: reason" text that
// names the file at fault.
//
// Contents: inputs, outputs, directories.
#pragma once
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <string>

namespace tools {

// ---- Inputs -------------------------------------------------------------------

// An open regular file. Closed by its destructor.
class Input {
  public:
    Input() = default;
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    Input(Input&& other) noexcept;
    Input& operator=(Input&& other) noexcept;

    // Opens path when it is a regular file (a link to one counts); "" on
    // success, else "PATH: reason".
    std::string Open(const std::string& path);

    // Reads exactly n bytes at offset; "" or "PATH: reason" (the file ending
    // early is a reason too).
    std::string ReadAt(int64_t offset, void* buffer, size_t n) const;
    // Reads up to n bytes from where the last Read ended (the start at first):
    // the count, 0 at the end of the file, -1 on a failure (errno says which).
    long Read(void* buffer, size_t n);
    // "PATH: reason" for the failure that Read just reported.
    std::string ReadError() const;

    const std::string& path() const { return path_; }
    // The size when the file was opened.
    int64_t size() const { return size_; }

  private:
    int fd_ = -1;
    int64_t size_ = 0;
    std::string path_;
};

// ---- Outputs --------------------------------------------------------------------

// A file being written: a temporary file beside path until Commit renames it
// into place. Dropped without a trace when it is destroyed before that.
class Output {
  public:
    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Creates the temporary file beside path; "" or "PATH: reason".
    std::string Create(const std::string& path);
    // Appends n bytes; "" or "PATH: reason".
    std::string Write(const void* data, size_t n);
    // Gives the file its mode and, when stamp is not -1, that modification
    // time, puts it on stable storage and renames it over path; "" or
    // "PATH: reason".
    std::string Commit(mode_t mode, time_t stamp = static_cast<time_t>(-1));

  private:
    void Drop();

    int fd_ = -1;
    std::string path_;
    std::string temporary_;
};

// Writes data to path through an Output: "" or "PATH: reason".
std::string WriteWholeFile(const std::string& path, const std::string& data, mode_t mode,
                           time_t stamp = static_cast<time_t>(-1));

// ---- Directories ------------------------------------------------------------------

// Makes the directory path and every missing parent; "" or "PART: reason" for
// the first part that is in the way or cannot be made.
std::string MakeDirectories(const std::string& path);

// The host time of a DOS date and time, in local time as the installer's file
// layer stamps it; -1 when the host cannot say.
time_t DosTimeToHost(uint16_t date, uint16_t time);

}  // namespace tools
