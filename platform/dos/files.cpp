// Files of the DOS file layer: DOS handles over host file descriptors, the
// date and time of an open file, directory search, and files by name. A new
// file is put in place by place.cpp. Every host call goes through the table in
// syscalls.h.
//
// Contents: state, slots, handle wrappers, directory search, files by name,
// start-up and exit.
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
#include "platform/dos/place.h"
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

// One open DOS handle.
struct Slot {
    bool used;                 // the handle is open
    bool stamped;              // a date and time was set
    bool restamp;              // written since: the date is applied again at close
    bool viaLink;              // opened through a link: read only, its date not set
    int fd;                    // host file descriptor
    off_t at;                  // where it stands, -1 when not known
    struct timespec stamp;     // the modification time that was set
    place::NewFile file;       // a new file: where it goes; file.target "" for none
};

Slot slots[kHandleCount];   // indexed by DOS handle; 0-4 never used

// Read-ahead: a read takes 64 KB from the host and the next reads of the
// handle come from here, so that a file read in chunks, as a member is, costs
// a host read per 64 KB rather than one per chunk. It holds the bytes of one
// handle at a time, those that follow where that handle stands (the host's
// position is past them); a seek elsewhere, the close, a write through that
// handle or a read through another lets them go. A write through another
// handle on the same file is not seen in them: the program never writes a
// file that it is reading.
constexpr size_t kAheadSize = 65536;
uint8_t ahead[kAheadSize];
Slot* aheadOf;              // the handle whose bytes are held, nullptr none
size_t aheadAt, aheadEnd;   // the bytes not yet read: ahead[aheadAt, aheadEnd)
bool lastFailed = false;    // carry flag of the last handle wrapper call
bool stampKnown = false;    // the last date set through a handle, converted:
uint16_t stampDate, stampTime;
time_t stampWhen;

// ============================================================================
// Slots
// ============================================================================

// Lets the read-ahead go to another handle: the one that held it is moved
// back on the host to where it stands, before the bytes it did not read.
void ReleaseAhead() {
    if (aheadOf && aheadAt < aheadEnd &&
        sys::table.osLseek(aheadOf->fd, -static_cast<off_t>(aheadEnd - aheadAt), SEEK_CUR) < 0)
        aheadOf->at = -1;
    aheadOf = nullptr;
}

// The first free DOS handle, or -1.
int FreeSlot() {
    for (int h = kFirstHandle; h < kHandleCount; ++h)
        if (!slots[h].used) return h;
    return -1;
}

// A free DOS handle for fd, or minus 4 (too many open files, fd closed). The
// caller sets what the slot's file is.
Handle AddSlot(int fd) {
    int h = FreeSlot();
    if (h < 0) {
        sys::table.osClose(fd);
        return -kTooManyOpenFiles;
    }
    Slot& s = slots[h];
    s.used = true;
    s.stamped = s.restamp = s.viaLink = false;
    s.at = 0;
    s.fd = fd;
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

// Sets s's file's modification time to the one set through it.
bool Stamp(const Slot& s) {
    struct timespec ts[2] = {{0, UTIME_OMIT}, s.stamp};
    return sys::table.osFutimens(s.fd, ts) == 0;
}

// Closes s. A new file, when keep, gets its date once more and takes its name
// (see place::Finish); otherwise its temporary file is removed and the name
// keeps what it held. False when a new file did not take its name (or will
// not).
bool CloseSlot(Slot& s, bool keep) {
    s.used = false;
    if (aheadOf == &s) aheadOf = nullptr;
    bool ok = true;
    if (s.restamp) {
        ok = Stamp(s);
    }
    if (!s.file.target[0]) {
        sys::table.osClose(s.fd);
        return true;
    }
    return place::Finish(s.file, s.fd, ok && keep);
}

}  // namespace

bool place::Writing(const char* temp) {
    for (const Slot& s : slots)
        if (s.used && s.file.target[0] && strcmp(s.file.temp, temp) == 0) return true;
    return false;
}

namespace {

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
    if (h > 0) {
        slots[h].viaLink = viaLink;
        slots[h].file.target[0] = 0;
    }
    return h;
}

}  // namespace

Handle OpenHandle(const Text& name) { return OpenWithMode(name, true); }

Handle OpenForReading(const Text& name) { return OpenWithMode(name, false); }

