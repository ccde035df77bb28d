// Inputs, outputs and directories of the release tools (see files.h).
#include "tools/common/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/dos/dostime.h"

namespace tools {

namespace {

// Reads errno as it stands, so it must be called before close, unlink or anything else that could
// overwrite the code of the failure.
std::string Reason(const std::string& path, const char* what) {
    return path + ": " + what + ": " + strerror(errno);
}

// "" for a regular file, else what the file is instead.
std::string NotRegular(mode_t mode) {
    if (S_ISREG(mode)) return "";
    const char* kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a file";
    return std::string("is ") + kind + ", not a regular file";
}

}  // namespace

// ============================================================================
// Inputs
// ============================================================================

Input::~Input() {
    if (fd_ >= 0) close(fd_);
}

// The source gives up its descriptor, so only one of the two objects closes it.
Input::Input(Input&& other) noexcept : fd_(other.fd_), size_(other.size_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

Input& Input::operator=(Input&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

std::string Input::Open(const std::string& path) {
    // An Input can be opened again: the earlier file is closed first, and fd_ stays -1 unless all
    // the checks below pass.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    path_ = path;
    // The type is looked at before the open, which would wait for a FIFO's
    // writer, and again on the open file, which is the one that is read.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return Reason(path, "cannot open");
    std::string kind = NotRegular(st.st_mode);
    if (!kind.empty()) return path + ": " + kind;
    // O_NONBLOCK keeps this open from waiting if a FIFO has taken the path since the stat;
    // O_NOCTTY keeps a terminal found there from becoming the controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Reason(path, "cannot open");
    if (fstat(fd, &st) != 0) {
        // The text is built before close, which may change errno.
        std::string why = Reason(path, "cannot open");
        close(fd);
        return why;
    }
    kind = NotRegular(st.st_mode);
    if (!kind.empty()) {
        close(fd);
        return path + ": " + kind;
    }
    fd_ = fd;
    size_ = static_cast<int64_t>(st.st_size);
    return "";
}

// pread takes its own offset and leaves the file position alone, so calls here don't disturb the
// sequence of Read. A short read is continued: if 6 of 10 bytes come, the next pass asks for 4 at
// offset + 6.
std::string Input::ReadAt(int64_t offset, void* buffer, size_t n) const {
    uint8_t* to = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd_, to + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Reason(path_, "read error");
        if (got == 0)
            return path_ + ": ends at " + std::to_string(offset + static_cast<int64_t>(done)) +
                   " bytes, shorter than when it was opened";
        done += static_cast<size_t>(got);
    }
    return "";
}

// Only an interrupted call is repeated. A count below n is handed back as it is and does not by
// itself mean the end of the file.
long Input::Read(void* buffer, size_t n) {
    for (;;) {
        ssize_t got = read(fd_, buffer, n);
        if (got < 0 && errno == EINTR) continue;
        return static_cast<long>(got);
    }
}

// Depends on the errno that Read left, so call it before any other call that may set errno.
std::string Input::ReadError() const { return Reason(path_, "read error"); }

// ============================================================================
// Outputs
// ============================================================================

Output::~Output() { Drop(); }

// Can be called in any state and repeatedly: each half acts only on what is still held. After a
// successful Commit both are empty, and the finished file stays.
void Output::Drop() {
    if (fd_ >= 0) close(fd_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
    fd_ = -1;
    temporary_.clear();
}

std::string Output::Create(const std::string& path) {
    Drop();
    path_ = path;
    // The same directory means the same file system, which rename needs to replace the target in
    // one step.
    std::string pattern = path + ".tmpXXXXXX";
    // mkostemp overwrites the six X characters in place, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Reason(path, "cannot create");
    fd_ = fd;
    temporary_ = name.data();
    return "";
}

std::string Output::Write(const void* data, size_t n) {
    const uint8_t* from = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd_, from + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the message.
            if (w == 0) errno = ENOSPC;
            std::string why = Reason(path_, "write error");
            // The descriptor is gone after this, so a later Commit is refused and the old file at
            // the path stays.
            Drop();
            return why;
        }
        done += static_cast<size_t>(w);
    }
    return "";
}

std::string Output::Commit(mode_t mode, time_t stamp) {
    if (fd_ < 0) return path_ + ": write error: nothing to commit";
    bool ok = fchmod(fd_, mode) == 0;
    if (ok && stamp != static_cast<time_t>(-1)) {
        // The access time is left alone; only the second entry, the modification time, is set.
        // This comes after all writes, since a later write would move the time again.
        struct timespec times[2] = {{0, UTIME_OMIT}, {stamp, 0}};
        ok = futimens(fd_, times) == 0;
    }
    // Synced before the rename, so that the final name is not given to contents that have yet to
    // reach the disk.
    ok = ok && fsync(fd_) == 0;
    int fd = fd_;
    // Cleared first so that Drop cannot close the same number twice. The close stands left of the
    // && so that it runs even after an earlier step failed.
    fd_ = -1;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        std::string why = Reason(path_, "cannot finish");
        Drop();
        return why;
    }
    if (rename(temporary_.c_str(), path_.c_str()) != 0) {
        std::string why = Reason(path_, "cannot rename into place");
        Drop();
        return why;
    }
    temporary_.clear();
    return "";
}

// The first failure skips the remaining steps and is returned; the destructor of out then removes
// any temporary file.
std::string WriteWholeFile(const std::string& path, const std::string& data, mode_t mode, time_t stamp) {
    Output out;
    std::string error = out.Create(path);
    if (error.empty()) error = out.Write(data.data(), data.size());
    if (error.empty()) error = out.Commit(mode, stamp);
    return error;
}

// ============================================================================
// Directories
// ============================================================================

std::string MakeDirectories(const std::string& path) {
    if (path.empty()) return ": cannot create directory: empty name";
    size_t from = 0;
    for (;;) {
        size_t slash = path.find('/', from);
        // Each prefix up to the next slash is tried in turn. For "a//b" these are "a", then "a/",
        // which is skipped, then "a//b"; for "/x" the first is empty and skipped.
        std::string part = path.substr(0, slash);
        // The root and the empty parts of "a//b" need nothing.
        if (!part.empty() && part.back() != '/') {
            // An existing name is accepted here and judged by the stat below, which follows links:
            // a link to a directory passes, a plain file does not.
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return Reason(part, "cannot create directory");
            struct stat st;
            if (stat(part.c_str(), &st) != 0) return Reason(part, "cannot create directory");
            if (!S_ISDIR(st.st_mode)) return part + ": not a directory";
        }
        if (slash == std::string::npos) return "";
        from = slash + 1;
    }
}

time_t DosTimeToHost(uint16_t date, uint16_t time) {
    struct tm tm = dos::DosTimeFields(date, time);
    // The -1 that mktime returns on failure is also the stamp for which Commit leaves the time
    // unset.
    return mktime(&tm);
}

}  // namespace tools
