// Files of the DOS file layer: DOS handles over host file descriptors, the
// date and time of an open file, new files put in place whole, directory
// search, and files by name. Every host call goes through the table in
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
// While new files are batched (BatchNewFiles), a new file waits, closed, under
// its temporary name: the next call that looks up one of their names (or runs
// a program, or searches with wildcards), DiskReset or the exit flushes the
// file systems of all that wait at once and then renames them in the order
// they were closed. A batch of files thus costs one flush instead of one each,
// and still no name holds a file before its bytes are on stable storage. The
// old files that waiting ones will replace stay until then: at most kKeptMost
// bytes of them, the margin that the disk space check leaves; a file that
// would pass it goes in at its close, as unbatched.
//
// Contents: state, slots, new files, handle wrappers, directory search, files
// by name, start-up and exit.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/dos/dostime.h"
#include "platform/dos/layer.h"
#include "platform/dos/linkguard.h"
#include "platform/dos/paths.h"
#include "platform/host.h"
#include "platform/sys/syscalls.h"

namespace dos {

namespace {

using layer::DosError;
using layer::IsReadOnly;
using layer::kHostMax;
using layer::Place;
using tv::Text;

// ============================================================================
// State
// ============================================================================

constexpr int kFirstHandle = 5;     // 0-4 are the standard devices
constexpr int kHandleCount = 20;    // DOS handles 0-19, as with FILES=20
constexpr int16_t kNotSameDevice = 17;
constexpr size_t kTempLen = 10;     // ".tv-" and six letters or digits
constexpr int kDirCount = 8;        // directories remembered per run
constexpr int kParkedCount = 16;    // closed new files that wait for their names at most
constexpr off_t kKeptMost = 65536;  // bytes of old files kept beside those that wait at most
// A new file's writeback is started every this many bytes, so that the disk
// works while the copy goes on and the flush at close has only the tail to wait
// for.
constexpr uint32_t kWritebackStep = 1u << 20;

// One open DOS handle.
struct Slot {
    bool used;                 // the handle is open
    bool stamped;              // a date and time was set: applied again at close
    bool viaLink;              // opened through a link: read only, its date not set
    int fd;                    // host file descriptor
    struct timespec stamp;     // the modification time that was set
    char target[kHostMax];     // a new file: the host path it takes at close; "" for none
    size_t dirLen;             // a new file: length of its directory in target
    char temp[kTempLen + 1];   // a new file: its temporary name in that directory
    uint32_t unsent;           // a new file: bytes written since its writeback was last started
    off_t replaces;            // a new file: the size of the file its name held when it
                               // was made, -1 for none
};

// A new file, closed and stamped, that waits under its temporary name.
struct Parked {
    char temp[kHostMax];       // the host path of its temporary file
    char target[kHostMax];     // the host path it takes
    size_t dirLen;             // length of the directory in both
};

// A directory in which this run made a file.
struct WrittenDir {
    char host[kHostMax];  // its host path, "" for the host root
    bool unflushed;       // a file took its name here since the last DiskReset
};

Slot slots[kHandleCount];   // indexed by DOS handle; 0-4 never used
bool lastFailed = false;    // carry flag of the last handle wrapper call
WrittenDir dirs[kDirCount]; // swept of stale temporary files, flushed by DiskReset
int dirCount = 0;           // entries of dirs in use; a directory past them is
                            // swept at each new file and flushed at each rename
uint64_t tempSerial = 0;    // mixed into each temporary name
bool batching = false;      // closed new files wait for a common flush
Parked parked[kParkedCount];
int parkedCount = 0;        // entries of parked waiting, in the order they were closed
off_t keptBytes = 0;        // sizes of the old files that those waiting will replace
bool placeFailed = false;   // a waiting file did not take its name since the last DiskReset

// ============================================================================
// Slots
// ============================================================================

// The first free DOS handle, or -1.
int FreeSlot() {
    for (int h = kFirstHandle; h < kHandleCount; ++h)
        if (!slots[h].used) return h;
    return -1;
}

// A free DOS handle for fd, or minus 4 (too many open files, fd closed).
Handle AddSlot(int fd) {
    int h = FreeSlot();
    if (h < 0) {
        sys::table.osClose(fd);
        return -kTooManyOpenFiles;
    }
    Slot& s = slots[h];
    s.used = true;
    s.stamped = s.viaLink = false;
    s.fd = fd;
    s.target[0] = 0;
    s.unsent = 0;
    return static_cast<Handle>(h);
}

// The slot of an open handle, or nullptr.
Slot* SlotOf(Handle h) {
    if (h < kFirstHandle || h >= kHandleCount || !slots[h].used) return nullptr;
    return &slots[h];
}

// Access denied for what DOS cannot open or write: links, directories, devices,
// and read-only files.
bool Refused(const Place& p) {
    return !S_ISREG(p.st.st_mode) || IsReadOnly(p.st);
}

Handle Failed(int16_t err) {
    lastFailed = true;
    return static_cast<Handle>(-err);
}

// Whether DOS would run a file of this name: .EXE, .COM or .BAT.
bool IsProgramName(const Text& abs) {
    if (abs.len < 4 || abs.ch[abs.len - 4] != '.') return false;
    uint32_t ext = 0;
    for (int i = 3; i > 0; --i) ext = (ext << 8) | paths::Upper(abs.ch[abs.len - i]);
    return ext == 0x455845 || ext == 0x434F4D || ext == 0x424154;  // EXE, COM, BAT
}

// ============================================================================
// New files
// ============================================================================

// Whether a host name is one of our temporary names, exactly.
bool IsTempName(const char* n) {
    if (strncmp(n, ".tv-", 4) != 0) return false;
    for (size_t i = 4; i < kTempLen; ++i) {
        char c = n[i];
        bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        if (!letter && (c < '0' || c > '9')) return false;
    }
    return n[kTempLen] == 0;
}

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
void DirOf(const Slot& s, char* out) {
    memcpy(out, s.target, s.dirLen);
    out[s.dirLen] = 0;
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

// Whether an open handle writes a new file under this temporary name.
bool Writing(const char* temp) {
    for (const Slot& s : slots)
        if (s.used && s.target[0] && strcmp(s.temp, temp) == 0) return true;
    return false;
}

// Removes from directory dir what an interrupted run left: files with one of
// our temporary names exactly, regular ones (not followed) of this user, none
// that an open handle is writing. Nothing else is touched.
void Sweep(const char* dir) {
    DIR* d = sys::table.osOpendir(dir[0] ? dir : "/");
    if (!d) return;
    const uid_t me = sys::table.osGeteuid();
    while (struct dirent* e = sys::table.osReaddir(d)) {
        if (!IsTempName(e->d_name) || Writing(e->d_name)) continue;
        char path[kHostMax];
        InDir(dir, e->d_name, path);
        struct stat st;
        if (sys::table.osLstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me)
            sys::table.osUnlink(path);
    }
    sys::table.osClosedir(d);
}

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

// Flushes the first n waiting files to stable storage: the file system that
// holds each, once; on a host without that flush, each file.
bool FlushParked(int n) {
    dev_t flushed[kParkedCount];
    int flushedCount = 0;
    for (int i = 0; i < n; ++i) {
        int fd = sys::table.osOpen(parked[i].temp, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0);
        if (fd < 0) return false;
        struct stat st;
        bool ok = sys::table.osFstat(fd, &st) == 0;
        bool known = false;  // its file system is done
        for (int k = 0; k < flushedCount; ++k) known = known || flushed[k] == st.st_dev;
        if (ok && !known) {
            if (sys::table.osSyncfs(fd) == 0) {
                flushed[flushedCount++] = st.st_dev;
            } else {
                ok = errno == ENOSYS && Flush(fd);  // no such flush here: this file's
            }
        }
        if (sys::table.osClose(fd) != 0 || !ok) return false;
    }
    return true;
}

// Closes s. A new file, when keep, gets its date once more, is flushed, closed
// and renamed over its name; batched, it is closed and waits instead, when
// there is room for the old file it replaces. On any failure of these, or when
// not keep, its temporary file is removed and the name keeps what it held.
// False when a new file did not take its name (or will not).
bool CloseSlot(Slot& s, bool keep) {
    s.used = false;
    bool ok = true;
    if (s.stamped) {
        struct timespec ts[2] = {{0, UTIME_OMIT}, s.stamp};
        ok = sys::table.osFutimens(s.fd, ts) == 0;
    }
    if (!s.target[0]) {
        sys::table.osClose(s.fd);
        return true;
    }
    ok = ok && keep;
    bool wait = false;
    if (ok && batching) {
        // When there is no room for this one, those that wait go in first;
        // so they do before one that goes in at its close (which is more than
        // the room there is at all).
        const off_t old = s.replaces < 0 ? 0 : s.replaces;
        if (parkedCount == kParkedCount || keptBytes + old > kKeptMost) layer::PutInPlace();
        wait = old <= kKeptMost;
    }
    ok = ok && (wait || Flush(s.fd));
    ok = sys::table.osClose(s.fd) == 0 && ok;
    char dir[kHostMax], temp[kHostMax];
    DirOf(s, dir);
    InDir(dir, s.temp, temp);
    if (ok && wait) {
        if (s.replaces > 0) keptBytes += s.replaces;
        Parked& f = parked[parkedCount++];
        memcpy(f.temp, temp, sizeof temp);
        memcpy(f.target, s.target, sizeof f.target);
        f.dirLen = s.dirLen;
        return true;
    }
    if (!ok || sys::table.osRename(temp, s.target) != 0) {
        sys::table.osUnlink(temp);
        return false;
    }
    // The new name is flushed by DiskReset, or here when dir is not remembered.
    WrittenDir* w = Remembered(dir);
    if (!w) return FlushDir(dir);
    w->unflushed = true;
    return true;
}

// ============================================================================
// Handle wrappers
// ============================================================================

// Function 3Dh: mode 42h (forWriting) or mode 40h (read only), both deny-none.
Handle OpenWithMode(const Text& name, bool forWriting) {
    Place p;
    if (int16_t err = layer::FindExisting(name, p)) return Failed(err);
    // A link to a file, which a search finds, is read through but never written
    // through: its target opens for reading only.
    bool viaLink = S_ISLNK(p.st.st_mode) && sys::table.osStat(p.host, &p.st) == 0;
    if (!S_ISREG(p.st.st_mode) || (forWriting && IsReadOnly(p.st))) return Failed(kAccessDenied);
    const int flags = (viaLink ? 0 : O_NOFOLLOW) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = sys::table.osOpen(p.host, (forWriting && !viaLink ? O_RDWR : O_RDONLY) | flags, 0);
    // A running program cannot be opened for writing on the host; its
    // read-only attribute is clear, so DOS would open it: read access it is.
    if (fd < 0 && forWriting && errno == ETXTBSY)
        fd = sys::table.osOpen(p.host, O_RDONLY | flags, 0);
    if (fd < 0) return Failed(DosError(errno, kAccessDenied));
    struct stat st;
    if (sys::table.osFstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        sys::table.osClose(fd);
        return Failed(kAccessDenied);
    }
    Handle h = AddSlot(fd);
    lastFailed = h < 0;
    if (h > 0) slots[h].viaLink = viaLink;
    return h;
}

}  // namespace

bool layer::FlushPath(const char* path) {
    int fd = sys::table.osOpen(path[0] ? path : "/", O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) return false;
    bool ok = Flush(fd);
    sys::table.osClose(fd);
    return ok;
}

Handle OpenHandle(const Text& name) { return OpenWithMode(name, true); }

Handle OpenForReading(const Text& name) { return OpenWithMode(name, false); }

Handle CreateHandle(const Text& name) {
    Place p;
    if (int16_t err = layer::Find(name, p)) return Failed(err);
    // The new file is made beside the name: a read-only directory refuses it,
    // also when the name exists.
    if ((p.exists && Refused(p)) || layer::InReadOnlyDir(p)) return Failed(kAccessDenied);
    if (FreeSlot() < 0) return Failed(kTooManyOpenFiles);
    char dir[kHostMax], temp[kHostMax], tempName[kTempLen + 1];
    if (p.parentLen + 2 + kTempLen > kHostMax) return Failed(kPathNotFound);
    memcpy(dir, p.host, p.parentLen);
    dir[p.parentLen] = 0;
    if (!Remembered(dir)) {
        // A directory met for the first time holds no file that waits; one
        // past those remembered may, and is swept only when none waits.
        if (dirCount < kDirCount || parkedCount == 0) Sweep(dir);
        if (dirCount < kDirCount) {
            memcpy(dirs[dirCount].host, dir, p.parentLen + 1);
            dirs[dirCount++].unflushed = false;
        }
    }
    bool program = IsProgramName(p.canon);
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 64; ++tries) {
        NameTemp(tempName);
        InDir(dir, tempName, temp);
        fd = sys::table.osOpen(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                               program ? 0777 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Failed(errno == ENOENT ? kPathNotFound : DosError(errno, kAccessDenied));
    // A file that was there passes its mode on; a program is executable where it can be read.
    if (p.exists)
        sys::table.osFchmod(fd, (p.st.st_mode & 0777) | (program ? (p.st.st_mode & 0444) >> 2 : 0));
    Handle h = AddSlot(fd);
    Slot& s = slots[h];
    memcpy(s.target, p.host, strlen(p.host) + 1);
    s.dirLen = p.parentLen;
    memcpy(s.temp, tempName, sizeof tempName);
    s.replaces = p.exists ? p.st.st_size : -1;
    lastFailed = false;
    return h;
}

void CloseHandle(Handle h) {
    Slot* s = SlotOf(h);
    lastFailed = !s || !CloseSlot(*s, true);
}

void DiscardHandle(Handle h) {
    Slot* s = SlotOf(h);
    lastFailed = !s;
    if (s) CloseSlot(*s, false);
}

void SeekHandle(Handle h, int32_t position) {
    Slot* s = SlotOf(h);
    // DOS takes the position as an unsigned 32-bit number.
    lastFailed = !s || sys::table.osLseek(s->fd, static_cast<off_t>(static_cast<uint32_t>(position)),
                                          SEEK_SET) < 0;
}

uint16_t ReadHandle(Handle h, uint16_t count, void* buffer) {
    host::Idle();
    Slot* s = SlotOf(h);
    if (!s) return static_cast<uint16_t>(-Failed(kInvalidHandle));
    uint8_t* b = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t r = sys::table.osRead(s->fd, b + done, count - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            if (done == 0) return static_cast<uint16_t>(-Failed(DosError(errno, kReadFault)));
            break;
        }
    }
    lastFailed = false;
    return static_cast<uint16_t>(done);
}

uint16_t WriteHandle(Handle h, uint16_t count, const void* buffer) {
    host::Idle();
    Slot* s = SlotOf(h);
    if (!s) return static_cast<uint16_t>(-Failed(kInvalidHandle));
    lastFailed = false;
    if (count == 0) {  // DOS: a write of nothing sets the file's end here
        off_t at = sys::table.osLseek(s->fd, 0, SEEK_CUR);
        // EINVAL (or EBADF): the file could only be opened for reading.
        if (at < 0 || sys::table.osFtruncate(s->fd, at) != 0)
            return static_cast<uint16_t>(
                -Failed(errno == EBADF || errno == EINVAL ? kAccessDenied : DosError(errno, kWriteFault)));
        return 0;
    }
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t r = sys::table.osWrite(s->fd, b + done, count - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        // A full disk is a short count, as DOS reports it; so is a host that
        // writes nothing.
        if (r == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
        if (done > 0) break;
        // EBADF on an open handle: the file could only be opened for reading.
        return static_cast<uint16_t>(-Failed(errno == EBADF ? kAccessDenied : DosError(errno, kWriteFault)));
    }
    if (s->target[0]) {
        s->unsent += static_cast<uint32_t>(done);
        if (s->unsent >= kWritebackStep) {  // a hint only: a failure shows at the flush
            sys::table.osSyncFileRange(s->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            s->unsent = 0;
        }
    }
    return static_cast<uint16_t>(done);
}

bool LastCallFailed() { return lastFailed; }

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

void SetFileDateTime(Handle h, uint16_t date, uint16_t time) {
    Slot* s = SlotOf(h);
    lastFailed = true;
    if (!s || s->viaLink) return;
    struct tm tm = DosTimeFields(date, time);
    time_t t = sys::table.osMktime(&tm);
    if (t == static_cast<time_t>(-1)) return;
    s->stamp.tv_sec = t;
    s->stamp.tv_nsec = 0;
    s->stamped = true;
    struct timespec ts[2] = {{0, UTIME_OMIT}, s->stamp};
    lastFailed = sys::table.osFutimens(s->fd, ts) != 0;
}

// ============================================================================
// Directory search
// ============================================================================

int16_t FindFirst(const Text& pattern, uint8_t attr, FindData& out) {
    if (parkedCount) {
        // A name is looked up as opening it would (which puts a file that
        // waits for it in place); a pattern, which that refuses, may match
        // any of them.
        Place p;
        if (layer::Find(pattern, p) != 0) layer::PutInPlace();
    }
    uint8_t drive;
    Text abs;
    if (layer::Resolve(pattern, true, drive, abs)) return kPathNotFound;
    uint8_t start;
    Text want = paths::LastComponent(abs, start);
    if (want.len == 0) return kPathNotFound;  // a directory, not a file name
    Place dir;
    if (layer::Locate(drive, tv::LeftText(abs, start ? static_cast<uint8_t>(start - 1) : 0), dir) != 0 ||
        !dir.exists)
        return kPathNotFound;
    DIR* d = sys::table.osOpendir(dir.host);
    if (!d) return kPathNotFound;
    size_t dl = strlen(dir.host);
    if (dl == 1) dl = 0;  // the host root: "/" + name
    char best[NAME_MAX + 1];
    best[0] = 0;
    bool bestExact = false;
    struct stat bestSt;
    memset(&bestSt, 0, sizeof bestSt);
    Text bestDos;
    while (struct dirent* e = sys::table.osReaddir(d)) {
        Text t;
        if (!paths::FromHost(e->d_name, t) || !paths::Matches(want, t)) continue;
        bool hidden = e->d_name[0] == '.';
        if (hidden && !(attr & kHidden)) continue;
        bool exact = tv::SameText(t, want);
        if (best[0] && (bestExact || (!exact && strcmp(e->d_name, best) >= 0))) continue;
        char path[kHostMax];
        size_t n = strlen(e->d_name);
        if (dl + 1 + n >= sizeof path) continue;
        memcpy(path, dir.host, dl);
        path[dl] = '/';
        memcpy(path + dl + 1, e->d_name, n + 1);
        struct stat st;
        // Another user's link where anyone may plant one (linkguard.h).
        if ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) &&
            (sys::table.osLstat(path, &st) != 0 || layer::RefusedLink(path, dl, st)))
            continue;
        if (sys::table.osStat(path, &st) != 0) continue;  // a dangling link
        if (S_ISDIR(st.st_mode) ? !(attr & kDirectory) : !S_ISREG(st.st_mode)) continue;
        memcpy(best, e->d_name, n + 1);
        bestExact = exact;
        bestSt = st;
        bestDos = t;
    }
    sys::table.osClosedir(d);
    if (!best[0]) return paths::HasWildcard(want) ? kNoMoreFiles : kFileNotFound;

    out.attr = S_ISDIR(bestSt.st_mode) ? kDirectory : kArchive;
    if (IsReadOnly(bestSt)) out.attr |= kReadOnly;
    if (best[0] == '.') out.attr |= kHidden;
    struct tm tm;
    time_t mt = bestSt.st_mtime;
    if (!sys::table.osLocaltime(&mt, &tm) || tm.tm_year < 80) {
        out.date = (1 << 5) | 1;  // 1 January 1980, the first date DOS has
        out.time = 0;
    } else if (tm.tm_year > 207) {
        out.date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        out.time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    } else {
        out.date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
        out.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    }
    // A DOS long: sizes of 2 GiB and more wrap.
    out.size = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(bestSt.st_size)));
    out.name = bestDos;
    paths::UpperAll(out.name);
    return 0;
}