Handle CreateHandle(const Text& name) {
    Place p;
    if (int16_t err = layer::Find(name, p)) return Failed(err);
    // The new file is made beside the name: a read-only directory refuses it,
    // also when the name exists.
    if ((p.exists && Refused(p)) || layer::InReadOnlyDir(p)) return Failed(kAccessDenied);
    const int at = FreeSlot();
    if (at < 0) return Failed(kTooManyOpenFiles);
    place::NewFile& f = slots[at].file;
    int fd = place::Make(p, IsProgramName(p.canon), f);
    if (fd < 0) return Failed(static_cast<int16_t>(-fd));
    Handle h = AddSlot(fd);  // the free one: f is its new file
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
    // DOS takes the position as an unsigned 32-bit number. Where the handle
    // stands there already, as after the member before, nothing moves.
    const off_t to = static_cast<off_t>(static_cast<uint32_t>(position));
    lastFailed = !s;
    if (!s || s->at == to) return;
    if (aheadOf == s) aheadOf = nullptr;
    s->at = sys::table.osLseek(s->fd, to, SEEK_SET);
    lastFailed = s->at < 0;
}

uint16_t ReadHandle(Handle h, uint16_t count, void* buffer) {
    host::Idle();
    Slot* s = SlotOf(h);
    if (!s) return static_cast<uint16_t>(-Failed(kInvalidHandle));
    uint8_t* b = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        if (aheadOf == s && aheadAt < aheadEnd) {
            size_t n = aheadEnd - aheadAt < count - done ? aheadEnd - aheadAt : count - done;
            memcpy(b + done, ahead + aheadAt, n);
            aheadAt += n;
            done += n;
            continue;
        }
        if (aheadOf != s) ReleaseAhead();
        ssize_t r = sys::table.osRead(s->fd, ahead, kAheadSize);
        if (r > 0) {
            aheadOf = s;
            aheadAt = 0;
            aheadEnd = static_cast<size_t>(r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            s->at = -1;
            if (done == 0) return static_cast<uint16_t>(-Failed(DosError(errno, kReadFault)));
            break;
        }
    }
    if (s->at >= 0) s->at += static_cast<off_t>(done);
    lastFailed = false;
    return static_cast<uint16_t>(done);
}

uint16_t WriteHandle(Handle h, uint16_t count, const void* buffer) {
    host::Idle();
    Slot* s = SlotOf(h);
    if (!s) return static_cast<uint16_t>(-Failed(kInvalidHandle));
    lastFailed = false;
    if (aheadOf == s) ReleaseAhead();  // it writes where it stands
    s->restamp = s->stamped;  // the date set before goes again at close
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
        s->at = -1;
        if (done > 0) break;
        // EBADF on an open handle: the file could only be opened for reading.
        return static_cast<uint16_t>(-Failed(errno == EBADF ? kAccessDenied : DosError(errno, kWriteFault)));
    }
    if (s->at >= 0) s->at += static_cast<off_t>(done);
    if (s->file.target[0]) place::Wrote(s->file, s->fd, done);
    return static_cast<uint16_t>(done);
}

bool LastCallFailed() { return lastFailed; }

void SetFileDateTime(Handle h, uint16_t date, uint16_t time) {
    Slot* s = SlotOf(h);
    lastFailed = true;
    if (!s || s->viaLink) return;
    // The same date as the last one (every member has the release date) is
    // not converted again: each conversion reads the time zone anew.
    if (!stampKnown || date != stampDate || time != stampTime) {
        struct tm tm = DosTimeFields(date, time);
        stampWhen = sys::table.osMktime(&tm);
        stampKnown = stampWhen != static_cast<time_t>(-1);
        stampDate = date;
        stampTime = time;
    }
    if (!stampKnown) return;
    s->stamp.tv_sec = stampWhen;
    s->stamp.tv_nsec = 0;
    s->stamped = true;
    s->restamp = false;
    lastFailed = !Stamp(*s);
}

// ============================================================================
// Directory search
// ============================================================================

