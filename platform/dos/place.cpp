// New files of the DOS file layer put in place: temporary names, the sweep of
// what an interrupted run left, the files that wait while batched, and the
// flushes that make names last. Every host call goes through the table in
// syscalls.h.
//
// A file made by CreateHandle is written under a temporary name of our own in
// its directory (".tv-" and six letters or digits: hidden, and no name DOS can
// give) and takes its name only when its handle is closed, after its date is
// set and its bytes are on stable storage. So a link of that name is replaced,
// never written through, and no name ever holds half a file. The first file
// made in a directory first removes the temporary files that an interrupted
// run left there; DiskReset flushes the directories in which files took their
// names.
//
// At its close a new file's writeback is started. While new files are batched
// (BatchNewFiles), it then waits under its temporary name: the next call that
// looks up one of their names (or runs a program, or searches with
// wildcards), DiskReset or the exit waits for the writeback of all that wait
// at once, flushes each, and then renames them in the order they were closed.
// So the disk writes a batch's files together, each flush finds its file
// written already, and still no name holds a file before its bytes are on
// stable storage; nothing waits on what other programs write. The old files
// that waiting ones will replace stay until then: at most kKeptMost bytes of
// them, the margin that the disk space check leaves; a file that would pass
// it goes in at its close, as unbatched.
//
// Contents: state, names and directories, new files, batches, start-up.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/dos/layer.h"
#include "platform/dos/paths.h"
#include "platform/dos/place.h"
#include "platform/sys/syscalls.h"

