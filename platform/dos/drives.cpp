// Drives of the DOS file layer: drive letters mapped onto host directories, a
// current directory per drive, and the lookup of a DOS name on the host, each
// component matched without regard to case. Every host call goes through the
// table in syscalls.h.
//
// Contents: state, host errors, DOS names on the host, drives and directories,
// start-up and reset.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/dos/dos.h"
#include "platform/dos/layer.h"
#include "platform/dos/linkguard.h"
#include "platform/dos/paths.h"
#include "platform/sys/syscalls.h"

namespace dos {

namespace {

using layer::kHostMax;
using layer::Place;
using tv::Text;

// ============================================================================
// State
// ============================================================================

constexpr size_t kRootMax = 1024;   // longest host directory a drive maps to
constexpr uint8_t kDriveC = 2;

char roots[26][kRootMax];   // host directory of each drive, "" for the host root
bool mapped[26];            // whether the drive letter is mapped
Text cwds[26];              // current directory per drive, host spelling, "A\B"
uint8_t curDrive = kDriveC; // current drive, 0 = A:

// The host directory of a mapped drive's root, "/" for the host root.
const char* RootOf(uint8_t drive) { return roots[drive][0] ? roots[drive] : "/"; }

// The entry of host directory dir whose DOS form equals want without regard to
// case, the first in byte order; its host name into best, its DOS form into
// want. 1 when found, 0 when not, -1 when dir is no directory. st, when
// given, is the directory's stat, and want is not there as spelled: a name
// in capitals is then not looked for again in a directory read before that
// holds no small letter.
int MatchEntry(const char* dir, const struct stat* st, Text& want, char* best) {
    best[0] = 0;
    if (st && !paths::HasSmall(want) && layer::AllCapitals(dir, *st)) return 0;
    DIR* d = sys::table.osOpendir(dir[0] ? dir : "/");
    if (!d) return errno == ENOENT || errno == ENOTDIR ? -1 : 0;
    bool small = false;
    while (struct dirent* e = sys::table.osReaddir(d)) {
        Text t;
        if (!layer::ReadName(e->d_name, t, small)) continue;
        if (!paths::SameName(t, want)) continue;
        if (best[0] && strcmp(e->d_name, best) >= 0) continue;
        memcpy(best, e->d_name, strlen(e->d_name) + 1);
        want = t;  // the same name without regard to case
    }
    sys::table.osClosedir(d);
    if (st && !small) layer::NoteCapitals(dir, st);
    return best[0] ? 1 : 0;
}

// Moves the process into the current directory of the current drive. When
// that directory has gone from the host, the drive's root becomes current.
void FollowCwd() {
    Place p;
    if (layer::Locate(curDrive, cwds[curDrive], p) == 0 && p.exists && sys::table.osChdir(p.host) == 0)
        return;
    cwds[curDrive].len = 0;
    sys::table.osChdir(RootOf(curDrive));
}

}  // namespace

// ============================================================================
// Host errors
// ============================================================================

namespace {

constexpr int kErrnoMax = 40;  // the highest errno with a DOS error of its own

// The DOS error of a host error, 0 for one that has none.
constexpr uint8_t DosErrorOf(int e) {
    switch (e) {
        case ENOENT: return kFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
        case EISDIR:
        case EEXIST:
        case ENOTEMPTY:
        case EBUSY: return kAccessDenied;
        case EMFILE:
        case ENFILE: return kTooManyOpenFiles;
        case EBADF: return kInvalidHandle;
        default: return 0;
    }
}

struct ErrnoTable {
    uint8_t code[kErrnoMax + 1];
};

constexpr ErrnoTable MakeErrnoTable() {
    ErrnoTable t{};
    for (int e = 0; e <= kErrnoMax; ++e) t.code[e] = DosErrorOf(e);
    return t;
}

constexpr ErrnoTable kByErrno = MakeErrnoTable();
static_assert(ENOENT <= kErrnoMax && ENOTDIR <= kErrnoMax && ENAMETOOLONG <= kErrnoMax &&
                  ELOOP <= kErrnoMax && EACCES <= kErrnoMax && EPERM <= kErrnoMax &&
                  EROFS <= kErrnoMax && ETXTBSY <= kErrnoMax && EISDIR <= kErrnoMax &&
                  EEXIST <= kErrnoMax && ENOTEMPTY <= kErrnoMax && EBUSY <= kErrnoMax &&
                  EMFILE <= kErrnoMax && ENFILE <= kErrnoMax && EBADF <= kErrnoMax,
              "every host error with a DOS error of its own is in the table");

}  // namespace

ErrorCode layer::DosError(int e, ErrorCode fallback) {
    if (e < 0 || e > kErrnoMax || !kByErrno.code[e]) return fallback;
    return static_cast<ErrorCode>(kByErrno.code[e]);
}

// ============================================================================
// DOS names on the host
// ============================================================================

int16_t layer::Resolve(const Text& name, bool wild, uint8_t& drive, Text& abs) {
    int16_t err = paths::Resolve(name, curDrive, cwds, wild, drive, abs);
    if (err == kInvalidDrive || (err == 0 && !mapped[drive])) return kPathNotFound;
    return err;
}

int16_t layer::Locate(uint8_t drive, const Text& abs, Place& p) {
    size_t hl = strlen(roots[drive]);
    memcpy(p.host, roots[drive], hl + 1);
    p.parentLen = hl;
    p.canon.len = 0;
    p.exists = true;
    p.parentKnown = false;
    struct stat dir;         // the stat of the directory in hand,
    bool dirKnown = false;   // when taken
    bool stKnown = false;    // p.st is the last component's lstat
    size_t i = 0;
    while (i < abs.len) {
        size_t start = i;
        while (i < abs.len && abs.ch[i] != '\\') ++i;
        Text comp = tv::MakeText(abs.ch + start, i - start);
        bool last = i == abs.len;
        if (!last) ++i;
        // hl < kHostMax: a root is shorter, and each component leaves room
        // for its NUL; a component (never empty) that does not fit fails here.
        p.parentLen = hl;
        p.host[hl] = '/';
        int m = paths::ToHost(comp.ch, comp.len, p.host + hl + 1, kHostMax - hl - 1);
        if (m < 0) return kPathNotFound;
        stKnown = sys::table.osLstat(p.host, &p.st) == 0;
        // (errno is the lstat's until the next call.)
        if (!stKnown) {
            // Not there as spelled: the directory is read for another letter
            // case, unless what it held when last read says that is no use.
            const bool missing = errno == ENOENT;
            char best[NAME_MAX + 1];
            p.host[hl] = 0;
            if (!dirKnown && missing) {
                dirKnown = sys::table.osStat(hl ? p.host : "/", &dir) == 0;
            }
            int found = MatchEntry(p.host, missing && dirKnown ? &dir : nullptr, comp, best);
            if (found > 0) {
                size_t n = strlen(best);
                if (hl + 1 + n >= kHostMax) return kPathNotFound;
                p.host[hl] = '/';
                memcpy(p.host + hl + 1, best, n + 1);
                m = static_cast<int>(n);
                stKnown = sys::table.osLstat(p.host, &p.st) == 0;
            } else if (!last || found < 0) {
                return kPathNotFound;
            } else {
                p.host[hl] = '/';
                p.exists = false;
            }
        }
        p.parentKnown = last && dirKnown;
        if (p.parentKnown) p.parentSt = dir;
        // Another user's link where anyone may plant one (linkguard.h).
        if (stKnown && layer::RefusedLink(p.host, hl, p.st)) return kAccessDenied;
        hl += 1 + static_cast<size_t>(m);
        dir = p.st;
        dirKnown = stKnown && S_ISDIR(p.st.st_mode);
        if (p.canon.len > 0) tv::AppendByte(p.canon, '\\');
        tv::AppendText(p.canon, comp);
    }
    if (hl == 0) {  // the host root itself
        p.host[0] = '/';
        p.host[1] = 0;
    }
    if (p.exists && !stKnown && sys::table.osLstat(p.host, &p.st) != 0) p.exists = false;
    return 0;
}

int16_t layer::Find(const Text& name, Place& p) {
    if (int16_t err = Resolve(name, false, p.drive, p.abs)) return err;
    int16_t err = Locate(p.drive, p.abs, p);
    // A new file that waits for this name takes it first: the name is found
    // as it is about to be.
    if (err == 0 && PutInPlaceAt(p)) err = Locate(p.drive, p.abs, p);
    return err;
}

int16_t layer::FindExisting(const Text& name, Place& p) {
    if (int16_t err = Find(name, p)) return err;
    return p.exists ? 0 : kFileNotFound;
}

bool layer::HostToDos(const char* host, uint8_t& drive, Text& rel, bool& whole) {
    int best = -1;
    size_t bestLen = 0;
    const char* rest = nullptr;
    for (int k = 0, d = kDriveC; k < 26; ++k, d = d == 25 ? 0 : d + 1) {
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

bool layer::IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

bool layer::InReadOnlyDir(Place& p) {
    if (p.parentKnown) return IsReadOnly(p.parentSt);
    struct stat st;
    return StatParent(p.host, p.parentLen, st) && IsReadOnly(st);
}

// ============================================================================
// Drives and directories
// ============================================================================

int32_t FreeSpace(uint8_t drive) {
    unsigned d = drive == 0 ? curDrive : drive - 1u;
    if (d >= 26 || !mapped[d]) return -1;
    Place p;
    struct statvfs vfs;
    bool ok = layer::Locate(static_cast<uint8_t>(d), cwds[d], p) == 0 &&
              sys::table.osStatvfs(p.host, &vfs) == 0;
    if (!ok && sys::table.osStatvfs(RootOf(static_cast<uint8_t>(d)), &vfs) != 0) return -1;
    uint64_t bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return bytes > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(bytes);
}

Text layer::OnDrive(uint8_t letter, const Text& rel) {
    Text t = tv::MakeText("C:\\");
    t.ch[0] = letter;
    tv::AppendText(t, rel);
    paths::UpperAll(t);
    return t;
}

Text CurrentDirectory() { return layer::OnDrive(static_cast<uint8_t>('A' + curDrive), cwds[curDrive]); }

uint8_t CurrentDrive() { return curDrive; }

bool SelectDrive(uint8_t drive) {
    if (drive >= 26 || !mapped[drive]) return false;
    curDrive = drive;
    FollowCwd();
    return true;
}

int16_t MakeDirectory(const Text& name) {
    Place p;
    if (layer::Find(name, p)) return kPathNotFound;
    if (p.exists || layer::InReadOnlyDir(p)) return kAccessDenied;
    if (sys::table.osMkdir(p.host, 0777) == 0) {
        layer::Changed(p.host, p.parentLen, true);
        layer::NoteCapitals(p.host, nullptr);
        layer::MadeIn(p.host, p.parentLen);
        return 0;
    }
    return errno == ENOENT ? kPathNotFound : layer::DosError(errno, kAccessDenied);
}

int16_t ChangeDirectory(const Text& name) {
    if (name.len >= 2 && name.ch[1] == ':') {
        uint8_t letter = paths::Upper(name.ch[0]);
        if (letter < 'A' || letter > 'Z' || !SelectDrive(static_cast<uint8_t>(letter - 'A')))
            return kInvalidDrive;
        if (name.len == 2) return 0;
    }
    Place p;
    struct stat st;
    if (layer::Find(name, p) != 0 || !p.exists || sys::table.osStat(p.host, &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return kPathNotFound;
    if (sys::table.osChdir(p.host) != 0) {
        int16_t code = layer::DosError(errno, kPathNotFound);
        FollowCwd();
        return code;
    }
    cwds[p.drive] = p.canon;
    return 0;
}

// ============================================================================
// Start-up and reset
// ============================================================================

void layer::StartDrives() {
    char name[] = "TOLLVANE_DRIVE_?";
    bool cMappedElsewhere = false;  // the user named a root for C:, usable or not
    for (uint8_t d = 0; d < 26; ++d) {
        mapped[d] = false;
        cwds[d].len = 0;
        name[sizeof name - 2] = static_cast<char>('A' + d);
        const char* value = sys::table.osGetenv(name);
        char real[kHostMax];
        struct stat st;
        if (!value) {
            if (d != kDriveC) continue;
            value = "/";  // C: is the host root unless mapped elsewhere
        } else if (d == kDriveC) {
            cMappedElsewhere = true;
        }
        if (value[0] != '/' || !sys::table.osRealpath(value, real) || strlen(real) >= kRootMax ||
            sys::table.osStat(real, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (real[1] == 0) real[0] = 0;  // the host root is kept as ""
        memcpy(roots[d], real, strlen(real) + 1);
        mapped[d] = true;
    }
    char here[kHostMax];
    uint8_t drive = kDriveC;
    Text rel;
    bool whole = false;
    // A name on the way that DOS cannot write: as far as it can (FollowCwd moves there).
    if (sys::table.osGetcwd(here, sizeof here) && HostToDos(here, drive, rel, whole)) {
        curDrive = drive;
        cwds[drive] = rel;
    } else {
        curDrive = kDriveC;
        if (!mapped[kDriveC]) {
            for (uint8_t d = kDriveC + 1; d != kDriveC; d = d == 25 ? 0 : d + 1) {
                if (mapped[d]) {
                    curDrive = d;
                    break;
                }
            }
        }
        // Nothing usable at all: C: is the host root, unless the user mapped it
        // elsewhere; then no drive is valid, and nothing on the host is touched.
        if (!mapped[curDrive] && !cMappedElsewhere) {
            roots[kDriveC][0] = 0;
            mapped[kDriveC] = true;
            curDrive = kDriveC;
        }
    }
    // Where the host already stands in the directory DOS takes, there is nothing
    // to move: a failing look-up or chdir must not send the start to the root.
    if (mapped[curDrive] && !whole) FollowCwd();
}

void layer::ResetDrives() {
    for (uint8_t d = 0; d < 26; ++d) {
        mapped[d] = false;
        roots[d][0] = 0;
        cwds[d].len = 0;
    }
    curDrive = kDriveC;
}

}  // namespace dos