int16_t FindFirst(const Text& pattern, uint8_t attr, FindData& out) {
    uint8_t drive;
    Text abs;
    if (layer::Resolve(pattern, true, drive, abs)) return kPathNotFound;
    uint8_t start;
    Text want = paths::LastComponent(abs, start);
    if (want.len == 0) return kPathNotFound;  // a directory, not a file name
    const Text parent = tv::LeftText(abs, start ? static_cast<uint8_t>(start - 1) : 0);
    Place dir;
    if (layer::Locate(drive, parent, dir) != 0 || !dir.exists) return kPathNotFound;
    size_t dl = strlen(dir.host);
    if (dl == 1) dl = 0;  // the host root: "/" + name
    // A name, as spelled, for a moment after the directory in dir.host: a
    // file that waits for it takes it first (one that waits for any name a
    // pattern may match, too).
    const bool wild = paths::HasWildcard(want);
    bool capitals = !wild && dl + 2 + NAME_MAX < kHostMax &&
                    paths::ToHost(want.ch, want.len, dir.host + dl + 1, NAME_MAX + 1) >= 0;
    dir.host[dl] = '/';
    dir.parentLen = dl;
    if (!capitals) {
        if (layer::Waiting()) layer::PutInPlace();
    } else if (layer::PutInPlaceAt(dir)) {
        layer::Locate(drive, parent, dir);
        capitals = false;  // the directory changed: read it
    }
    dir.host[dl ? dl : 1] = 0;
    // A name in capitals that is not there as spelled is not there at all in a
    // directory known to hold no small letter (see listing.cpp): then only the
    // name as spelled is looked at; otherwise the directory is read.
    const char* spelled = dir.host + dl + 1;
    capitals = capitals && !paths::HasSmall(want) && S_ISDIR(dir.st.st_mode) && layer::AllCapitals(dir.host, dir.st);
    DIR* d = capitals ? nullptr : sys::table.osOpendir(dir.host);
    if (!capitals && !d) return kPathNotFound;
    char best[NAME_MAX + 1];
    best[0] = 0;
    bool bestExact = false, small = false;
    struct stat bestSt;
    while (true) {
        const char* name = spelled;
        unsigned char type = DT_UNKNOWN;
        if (d) {
            struct dirent* e = sys::table.osReaddir(d);
            if (!e) break;
            name = e->d_name;
            type = e->d_type;
        } else if (!spelled) {
            break;
        }
        spelled = nullptr;
        Text t;
        if (!layer::ReadName(name, t, small)) continue;
        if (!paths::Matches(want, t)) continue;
        bool hidden = name[0] == '.';
        if (hidden && !(attr & kHidden)) continue;
        bool exact = tv::SameText(t, want);
        if (best[0] && (bestExact || (!exact && strcmp(name, best) >= 0))) continue;
        // The entry's host path, in dir.host until the search ends.
        char* path = dir.host;
        size_t n = strlen(name);
        if (dl + 1 + n >= kHostMax) continue;
        path[dl] = '/';
        if (d) memcpy(path + dl + 1, name, n + 1);  // (the name as spelled is there)
        struct stat st;
        // Another user's link where anyone may plant one (linkguard.h).
        if ((type == DT_LNK || type == DT_UNKNOWN) &&
            (sys::table.osLstat(path, &st) != 0 || layer::RefusedLink(path, dl, st)))
            continue;
        if (sys::table.osStat(path, &st) != 0) continue;  // a dangling link
        if (S_ISDIR(st.st_mode) ? !(attr & kDirectory) : !S_ISREG(st.st_mode)) continue;
        memcpy(best, name, n + 1);
        bestExact = exact;
        bestSt = st;
    }
    dir.host[dl ? dl : 1] = 0;
    if (d) {
        sys::table.osClosedir(d);
        if (!small && S_ISDIR(dir.st.st_mode)) layer::NoteCapitals(dir.host, &dir.st);
    }
    if (!best[0]) return wild ? kNoMoreFiles : kFileNotFound;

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
    paths::FromHost(best, out.name);  // as it did for the entry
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
    if (sys::table.osUnlink(p.host) == 0) {
        layer::Changed(p.host, p.parentLen, false);  // a name that goes brings no small letter
        return 0;
    }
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
    if (sys::table.osRename(a.host, b.host) == 0) {
        layer::Changed(a.host, a.parentLen, true);
        layer::Changed(b.host, b.parentLen, true);
        return 0;
    }
    return DosError(errno, kAccessDenied);
}

// ============================================================================
// Start-up and exit
// ============================================================================

void layer::StartHandles() {
    lastFailed = false;
    stampKnown = false;
    place::Start();
    SettleListings();
}

void layer::CloseAllHandles() {
    for (Slot& s : slots)
        if (s.used) CloseSlot(s, false);
    PutInPlace();
}

}  // namespace dos