namespace dos {

namespace {

using layer::DosError;
using layer::kHostMax;
using layer::Place;
using place::kTempLen;
using place::NewFile;

// ============================================================================
// State
// ============================================================================

constexpr int kDirCount = 8;        // directories remembered per run
constexpr int kParkedCount = 16;    // closed new files that wait for their names at most
constexpr off_t kKeptMost = 65536;  // bytes of old files kept beside those that wait at most
// A new file's writeback is started every this many bytes, so that the disk
// works while the copy goes on and the flush at close has only the tail to wait
// for.
constexpr uint32_t kWritebackStep = 1u << 20;

// A new file, stamped and written back, that waits under its temporary name.
struct Parked {
    dev_t dev;                 // the file that was written, from its close
    ino_t ino;
    size_t dirLen;             // length of the directory in both paths
    int fd;                    // open on it until it is flushed
    bool swapped;              // its temporary name was found holding another file
    char temp[kHostMax];       // the host path of its temporary file
    char target[kHostMax];     // the host path it takes
};

// A directory in which this run made a file or a directory.
struct WrittenDir {
    char host[kHostMax];  // its host path, "" for the host root
    bool unflushed;       // a file took its name (or a directory was made) here
                          // since the last DiskReset
};

WrittenDir dirs[kDirCount]; // swept of stale temporary files, flushed by DiskReset
int dirCount = 0;           // entries of dirs in use; a directory past them is
                            // swept at each new file and flushed at each rename
uint64_t tempSerial = 0;    // mixed into each temporary name
bool batching = false;      // closed new files wait for a common flush
Parked parked[kParkedCount];
int parkedCount = 0;        // entries of parked waiting, in the order they were closed
off_t keptBytes = 0;        // sizes of the old files that those waiting will replace
bool placeFailed = false;   // a waiting file did not take its name, or a directory
                            // could not be flushed, since the last DiskReset

// ============================================================================
// Names and directories
// ============================================================================

}  // namespace

bool layer::IsTempName(const char* n) {
    if (strncmp(n, ".tv-", 4) != 0) return false;
    for (size_t i = 4; i < kTempLen; ++i) {
        char c = n[i];
        bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        if (!letter && (c < '0' || c > '9')) return false;
    }
    return n[kTempLen] == 0;
}

namespace {

// A fresh temporary name into out (kTempLen + 1 bytes): digits and small
// letters. Taken with O_EXCL, so it needs only to be unlikely to be taken.
void NameTemp(char* out) {
    struct timespec now = {0, 0};
    sys::table.osClockGettime(CLOCK_REALTIME, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) + (static_cast<uint64_t>(now.tv_sec) << 30) +
                 (++tempSerial << 52) + reinterpret_cast<uintptr_t>(&now);
    memcpy(out, ".tv-", 4);
    for (size_t i = 4; i < kTempLen; ++i, x /= 36) {
        char c = static_cast<char>(x % 36);
        out[i] = static_cast<char>(c < 10 ? '0' + c : 'a' - 10 + c);
    }
    out[kTempLen] = 0;
}

// Host path of the file name in directory dir ("" is the host root) into out;
// the caller has checked that it fits.
void InDir(const char* dir, const char* name, char* out) {
    size_t n = strlen(dir);
    memcpy(out, dir, n);
    out[n] = '/';
    memcpy(out + n + 1, name, strlen(name) + 1);
}

// The directory of a new file's target into out.
void DirOf(const NewFile& f, char* out) {
    memcpy(out, f.target, f.dirLen);
    out[f.dirLen] = 0;
}

WrittenDir* Remembered(const char* dir) {
    for (int i = 0; i < dirCount; ++i)
        if (strcmp(dirs[i].host, dir) == 0) return &dirs[i];
    return nullptr;
}

// A flush that the file cannot take (EINVAL: the file system has none) is no failure.
bool Flush(int fd) { return sys::table.osFsync(fd) == 0 || errno == EINVAL; }

// Flushes the entries of directory dir to stable storage.
bool FlushDir(const char* dir) { return layer::FlushPath(dir); }

// Removes from directory dir what an interrupted run left: files with one of
// our temporary names exactly, regular ones (not followed) of this user, none
// that an open handle is writing. Nothing else is touched.
void Sweep(const char* dir) {
    DIR* d = sys::table.osOpendir(dir[0] ? dir : "/");
    if (!d) return;
    const uid_t me = sys::table.osGeteuid();
    while (struct dirent* e = sys::table.osReaddir(d)) {
        if (!layer::IsTempName(e->d_name) || place::Writing(e->d_name)) continue;
        char path[kHostMax];
        InDir(dir, e->d_name, path);
        struct stat st;
        if (sys::table.osLstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me &&
            sys::table.osUnlink(path) == 0)
            layer::Changed(dir, strlen(dir), false);
    }
    sys::table.osClosedir(d);
}

// ============================================================================
// Batches
// ============================================================================

// Whether a file that waits would take host path (its directory dirLen long)
// as its name, compared without regard to ASCII letter case, as names are
// found.
bool Awaited(const char* host, size_t dirLen) {
    for (int i = 0; i < parkedCount; ++i) {
        const Parked& f = parked[i];
        if (f.dirLen != dirLen || strncmp(f.target, host, dirLen) != 0) continue;
        for (const char *a = f.target + dirLen, *b = host + dirLen;
             paths::Upper(static_cast<uint8_t>(*a)) == paths::Upper(static_cast<uint8_t>(*b)); ++a, ++b)
            if (!*a) return true;
    }
    return false;
}

// The entry of directory dir (len bytes) among those written to, taken when
// it is met for the first time (and swept then, unless this run made it just
// now: it holds nothing); null past the kDirCount.
WrittenDir* Remember(const char* dir, size_t len, bool made = false) {
    if (WrittenDir* w = Remembered(dir)) return w;
    // A directory met for the first time holds no file that waits; one past
    // those remembered may, and is swept only when none waits.
    if (!made && (dirCount < kDirCount || parkedCount == 0)) Sweep(dir);
    if (dirCount == kDirCount) return nullptr;
    WrittenDir& w = dirs[dirCount++];
    memcpy(w.host, dir, len + 1);
    w.unflushed = false;
    return &w;
}

}  // namespace

// ============================================================================
// New files
// ============================================================================

int place::Make(const Place& p, bool program, NewFile& f) {
    char dir[kHostMax], temp[kHostMax];
    if (p.parentLen + 2 + kTempLen > kHostMax) return -kPathNotFound;
    memcpy(dir, p.host, p.parentLen);
    dir[p.parentLen] = 0;
    Remember(dir, p.parentLen);
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 64; ++tries) {
        NameTemp(f.temp);
        InDir(dir, f.temp, temp);
        fd = sys::table.osOpen(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                               program ? 0777 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return -(errno == ENOENT ? kPathNotFound : DosError(errno, kAccessDenied));
    layer::Changed(dir, p.parentLen, false);
    // A file that was there passes its mode on; a program is executable where it can be read.
    if (p.exists)
        sys::table.osFchmod(fd, (p.st.st_mode & 0777) | (program ? (p.st.st_mode & 0444) >> 2 : 0));
    memcpy(f.target, p.host, strlen(p.host) + 1);
    f.dirLen = p.parentLen;
    f.unsent = 0;
    f.replaces = p.exists ? p.st.st_size : -1;
    return fd;
}

void place::Wrote(NewFile& f, int fd, size_t n) {
    f.unsent += static_cast<uint32_t>(n);
    if (f.unsent >= kWritebackStep) {  // a hint only: a failure shows at the flush
        sys::table.osSyncFileRange(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        f.unsent = 0;
    }
}

bool place::Finish(NewFile& f, int fd, bool keep) {
    char dir[kHostMax], temp[kHostMax];
    DirOf(f, dir);
    InDir(dir, f.temp, temp);
    if (keep) {
        // When there is no room for this one, those that wait go in first; so
        // they do before one that goes in at once (which is more than the room
        // there is at all).
        const off_t old = f.replaces < 0 ? 0 : f.replaces;
        if (parkedCount == kParkedCount || keptBytes + old > kKeptMost) layer::PutInPlace();
        // Its writeback starts now; PutInPlace waits for it.
        sys::table.osSyncFileRange(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        struct stat st;
        if (sys::table.osFstat(fd, &st) == 0) {
            Parked& w = parked[parkedCount++];
            w.fd = fd;
            w.dev = st.st_dev;
            w.ino = st.st_ino;
            w.swapped = false;
            memcpy(w.temp, temp, sizeof temp);
            memcpy(w.target, f.target, sizeof w.target);
            w.dirLen = f.dirLen;
            if (batching && old <= kKeptMost) {
                keptBytes += old;
                return true;
            }
            // It goes in now, alone: its failure is the close's to report.
            const bool failedBefore = placeFailed;
            const bool ok = layer::PutInPlace();
            placeFailed = failedBefore;
            return ok;
        }
    }
    sys::table.osClose(fd);
    sys::table.osUnlink(temp);
    layer::Changed(dir, f.dirLen, false);
    return false;
}

void place::Start() {
    dirCount = 0;
    batching = false;
    parkedCount = 0;
    keptBytes = 0;
    placeFailed = false;
}

void BatchNewFiles(bool on) {
    if (!on) layer::PutInPlace();
    batching = on;
}

bool DiskReset() {
    bool ok = layer::PutInPlace() && !placeFailed;
    placeFailed = false;
    for (int i = 0; i < dirCount; ++i) {
        if (!dirs[i].unflushed) continue;
        if (FlushDir(dirs[i].host)) {
            dirs[i].unflushed = false;
        } else {
            ok = false;
        }
    }
    return ok;
}

bool layer::FlushPath(const char* path) {
    int fd = sys::table.osOpen(path[0] ? path : "/", O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) return false;
    bool ok = Flush(fd);
    sys::table.osClose(fd);
    return ok;
}

void layer::MadeIn(char* host, size_t parentLen) {
    char keep = host[parentLen];
    host[parentLen] = 0;
    if (WrittenDir* w = Remember(host, parentLen)) {
        w->unflushed = true;
    } else if (!FlushDir(host)) {
        placeFailed = true;
    }
    host[parentLen] = keep;
    Remember(host, strlen(host), true);
}

bool layer::Waiting() { return parkedCount != 0; }

bool layer::PutInPlaceAt(const Place& p) {
    if (!parkedCount || !Awaited(p.host, p.parentLen)) return false;
    PutInPlace();
    return true;
}

bool layer::PutInPlace() {
    const int n = parkedCount;
    parkedCount = 0;  // whatever comes of it, none waits any more
    keptBytes = 0;
    // Their writeback was started at their closes: it is waited for all
    // together, then each is flushed (its size and blocks, the rest of its
    // data), and only when all are on stable storage does any take its name.
    for (int i = 0; i < n; ++i) sys::table.osSyncFileRange(parked[i].fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE);
    // A temporary name that holds another file than the one written (someone
    // who can write the directory put his own there) fails the batch.
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        Parked& f = parked[i];
        struct stat st;
        ok = ok && Flush(f.fd) && sys::table.osLstat(f.temp, &st) == 0;
        f.swapped = ok && (st.st_dev != f.dev || st.st_ino != f.ino);
        ok = sys::table.osClose(f.fd) == 0 && ok && !f.swapped;
    }
    int next = 0;  // the first that has not taken its name
    for (; ok && next < n; ++next) {
        Parked& f = parked[next];
        if (sys::table.osRename(f.temp, f.target) != 0) {
            ok = false;
            break;
        }
        Changed(f.target, f.dirLen, true);
        // The new name is flushed by DiskReset, or here when its directory is
        // not remembered. (The temporary path, done with, becomes the
        // directory's.)
        f.temp[f.dirLen] = 0;
        if (WrittenDir* w = Remembered(f.temp)) {
            w->unflushed = true;
        } else {
            ok = FlushDir(f.temp);
        }
    }
    // After a failure none of the rest takes its name: a later file (the
    // marker of a finished upgrade) must not stand where an earlier one failed.
    // A file that is not ours stays, for its owner.
    for (; next < n; ++next) {
        if (!parked[next].swapped) sys::table.osUnlink(parked[next].temp);
        Changed(parked[next].temp, parked[next].dirLen, false);
    }
    if (!ok) placeFailed = true;
    return ok;
}

}  // namespace dos
