// DOS file services over the host file system: drive letters mapped onto host
// directories, DOS names matched against host names without regard to case,
// DOS handles over host file descriptors, directory search, free space,
// programs. Every host call goes through the table in syscalls.h.
//
// Contents: state, host errors, drives and host paths, handle wrappers,
// directory search, drives and directories, files by name, environment and
// programs, program start and exit.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/host.h"
#include "platform/dos/paths.h"
#include "platform/sys/syscalls.h"

namespace {

using tv::Text;

// ============================================================================
// State
// ============================================================================

constexpr int kFirstHandle = 5;     // 0-4 are the standard devices
constexpr int kHandleCount = 20;    // DOS handles 0-19, as with FILES=20
constexpr size_t kRootMax = 1024;   // longest host directory a drive maps to
constexpr size_t kHostMax = PATH_MAX;
constexpr int16_t kNotSameDevice = 17;
constexpr uint8_t kDriveC = 2;

// One open DOS handle.
struct Slot {
    bool used;              // the handle is open
    bool stamped;           // a date and time was set: applied again at close
    bool viaLink;           // opened through a link: read only, its date not set
    int fd;                 // host file descriptor
    struct timespec stamp;  // the modification time that was set
};

Slot slots[kHandleCount];   // indexed by DOS handle; 0-4 never used
bool lastFailed = false;    // carry flag of the last handle wrapper call
char roots[26][kRootMax];   // host directory of each drive, "" for the host root
bool mapped[26];            // whether the drive letter is mapped
Text cwds[26];              // current directory per drive, host spelling, "A\B"
uint8_t curDrive = kDriveC; // current drive, 0 = A:
int paramCount = 0;         // command-line words, counted at start-up
char programHost[kHostMax]; // host path of the running program, "" = /proc/self/exe

// ============================================================================
// Host errors
// ============================================================================

// The DOS error code for a host errno; fallback for the ones without a match.
dos::ErrorCode DosError(int e, dos::ErrorCode fallback) {
    switch (e) {
        case ENOENT: return dos::kFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return dos::kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
        case EISDIR:
        case EEXIST:
        case ENOTEMPTY:
        case EBUSY: return dos::kAccessDenied;
        case EMFILE:
        case ENFILE: return dos::kTooManyOpenFiles;
        case EBADF: return dos::kInvalidHandle;
        default: return fallback;
    }
}

// ============================================================================
// Drives and host paths
// ============================================================================

// Where a DOS path lies on the host.
struct Place {
    char host[kHostMax];  // host path
    size_t parentLen;     // length of the host path of the directory holding it
    Text canon;           // path from the drive root with the host's spelling
    bool exists;          // the last component exists (the link itself counts)
    struct stat st;       // its lstat, when it exists
};

// The entry of host directory dir whose DOS form equals want without regard to
// case, the first in byte order; its host name into best, its DOS form into
// bestDos. 1 when found, 0 when not, -1 when dir is no directory.
int MatchEntry(const char* dir, const Text& want, char* best, Text& bestDos) {
    DIR* d = sys::table.osOpendir(dir[0] ? dir : "/");
    if (!d) return errno == ENOENT || errno == ENOTDIR ? -1 : 0;
    best[0] = 0;
    while (struct dirent* e = sys::table.osReaddir(d)) {
        Text t;
        if (!paths::FromHost(e->d_name, t) || !paths::SameName(t, want)) continue;
        if (best[0] && strcmp(e->d_name, best) >= 0) continue;
        memcpy(best, e->d_name, strlen(e->d_name) + 1);
        bestDos = t;
    }
    sys::table.osClosedir(d);
    return best[0] ? 1 : 0;
}

// Finds path abs ("A\B", from the root of the mapped drive) on the host, each
// component matched without regard to case, an exact match first. A missing
// last component keeps its spelling. Returns 0, or 3 when a directory on the
// way is missing or the host path gets too long.
int16_t Locate(uint8_t drive, const Text& abs, Place& p) {
    size_t hl = strlen(roots[drive]);
    memcpy(p.host, roots[drive], hl + 1);
    p.parentLen = hl;
    p.canon.len = 0;
    p.exists = true;
    size_t i = 0;
    while (i < abs.len) {
        size_t start = i;
        while (i < abs.len && abs.ch[i] != '\\') ++i;
        Text comp = tv::MakeText(abs.ch + start, i - start);
        bool last = i == abs.len;
        if (!last) ++i;
        if (hl + 2 >= kHostMax) return dos::kPathNotFound;
        p.parentLen = hl;
        p.host[hl] = '/';
        int m = paths::ToHost(comp.ch, comp.len, p.host + hl + 1, kHostMax - hl - 1);
        if (m < 0) return dos::kPathNotFound;
        struct stat st;
        if (sys::table.osLstat(p.host, &st) != 0) {
            char best[NAME_MAX + 1];
            p.host[hl] = 0;
            Text matched;
            int found = MatchEntry(p.host, comp, best, matched);
            if (found > 0) {
                comp = matched;
                size_t n = strlen(best);
                if (hl + 1 + n >= kHostMax) return dos::kPathNotFound;
                p.host[hl] = '/';
                memcpy(p.host + hl + 1, best, n + 1);
                m = static_cast<int>(n);
            } else if (!last || found < 0) {
                return dos::kPathNotFound;
            } else {
                p.host[hl] = '/';
                p.exists = false;
            }
        }
        hl += 1 + static_cast<size_t>(m);
        if (p.canon.len > 0) tv::AppendByte(p.canon, '\\');
        tv::AppendText(p.canon, comp);
    }
    if (hl == 0) {  // the host root itself
        p.host[0] = '/';
        p.host[1] = 0;
    }
    if (p.exists && sys::table.osLstat(p.host, &p.st) != 0) p.exists = false;
    return 0;
}

// Resolves a DOS name (into drive and abs, see paths::Resolve) and finds it on
// the host. 0 or the DOS error code (3 for a drive that is not mapped).
int16_t Find(const Text& name, Place& p, uint8_t& drive, Text& abs) {
    int16_t err = paths::Resolve(name, curDrive, cwds, false, drive, abs);
    if (err == dos::kInvalidDrive || (err == 0 && !mapped[drive])) return dos::kPathNotFound;
    if (err) return err;
    return Locate(drive, abs, p);
}

// Finds a host path on the mapped drives (the longest matching root; C: first
// on a tie) and gives its DOS form from that root in rel, with the host's
// spelling. Returns false when no drive holds it. whole is false when a
// component cannot be written in code page 437; rel then holds the ones before.
bool HostToDos(const char* host, uint8_t& drive, Text& rel, bool& whole) {
    int best = -1;
    size_t bestLen = 0;
    const char* rest = nullptr;
    for (int k = 0; k < 26; ++k) {
        int d = (k + kDriveC) % 26;
        if (!mapped[d]) continue;
        size_t n = strlen(roots[d]);
        if (strncmp(host, roots[d], n) != 0 || (host[n] != 0 && host[n] != '/')) continue;
        if (best >= 0 && n <= bestLen) continue;
        best = d;
        bestLen = n;
        rest = host + n;
    }
    rel.len = 0;
    whole = false;
    if (best < 0) return false;
    drive = static_cast<uint8_t>(best);
    while (*rest) {
        while (*rest == '/') ++rest;
        if (!*rest) break;
        char comp[NAME_MAX + 1];
        size_t n = 0;
        while (rest[n] && rest[n] != '/') ++n;
        if (n > NAME_MAX) return true;
        memcpy(comp, rest, n);
        comp[n] = 0;
        rest += n;
        Text t;
        if (!paths::FromHost(comp, t) || rel.len + 1u + t.len > 252u) return true;
        if (rel.len > 0) tv::AppendByte(rel, '\\');
        tv::AppendText(rel, t);
    }
    whole = true;
    return true;
}

// Moves the process into the current directory of the current drive. When
// that directory has gone from the host, the drive's root becomes current.
void FollowCwd() {
    Place p;
    if (Locate(curDrive, cwds[curDrive], p) == 0 && p.exists && sys::table.osChdir(p.host) == 0)
        return;
    cwds[curDrive].len = 0;
    sys::table.osChdir(roots[curDrive][0] ? roots[curDrive] : "/");
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Whether the directory that would hold p is read-only: no new entry goes into
// it, also when the program runs as root, whom the host would let write there.
bool InReadOnlyDir(Place& p) {
    char keep = p.host[p.parentLen];
    p.host[p.parentLen] = 0;
    struct stat st;
    bool ro = sys::table.osStat(p.parentLen ? p.host : "/", &st) == 0 && IsReadOnly(st);
    p.host[p.parentLen] = keep;
    return ro;
}

// Whether DOS would run a file of this name: .EXE, .COM or .BAT.
bool IsProgramName(const Text& abs) {
    if (abs.len < 4 || abs.ch[abs.len - 4] != '.') return false;
    uint32_t ext = 0;
    for (int i = 3; i > 0; --i) ext = (ext << 8) | paths::Upper(abs.ch[abs.len - i]);
    return ext == 0x455845 || ext == 0x434F4D || ext == 0x424154;  // EXE, COM, BAT
}

// ============================================================================
// Handle wrappers
// ============================================================================

// A free DOS handle for fd, or minus 4 (too many open files, fd closed).
dos::Handle AddSlot(int fd) {
    for (int h = kFirstHandle; h < kHandleCount; ++h) {
        if (slots[h].used) continue;
        slots[h].used = true;
        slots[h].stamped = false;
        slots[h].viaLink = false;
        slots[h].fd = fd;
        return static_cast<dos::Handle>(h);
    }
    sys::table.osClose(fd);
    return -dos::kTooManyOpenFiles;
}

// The slot of an open handle, or nullptr.
Slot* SlotOf(dos::Handle h) {
    if (h < kFirstHandle || h >= kHandleCount || !slots[h].used) return nullptr;
    return &slots[h];
}

// Access denied for what DOS cannot open or write: links, directories, devices,
// and read-only files.
bool Refused(const Place& p) {
    return !S_ISREG(p.st.st_mode) || IsReadOnly(p.st);
}

dos::Handle Failed(int16_t err) {
    lastFailed = true;
    return static_cast<dos::Handle>(-err);
}

void CloseSlot(Slot& s) {
    if (s.stamped) {
        struct timespec ts[2] = {{0, UTIME_OMIT}, s.stamp};
        sys::table.osFutimens(s.fd, ts);
    }
    sys::table.osClose(s.fd);
    s.used = false;
}

}  // namespace

namespace dos {

namespace {

// Function 3Dh: mode 42h (forWriting) or mode 40h (read only), both deny-none.
Handle OpenWithMode(const Text& name, bool forWriting) {
    Place p;
    uint8_t drive;
    Text abs;
    int16_t err = Find(name, p, drive, abs);
    if (err) return Failed(err);
    if (!p.exists) return Failed(kFileNotFound);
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

Handle OpenHandle(const Text& name) { return OpenWithMode(name, true); }

Handle OpenForReading(const Text& name) { return OpenWithMode(name, false); }

Handle CreateHandle(const Text& name) {
    Place p;
    uint8_t drive;
    Text abs;
    int16_t err = Find(name, p, drive, abs);
    if (err) return Failed(err);
    if (p.exists ? Refused(p) : InReadOnlyDir(p)) return Failed(kAccessDenied);
    bool program = IsProgramName(p.canon);
    int fd = sys::table.osOpen(p.host, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                               program ? 0777 : 0666);
    if (fd < 0) return Failed(errno == ENOENT ? kPathNotFound : DosError(errno, kAccessDenied));
    struct stat st;
    if (program && p.exists && sys::table.osFstat(fd, &st) == 0)  // execute where it can be read
        sys::table.osFchmod(fd, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
    Handle h = AddSlot(fd);
    lastFailed = h < 0;
    return h;
}

void CloseHandle(Handle h) {
    Slot* s = SlotOf(h);
    lastFailed = s == nullptr;
    if (s) CloseSlot(*s);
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
    return static_cast<uint16_t>(done);
}

bool LastCallFailed() { return lastFailed; }

void SetFileDateTime(Handle h, uint16_t date, uint16_t time) {
    Slot* s = SlotOf(h);
    lastFailed = true;
    if (!s || s->viaLink) return;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = (date >> 9) + 80;
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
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
    uint8_t drive;
    Text abs;
    int16_t err = paths::Resolve(pattern, curDrive, cwds, true, drive, abs);
    if (err || !mapped[drive]) return kPathNotFound;
    uint8_t start;
    Text want = paths::LastComponent(abs, start);
    if (want.len == 0) return kPathNotFound;  // a directory, not a file name
    Place dir;
    if (Locate(drive, tv::LeftText(abs, start ? static_cast<uint8_t>(start - 1) : 0), dir) != 0 ||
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
    if (!localtime_r(&mt, &tm) || tm.tm_year < 80) {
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
// Drives and directories
// ============================================================================

int32_t FreeSpace(uint8_t drive) {
    unsigned d = drive == 0 ? curDrive : drive - 1u;
    if (d >= 26 || !mapped[d]) return -1;
    Place p;
    struct statvfs vfs;
    bool ok = Locate(static_cast<uint8_t>(d), cwds[d], p) == 0 && sys::table.osStatvfs(p.host, &vfs) == 0;
    if (!ok && sys::table.osStatvfs(roots[d][0] ? roots[d] : "/", &vfs) != 0) return -1;
    uint64_t bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return bytes > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(bytes);
}

Text CurrentDirectory() {
    Text t = tv::MakeText("C:\\");
    t.ch[0] = static_cast<uint8_t>('A' + curDrive);
    tv::AppendText(t, cwds[curDrive]);
    paths::UpperAll(t);
    return t;
}

uint8_t CurrentDrive() { return curDrive; }

bool SelectDrive(uint8_t drive) {
    if (drive >= 26 || !mapped[drive]) return false;
    curDrive = drive;
    FollowCwd();
    return true;
}

int16_t MakeDirectory(const Text& name) {
    Place p;
    uint8_t drive;
    Text abs;
    int16_t err = Find(name, p, drive, abs);
    if (err) return kPathNotFound;
    if (p.exists || InReadOnlyDir(p)) return kAccessDenied;
    if (sys::table.osMkdir(p.host, 0777) == 0) return 0;
    return errno == ENOENT ? kPathNotFound : DosError(errno, kAccessDenied);
}

int16_t ChangeDirectory(const Text& name) {
    if (name.len >= 2 && name.ch[1] == ':') {
        uint8_t letter = paths::Upper(name.ch[0]);
        if (letter < 'A' || letter > 'Z' || !SelectDrive(static_cast<uint8_t>(letter - 'A')))
            return kInvalidDrive;
        if (name.len == 2) return 0;
    }
    uint8_t drive;
    Text abs;
    int16_t err = paths::Resolve(name, curDrive, cwds, false, drive, abs);
    if (err) return kPathNotFound;
    Place p;
    struct stat st;
    if (Locate(drive, abs, p) != 0 || !p.exists || sys::table.osStat(p.host, &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return kPathNotFound;
    if (sys::table.osChdir(p.host) != 0) {
        int16_t code = DosError(errno, kPathNotFound);
        FollowCwd();
        return code;
    }
    cwds[drive] = p.canon;
    return 0;
}

// ============================================================================
// Files by name
// ============================================================================

int16_t DeleteFile(const Text& name) {
    Place p;
    uint8_t drive;
    Text abs;
    int16_t err = Find(name, p, drive, abs);
    if (err) return err;
    if (!p.exists) return kFileNotFound;
    // A link goes itself, whatever it points at; DOS keeps read-only files.
    if (S_ISDIR(p.st.st_mode) || (!S_ISLNK(p.st.st_mode) && IsReadOnly(p.st))) return kAccessDenied;
    if (sys::table.osUnlink(p.host) == 0) return 0;
    return DosError(errno, kAccessDenied);
}

int16_t RenameFile(const Text& from, const Text& to) {
    Place a, b;
    uint8_t da, db;
    Text absA, absB;
    int16_t err = Find(from, a, da, absA);
    if (err) return err;
    if (!a.exists) return kFileNotFound;
    err = Find(to, b, db, absB);
    if (err) return kPathNotFound;
    if (da != db) return kNotSameDevice;
    if (b.exists) {
        // Only the same entry under another spelling may be renamed onto.
        if (b.st.st_dev != a.st.st_dev || b.st.st_ino != a.st.st_ino) return kAccessDenied;
        uint8_t start;
        Text last = paths::LastComponent(absB, start);  // the new spelling
        if (paths::ToHost(last.ch, last.len, b.host + b.parentLen + 1, kHostMax - b.parentLen - 1) < 0)
            return kPathNotFound;
    }
    if (sys::table.osRename(a.host, b.host) == 0) return 0;
    return DosError(errno, kAccessDenied);
}

// ============================================================================
// Environment and programs
// ============================================================================

bool GetEnv(const char* name, Text& value) {
    const char* z = getenv(name);
    if (!z) return false;
    value = tv::MakeText(z);
    return true;
}

int16_t Exec(const Text& program, const Text& tail) {
    char path[kHostMax];
    if (program.len > 0 && program.ch[0] == '/') {
        tv::TextToZ(program, path);
    } else {
        Place p;
        uint8_t drive;
        Text abs;
        int16_t err = Find(program, p, drive, abs);
        if (err) return static_cast<int16_t>(-err);
        struct stat st;
        if (!p.exists || sys::table.osStat(p.host, &st) != 0) return -kFileNotFound;
        if (!S_ISREG(st.st_mode)) return -kAccessDenied;
        memcpy(path, p.host, strlen(p.host) + 1);
    }
    // The tail's words, each in its host form.
    char words[255 * 3 + 128];
    char* argv[130];
    int argc = 0;
    argv[argc++] = path;
    size_t used = 0;
    for (size_t i = 0; i < tail.len;) {
        if (tail.ch[i] == ' ' || tail.ch[i] == '\t') {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < tail.len && tail.ch[i] != ' ' && tail.ch[i] != '\t') ++i;
        int n = paths::ToHost(tail.ch + start, i - start, words + used, sizeof words - used);
        if (n < 0 || argc >= 128) break;
        argv[argc++] = words + used;
        used += static_cast<size_t>(n) + 1;
    }
    argv[argc] = nullptr;

    host::BeforeChild();
    int16_t result;
    int fds[2];
    pid_t pid = -1;
    if (sys::table.osPipe2(fds, O_CLOEXEC) != 0) {
        result = -kTooManyOpenFiles;
    } else if ((pid = sys::table.osFork()) < 0) {
        sys::table.osClose(fds[0]);
        sys::table.osClose(fds[1]);
        result = -8;  // insufficient memory
    } else if (pid == 0) {
        // The child: the signals that the terminal layer keeps away from the
        // installer go back to their defaults before the program starts.
        const int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD};
        for (int sig : kSignals) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        sys::table.osExecv(path, argv);
        int e = errno;
        if (sys::table.osWrite(fds[1], &e, sizeof e) < 0) {}
        _exit(127);
    } else {
        // The pipe closes unread when execv succeeds; otherwise it brings errno.
        sys::table.osClose(fds[1]);
        int e = 0;
        ssize_t got;
        do got = sys::table.osRead(fds[0], &e, sizeof e);
        while (got < 0 && errno == EINTR);
        sys::table.osClose(fds[0]);
        int status = 0;
        pid_t w;
        do w = sys::table.osWaitpid(pid, &status, 0);
        while (w < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof e)) {
            result = static_cast<int16_t>(e == ENOEXEC ? -11 : e == E2BIG ? -10 : e == ENOMEM ? -8
                                          : -DosError(e, kAccessDenied));
        } else if (w < 0) {
            result = -kInvalidFunction;
        } else if (WIFEXITED(status)) {
            result = static_cast<int16_t>(WEXITSTATUS(status));
        } else {
            result = static_cast<int16_t>(128 + WTERMSIG(status));
        }
    }
    host::AfterChild();
    return result;
}

// ============================================================================
// Program start and exit
// ============================================================================

int ParamCount() { return paramCount; }

Text ProgramPath() {
    char real[kHostMax];
    const char* src = programHost[0] ? programHost : "/proc/self/exe";
    if (!realpath(src, real)) {
        size_t n = strlen(src);
        if (n >= sizeof real) n = sizeof real - 1;
        memcpy(real, src, n);
        real[n] = 0;
    }
    uint8_t drive;
    Text rel;
    bool whole = false;
    Text t = tv::MakeText("C:\\");
    if (real[0] == '/' && HostToDos(real, drive, rel, whole) && whole) {
        t.ch[0] = static_cast<uint8_t>('A' + drive);
        tv::AppendText(t, rel);
    } else {
        // On no drive: a name on no drive at all, which opens and finds nothing.
        t.ch[0] = '?';
        const char* base = strrchr(real, '/');
        Text name;
        if (paths::FromHost(base ? base + 1 : real, name)) tv::AppendText(t, name);
    }
    paths::UpperAll(t);
    return t;
}

[[noreturn]] void Exit(uint8_t code) {
    for (Slot& s : slots)
        if (s.used) CloseSlot(s);
    host::Terminate(code);
}

void Startup(int argc, char** argv, const char* programHostPath) {
    if (!sys::table.osOpen) sys::ResetSyscalls();
    char name[] = "TOLLVANE_DRIVE_?";
    for (uint8_t d = 0; d < 26; ++d) {
        mapped[d] = false;
        cwds[d].len = 0;
        name[sizeof name - 2] = static_cast<char>('A' + d);
        const char* value = getenv(name);
        char real[kHostMax];
        struct stat st;
        if (!value) {
            if (d != kDriveC) continue;
            value = "/";  // C: is the host root unless mapped elsewhere
        }
        if (value[0] != '/' || !realpath(value, real) || strlen(real) >= kRootMax ||
            sys::table.osStat(real, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (real[1] == 0) real[0] = 0;  // the host root is kept as ""
        memcpy(roots[d], real, strlen(real) + 1);
        mapped[d] = true;
    }
    char here[kHostMax];
    uint8_t drive = kDriveC;
    Text rel;
    bool whole;
    // A name on the way that DOS cannot write: as far as it can (FollowCwd moves there).
    if (sys::table.osGetcwd(here, sizeof here) && HostToDos(here, drive, rel, whole)) {
        curDrive = drive;
        cwds[drive] = rel;
    } else {
        curDrive = kDriveC;
        if (!mapped[kDriveC]) {
            for (uint8_t k = 0; k < 26; ++k) {
                uint8_t d = static_cast<uint8_t>((k + kDriveC) % 26);
                if (mapped[d]) {
                    curDrive = d;
                    break;
                }
            }
        }
        if (!mapped[curDrive]) {  // nothing usable at all: C: is the host root
            roots[kDriveC][0] = 0;
            mapped[kDriveC] = true;
            curDrive = kDriveC;
        }
    }
    FollowCwd();

    paramCount = 0;
    for (int i = 1; i < argc; ++i) {
        bool inWord = false;
        for (const uint8_t* p = reinterpret_cast<const uint8_t*>(argv[i]); *p; ++p) {
            bool blank = *p <= ' ' || *p == 0x7F;
            if (!blank && !inWord) ++paramCount;
            inWord = !blank;
        }
    }
    programHost[0] = 0;
    if (programHostPath) {
        size_t n = strlen(programHostPath);
        if (n < sizeof programHost) memcpy(programHost, programHostPath, n + 1);
    }
    lastFailed = false;
}

void ResetFiles() {
    sys::ResetSyscalls();
    for (Slot& s : slots)
        if (s.used) CloseSlot(s);
    for (uint8_t d = 0; d < 26; ++d) {
        mapped[d] = false;
        roots[d][0] = 0;
        cwds[d].len = 0;
    }
    curDrive = kDriveC;
    paramCount = 0;
    programHost[0] = 0;
    lastFailed = false;
}

}  // namespace dos