// ============================================================================
// Files by name
// ============================================================================

int16_t DeleteFile(const Text& name) {
    Place p;
    if (int16_t err = layer::FindExisting(name, p)) return err;
    // A link goes itself, whatever it points at; DOS keeps read-only files.
    if (S_ISDIR(p.st.st_mode) || (!S_ISLNK(p.st.st_mode) && IsReadOnly(p.st))) return kAccessDenied;
    if (sys::table.osUnlink(p.host) == 0) return 0;
    return DosError(errno, kAccessDenied);
}

int16_t RenameFile(const Text& from, const Text& to) {
    Place a, b;
    if (int16_t err = layer::FindExisting(from, a)) return err;
    if (layer::Find(to, b)) return kPathNotFound;
    if (a.drive != b.drive) return kNotSameDevice;
    if (b.exists) {
        // Only the same entry under another spelling may be renamed onto.
        if (b.st.st_dev != a.st.st_dev || b.st.st_ino != a.st.st_ino) return kAccessDenied;
        uint8_t start;
        Text last = paths::LastComponent(b.abs, start);  // the new spelling
        if (paths::ToHost(last.ch, last.len, b.host + b.parentLen + 1, kHostMax - b.parentLen - 1) < 0)
            return kPathNotFound;
    }
    if (sys::table.osRename(a.host, b.host) == 0) return 0;
    return DosError(errno, kAccessDenied);
}

// ============================================================================
// Start-up and exit
// ============================================================================

void layer::StartHandles() {
    lastFailed = false;
    dirCount = 0;
    batching = false;
    parkedCount = 0;
    keptBytes = 0;
    placeFailed = false;
}

void layer::CloseAllHandles() {
    for (Slot& s : slots)
        if (s.used) CloseSlot(s, false);
    PutInPlace();
}

bool layer::PutInPlaceAt(const Place& p) {
    if (!parkedCount || !Awaited(p.host, p.parentLen)) return false;
    PutInPlace();
    return true;
}

bool layer::PutInPlace() {
    if (parkedCount == 0) return true;
    const int n = parkedCount;
    parkedCount = 0;  // whatever comes of it, none waits any more
    keptBytes = 0;
    bool ok = FlushParked(n);
    int next = 0;  // the first that has not taken its name
    for (; ok && next < n; ++next) {
        Parked& f = parked[next];
        if (sys::table.osRename(f.temp, f.target) != 0) {
            ok = false;
            break;
        }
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
    for (; next < n; ++next) sys::table.osUnlink(parked[next].temp);
    if (!ok) placeFailed = true;
    return ok;
}

}  // namespace dos
