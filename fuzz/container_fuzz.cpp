// The release container: OpenRelease on a file made of the input, on a drive
// C: held in memory (fuzz/memfs.h), and, when it accepts the file, the
// extraction of all 14 members over whatever sizes and offsets the directory
// holds, under the host conditions that the input asks for. What the program
// should have done is worked out here from the raw bytes, by a decoder of the
// layout of its own, not by the program's.
//
// Promises checked:
//   OpenRelease   ends with the one message that the file deserves ("Unable to
//                 open release file" when it is read-only, "Release file empty"
//                 below the head, "Release file invalid" when the length
//                 differs, the disk-space message with the kilobytes missing
//                 when the drive is short), or returns with the plain directory
//                 in headBuffer; opens a release file that the host will not
//                 open for writing (a running program) for reading instead;
//   ExtractMember never asks the file layer for more than one chunk per read,
//                 does work in proportion to the bytes that the file holds of
//                 the member (not to the size its directory entry claims),
//                 writes only in the install directory, writes exactly the
//                 bytes of the member that lie in the file (on a drive that
//                 fills up, the first of them, at least as many as there was
//                 room for), puts a member under its built-in name only when it
//                 was copied, dated and flushed whole, then with the release
//                 date and the mode that a new file of that name gets, and
//                 otherwise leaves the name as it was (nothing there, or the
//                 file that stood there, read-only or not); records a failure
//                 exactly for the members that did not take their names, and
//                 that the release file fell short exactly when it did; counts
//                 remainingBytes down by the bytes written, and fills the gauge
//                 by them: the first (done x 57) div total cells of the bar,
//                 none below 0, all of them above total, and no other cell of
//                 the screen;
//   the file layer closes every directory it searches, gives the same result
//                 when the host moves a few bytes per call, removes what an
//                 interrupted run left in the install directory (a temporary
//                 file of its own naming and of this user, nothing else) when it
//                 first makes a file there, leaves no temporary file of its own,
//                 and at the exit leaves no file open.
//
// Input, first byte f:
//   f bit 0 clear  the rest of the input is the file as it stands;
//   f bit 0 set    the next 298 bytes are the plain directory (zeros when
//                  short), the rest follows the head as member data; the head's
//                  image part is a fixed pattern; the harness scrambles the
//                  directory. Bit 1 puts the true file length into the directory.
//                  Sizes above 4 MB are cut to 22 bits unless the high nibble
//                  of f is Ah, so that slow inputs stay rare.
//   f bit 2        the release file is a running program: the host refuses to
//                  open it for writing (ETXTBSY).
//   f bit 3        five bytes of host conditions follow f, before the rest:
//                    h0  reads and writes move at most h0 x h0 bytes per call
//                        (0: as many as asked);
//                    h1  bits 0-6: each member k whose bit (k - 1) mod 7 is set
//                        is in C:\INST before the run, with other bytes; bit 7:
//                        those files are read-only. C:\INST then also holds
//                        what an interrupted run left: a temporary file of the
//                        layer's (".tv-" and six letters or digits), and two
//                        that are not its own (a name one letter short, and
//                        one of another user);
//                    h2  0: room to spare; otherwise the drive holds twice the
//                        file, 65,536 bytes, the files already in C:\INST and
//                        (h2 - 128) x 512 bytes: below 128 the disk-space test
//                        fails;
//                    h3  with h2 not 0: other programs take h3 KB of the free
//                        space once the release is open;
//                    h4  bit 0: every flush fails, with EIO, or with bit 1
//                        EINVAL (a file system that has no flush, which is no
//                        failure).
//   f bit 4        the release file is read-only (never with the nibble Ah).
//   f bit 6        the installer runs as root, whom no permission bit stops
//                  (never with the nibble Ah): read-only files stay read-only
//                  for it all the same.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/container.h"
#include "container/format.h"
#include "container/release.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memfs.h"
#include "platform/bios/bios.h"
#include "platform/script/script.h"
#include "platform/sys/syscalls.h"
#include "screen/screen.h"

namespace {

using fuzz::Bytes;

// ---- The drive ------------------------------------------------------------

const std::string kDrive = "/c";  // host directory of drive C:, in memory
const std::string kDownload = kDrive + "/DOWNLOAD";
const std::string kInst = kDrive + "/INST";
const std::string kProgram = kDownload + "/TL-1062V.EXE";

constexpr int64_t kStaleTime = 700000000;  // 8 March 1992: files from before the run
constexpr mode_t kStaleMode = 0600;        // theirs, when not read-only: passed on to what replaces them

// The environment of the run: drive C: mapped, nothing else.
char* DriveOnlyGetenv(const char* name) {
    static char value[] = "/c";
    return strcmp(name, "TOLLVANE_DRIVE_C") == 0 ? value : nullptr;
}

// Local time is UTC here, so that no call looks up the time zone on disk (the C
// library's mktime reads /etc/localtime each time).
time_t UtcMktime(struct tm* tm) { return timegm(tm); }
struct tm* UtcLocaltime(const time_t* t, struct tm* tm) { return gmtime_r(t, tm); }

// ---- Watching the file layer during the extraction --------------------------

struct Watch {
    bool on = false;
    long calls = 0;          // read, write, seek and truncate calls
    size_t largestRead = 0;  // largest count asked of one read
    size_t largestWrite = 0; // and of one write
    Bytes written;           // what the writes wrote, in order
    std::string allowed;     // host folder where files may be opened for writing
    std::string release;     // the container, opened for reading and writing too
};

Watch watch;
sys::Table under;  // the entries that the watch wraps

ssize_t WatchedRead(int fd, void* buf, size_t n) {
    if (watch.on) {
        ++watch.calls;
        watch.largestRead = std::max(watch.largestRead, n);
    }
    return under.osRead(fd, buf, n);
}
ssize_t WatchedWrite(int fd, const void* buf, size_t n) {
    ssize_t r = under.osWrite(fd, buf, n);
    if (watch.on) {
        ++watch.calls;
        watch.largestWrite = std::max(watch.largestWrite, n);
        const uint8_t* b = static_cast<const uint8_t*>(buf);
        if (r > 0) watch.written.insert(watch.written.end(), b, b + r);
    }
    return r;
}
off_t WatchedLseek(int fd, off_t pos, int whence) {
    if (watch.on) ++watch.calls;
    return under.osLseek(fd, pos, whence);
}
int WatchedFtruncate(int fd, off_t size) {
    if (watch.on) ++watch.calls;
    return under.osFtruncate(fd, size);
}
int WatchedOpen(const char* path, int flags, mode_t mode) {
    if (watch.on && (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC))) {
        std::string p = path;
        bool inside = p.compare(0, watch.allowed.size() + 1, watch.allowed + "/") == 0 &&
                      p.find('/', watch.allowed.size() + 1) == std::string::npos;
        FUZZ_CHECK(inside || p == watch.release, "opened for writing outside the install directory: %s", path);
    }
    return under.osOpen(path, flags, mode);
}

void InstallWatch() {
    under = sys::table;
    sys::table.osRead = WatchedRead;
    sys::table.osWrite = WatchedWrite;
    sys::table.osLseek = WatchedLseek;
    sys::table.osFtruncate = WatchedFtruncate;
    sys::table.osOpen = WatchedOpen;
}

// ---- The input ------------------------------------------------------------

struct Input {
    uint8_t f = 0;
    bool busy = false;          // bit 2: no write opens of the release file
    bool readOnly = false;      // bit 4: the release file is read-only
    bool root = false;          // bit 6: the installer runs as root
    size_t piece = 0;           // h0 squared; 0 none
    unsigned staleMask = 0;     // h1 bits 0-6
    bool staleReadOnly = false; // h1 bit 7
    int room = -1;              // h2 - 128, or -1 for room to spare (h2 = 0)
    bool limited = false;       // h2 not 0
    uint64_t taken = 0;         // h3 KB, in bytes
    int flushError = 0;         // h4: errno of every flush; 0 none
    const uint8_t* body = nullptr;
    size_t bodySize = 0;
};

Input ReadInput(const uint8_t* data, size_t size) {
    Input in;
    in.body = data;
    in.bodySize = size;
    if (size == 0) return in;
    in.f = data[0];
    in.body = data + 1;
    in.bodySize = size - 1;
    in.busy = (in.f & 4) != 0;
    in.readOnly = (in.f & 0x10) != 0;
    in.root = (in.f & 0x40) != 0;
    if ((in.f & 8) && in.bodySize >= 5) {
        const uint8_t* h = in.body;
        in.piece = static_cast<size_t>(h[0]) * h[0];
        in.staleMask = h[1] & 0x7Fu;
        in.staleReadOnly = (h[1] & 0x80) != 0;
        in.limited = h[2] != 0;
        in.room = static_cast<int>(h[2]) - 128;
        in.taken = static_cast<uint64_t>(h[3]) * 1024;
        if (h[4] & 1) in.flushError = (h[4] & 2) ? EINVAL : EIO;
        in.body += 5;
        in.bodySize -= 5;
    }
    return in;
}

bool IsStale(const Input& in, int k) { return (in.staleMask >> ((k - 1) % 7)) & 1u; }

// The bytes under member k's name before the run: a few hundred, some longer
// than the member, none of them what the member holds.
Bytes StaleBytes(int k) {
    Bytes b(static_cast<size_t>(200 + 97 * k));
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xA5 ^ (i * 7 + static_cast<size_t>(k)));
    return b;
}

// What an interrupted run left in C:\INST: the layer's own temporary file, and
// two that it must not take for one.
const char* const kLeftOver = ".tv-0a1b2c";
const char* const kNotOurs[] = {".tv-0a1b2", ".tv-9z8y7x"};  // a letter short; another user's

// Whether DOS runs member k by its name (.EXE, .COM, .BAT): such a file is made
// executable where it can be read.
bool IsProgram(int k) {
    std::string n = tv::kBuiltInNames[k - 1];
    std::string ext = n.size() > 4 ? n.substr(n.size() - 4) : "";
    return ext == ".EXE" || ext == ".COM" || ext == ".BAT";
}

// The fixed image part of compact inputs: never zero, so that every key matters.
Bytes PatternImage() {
    Bytes image(static_cast<size_t>(tv::kImageSize));
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(1 + (i * 31 + i / 251) % 255);
    return image;
}

Bytes MakeFile(const Input& in) {
    const uint8_t* data = in.body;
    size_t size = in.bodySize;
    if ((in.f & 1) == 0) return Bytes(data, data + size);
    static const Bytes image = PatternImage();
    Bytes file = image;
    file.resize(static_cast<size_t>(tv::kHeadSize), 0);
    size_t dir = std::min<size_t>(size, static_cast<size_t>(tv::kDirectorySize));
    memcpy(file.data() + tv::kDirectoryOffset, data, dir);
    file.insert(file.end(), data + dir, data + size);
    if ((in.f & 0xF0) != 0xA0) {
        for (int k = 1; k <= tv::kMemberCount; ++k) {
            uint8_t* field = file.data() + tv::SizeFieldPosition(k);
            int32_t v = tv::GetInt32(field);
            if (v > 0x3FFFFF) tv::PutInt32(field, v & 0x3FFFFF);
        }
    }
    if (in.f & 2) tv::PutInt32(file.data() + tv::kTotalLengthOffset, static_cast<int32_t>(file.size()));
    tv::ScrambleDirectory(file.data());
    return file;
}

// ---- The reference decoder --------------------------------------------------
// The layout as the format gives it, restated here; only the two constants that
// the format leaves to the implementation (the scrambling distance and the key
// positions) come from container/format.h.

constexpr size_t kHeadBytes = 46298;
constexpr size_t kDirectoryAt = 46000;
constexpr size_t kSizesAt = 46186;
constexpr size_t kOffsetsAt = 46242;
constexpr int kMembers = 14;
constexpr uint16_t kChunk = 16384;

int32_t LittleEndian32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
    return static_cast<int32_t>(v);
}

// The head with its directory unscrambled: each directory byte XOR the byte of
// the file that lies the scrambling distance before it.
Bytes PlainHead(const Bytes& file) {
    Bytes head(file.begin(), file.begin() + static_cast<long>(kHeadBytes));
    const size_t distance = static_cast<size_t>(tv::kDirectoryDistance);
    for (size_t p = kDirectoryAt; p < kHeadBytes; ++p) head[p] = static_cast<uint8_t>(file[p] ^ file[p - distance]);
    return head;
}

struct Member {
    int32_t size;
    int32_t offset;
    uint8_t key;
};

Member MemberOf(const Bytes& head, int k) {
    size_t i = static_cast<size_t>(k - 1);
    return {LittleEndian32(head, kSizesAt + 4 * i), LittleEndian32(head, kOffsetsAt + 4 * i),
            head[static_cast<size_t>(tv::MemberKeyPosition(k))]};
}

// 21 March 1992, 01:01:00, the release date and time, in the local time of the run.
time_t ReleaseTime() {
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = 92;
    t.tm_mon = 2;
    t.tm_mday = 21;
    t.tm_hour = 1;
    t.tm_min = 1;
    return UtcMktime(&t);
}

std::string FirstLine(const std::string& s) { return s.substr(0, s.find_first_of("\r\n")); }

// ---- The gauge --------------------------------------------------------------

constexpr int kGaugeRow = 15, kGaugeCol = 12, kGaugeCells = 57;
constexpr uint8_t kFilled = 112;  // colour 212 on either adapter: black on light grey

// The screen against what it was before the extraction: every character the
// same, every attribute the same but those of the bar's first `filled` cells,
// which are kFilled. With exact false the cells after those may be filled too
// (a count that wrapped emptied the gauge, which paints nothing back).
void CheckGauge(const Bytes& before, int filled, bool exact, int k) {
    const uint8_t* now = bios::TextBuffer();
    if (exact) {
        static Bytes want;
        want = before;
        for (int i = 0; i < filled; ++i) want[static_cast<size_t>((kGaugeRow * 80 + kGaugeCol + i) * 2 + 1)] = kFilled;
        if (memcmp(now, want.data(), want.size()) == 0) return;
    }
    // Cell by cell, to name the first one that is wrong.
    for (int cell = 0; cell < bios::kTextBufferSize / 2; ++cell) {
        size_t at = static_cast<size_t>(cell) * 2;
        FUZZ_CHECK(now[at] == before[at], "member %d: the character at row %d, column %d changed", k, cell / 80,
                   cell % 80);
        int i = cell / 80 == kGaugeRow ? cell % 80 - kGaugeCol : -1;
        bool inBar = i >= 0 && i < kGaugeCells;
        uint8_t attr = now[at + 1];
        if (inBar && i < filled)
            FUZZ_CHECK(attr == kFilled, "member %d: gauge cell %d of %d filled is %02X", k, i, filled, attr);
        else if (!inBar || exact)
            FUZZ_CHECK(attr == before[at + 1], "member %d: cell at row %d, column %d turned %02X (%d gauge cells due)",
                       k, cell / 80, cell % 80, attr, filled);
        else
            FUZZ_CHECK(attr == before[at + 1] || attr == kFilled, "member %d: gauge cell %d turned %02X", k, i, attr);
    }
}

// The cells that done of total fill.
int GaugeCells(int64_t done, int64_t total) {
    if (done <= 0 || total <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(kGaugeCells, done * kGaugeCells / total));
}

// Frees the drive when the input is done, however it ends.
struct DriveGuard {
    DriveGuard() { memfs::Reset(); }
    ~DriveGuard() { memfs::Clear(); }
    DriveGuard(const DriveGuard&) = delete;
    DriveGuard& operator=(const DriveGuard&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DriveGuard drive;
    const Input in = ReadInput(data, size);
    const Bytes file = MakeFile(in);
    const int64_t fileSize = static_cast<int64_t>(file.size());

    // ---- The drive: the release in C:\DOWNLOAD, perhaps an earlier C:\INST ----
    memfs::MakeDir(kDrive);
    memfs::MakeDir(kDownload);
    memfs::PutFile(kProgram, file, in.readOnly ? 0444 : 0644, kStaleTime);
    if (in.busy) memfs::SetBusy(kProgram);
    bool instBefore = in.staleMask != 0;
    if (instBefore) {
        memfs::MakeDir(kInst);
        for (int k = 1; k <= kMembers; ++k) {
            if (!IsStale(in, k)) continue;
            memfs::PutFile(kInst + "/" + tv::kBuiltInNames[k - 1], StaleBytes(k), in.staleReadOnly ? 0444 : kStaleMode,
                           kStaleTime);
        }
        const Bytes left(10, 0x5A);
        memfs::PutFile(kInst + "/" + kLeftOver, left);
        for (const char* name : kNotOurs) memfs::PutFile(kInst + "/" + name, left);
        memfs::SetForeign(kInst + "/" + kNotOurs[1]);
    }
    const int64_t instBytes = static_cast<int64_t>(memfs::Used()) - fileSize;
    int64_t capacity = 0;
    if (in.limited) {
        capacity = std::max<int64_t>(0, 2 * fileSize + 65536 + instBytes + static_cast<int64_t>(in.room) * 512);
        memfs::SetCapacity(static_cast<uint64_t>(capacity));
    }
    memfs::SetPiece(in.piece);
    memfs::SetRoot(in.root);
    memfs::SetFlushError(in.flushError);

    // The platform as the program starts it, over the drive in memory.
    fuzz::ResetPlatform();
    memfs::Install();
    sys::table.osGetenv = DriveOnlyGetenv;
    sys::table.osMktime = UtcMktime;
    sys::table.osLocaltime = UtcLocaltime;
    FUZZ_CHECK(sys::table.osChdir(kDownload.c_str()) == 0, "cannot enter %s", kDownload.c_str());
    script::SetProgram(kProgram.c_str());
    InstallWatch();
    watch.on = false;
    watch.release = kProgram;

    // ---- OpenRelease ----
    const int64_t freeAtStart = in.limited ? std::max<int64_t>(0, capacity - static_cast<int64_t>(memfs::Used())) : -1;
    int code = script::Run([] { tv::OpenRelease(); });
    std::string said = FirstLine(script::PlainOutput());
    FUZZ_CHECK(memfs::OpenStreams() == 0, "OpenRelease left %d directories open", memfs::OpenStreams());
    std::string wantSaid;
    bool longEnough = file.size() >= kHeadBytes;
    Bytes plain = longEnough ? PlainHead(file) : Bytes();
    if (in.readOnly) {
        wantSaid = "Unable to open release file";
    } else if (!longEnough) {
        wantSaid = "Release file empty";
    } else if (LittleEndian32(plain, kDirectoryAt) != fileSize) {
        wantSaid = "Release file invalid";
    } else if (in.limited && fileSize + 65536 > freeAtStart) {
        // Nothing to reclaim: the start directory holds the release alone.
        wantSaid = "Insufficient disk space, an additional " +
                   std::to_string((fileSize + 65536) / 1024 - freeAtStart / 1024) + "k is required.";
    }
    if (!wantSaid.empty()) {
        FUZZ_CHECK(code == 200 && said == wantSaid, "a file of %zu bytes: exit %d, \"%s\", want \"%s\"", file.size(),
                   code, said.c_str(), wantSaid.c_str());
        FUZZ_CHECK(memfs::OpenFiles() == 0, "%d files open after the exit", memfs::OpenFiles());
        return 0;
    }
    FUZZ_CHECK(code == -1 && said.empty(), "a valid container: exit %d, \"%s\"", code, said.c_str());
    FUZZ_CHECK(memcmp(tv::headBuffer, plain.data(), kHeadBytes) == 0, "headBuffer is not the plain head");
    FUZZ_CHECK(memfs::OpenFiles() == 1, "%d files open after OpenRelease, want the release alone", memfs::OpenFiles());

    // ---- The extraction, as the install sequence runs it ----
    // An existing directory cannot be made: access denied.
    int16_t made = dos::MakeDirectory(tv::MakeText("C:\\INST"));
    FUZZ_CHECK(made == (instBefore ? 5 : 0), "making C:\\INST gave %d", made);
    FUZZ_CHECK(dos::ChangeDirectory(tv::MakeText("C:\\INST")) == 0, "cannot enter C:\\INST");
    tv::containerSize = tv::ProgramFileSize();
    FUZZ_CHECK(tv::containerSize == static_cast<int32_t>(file.size()), "ProgramFileSize %d, the file has %zu",
               tv::containerSize, file.size());
    const int32_t firstOffset = MemberOf(plain, 1).offset;
    const int32_t startRemaining = fuzz::WrapAdd(tv::containerSize, -static_cast<int64_t>(firstOffset));
    tv::remainingBytes = startRemaining;
    tv::ResetExtraction();
    if (in.limited) {
        int64_t left = capacity - static_cast<int64_t>(in.taken);
        memfs::SetCapacity(static_cast<uint64_t>(std::max<int64_t>(0, left)));
        capacity = std::max<int64_t>(0, left);
    }
    tv::DrawGauge("Copying the release files");
    const Bytes screenBefore(bios::TextBuffer(), bios::TextBuffer() + bios::kTextBufferSize);
    watch.allowed = kInst;

    const time_t stamp = ReleaseTime();
    const bool flushes = in.flushError != EIO;  // EINVAL: a file system without flushes
    int64_t written = 0;
    int firstFailed = 0;   // the first member that did not take its name
    int firstShort = 0;    // the first member that the file does not hold whole
    bool swept = false;    // a file was made in C:\INST: what was left there is gone
    std::vector<std::string> wantNames;  // what C:\INST holds at the end
    for (int k = 1; k <= kMembers; ++k) {
        const Member m = MemberOf(plain, k);
        const std::string out = kInst + "/" + tv::kBuiltInNames[k - 1];
        const bool stale = IsStale(in, k);
        const bool locked = stale && in.staleReadOnly;  // a read-only file is in the way
        const int64_t freeBefore = in.limited ? std::max<int64_t>(0, capacity - static_cast<int64_t>(memfs::Used())) : -1;
        watch.on = true;
        watch.calls = 0;
        watch.largestRead = 0;
        watch.largestWrite = 0;
        watch.written.clear();
        tv::ExtractMember(k);
        watch.on = false;
        swept = swept || !locked;

        // A chunk at a time is written; the release file is read 64 KB at a time.
        FUZZ_CHECK(watch.largestWrite <= kChunk, "member %d: a write of %zu bytes", k, watch.largestWrite);
        FUZZ_CHECK(watch.largestRead <= 65536, "member %d: a read of %zu bytes", k, watch.largestRead);
        // The chunks that hold bytes of the file, and one that finds its end;
        // in pieces, each piece a call.
        int64_t inFile = m.size <= 0 || m.offset < 0 || m.offset >= fileSize
                             ? 0
                             : std::min<int64_t>(m.size, fileSize - m.offset);
        int64_t passes = inFile / kChunk + 1;
        int64_t pieces = in.piece ? 2 * (inFile / static_cast<int64_t>(in.piece) + passes + 1) : 0;
        FUZZ_CHECK(watch.calls <= 6 * passes + 16 + pieces, "member %d of %d bytes, %lld in the file: %ld file calls",
                   k, m.size, static_cast<long long>(inFile), watch.calls);

        // What lies in the file of the member's bytes, unscrambled.
        Bytes want(static_cast<size_t>(inFile));
        const uint8_t* from = file.data() + (inFile ? m.offset : 0);
        for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<uint8_t>(from[i] ^ m.key);
        // A member of 0 bytes asks for nothing, wherever its offset points.
        bool inWhole = m.size >= 0 && m.offset >= 0 &&
                       (m.size == 0 || static_cast<int64_t>(m.offset) + m.size <= fileSize);

        // What was written: those bytes, all of them unless the drive filled
        // up, then at least as many as there was room for; nothing when the
        // name refuses a new file.
        const Bytes& wrote = watch.written;
        if (locked) {
            FUZZ_CHECK(wrote.empty(), "member %d: %zu bytes written for a read-only name", k, wrote.size());
        } else if (!in.limited) {
            FUZZ_CHECK(wrote == want, "member %d (size %d, offset %d): %zu bytes written, %zu expected", k, m.size,
                       m.offset, wrote.size(), want.size());
        } else {
            int64_t room = std::min<int64_t>(static_cast<int64_t>(want.size()), freeBefore);
            FUZZ_CHECK(wrote.size() <= want.size() && std::equal(wrote.begin(), wrote.end(), want.begin()) &&
                           static_cast<int64_t>(wrote.size()) >= room,
                       "member %d (size %d, offset %d): %zu bytes written of %zu, room for %lld", k, m.size,
                       m.offset, wrote.size(), want.size(), static_cast<long long>(room));
        }
        written += static_cast<int64_t>(wrote.size());

        // The name: the member when it was copied, dated and flushed whole;
        // otherwise what it held.
        const bool whole = inWhole && !locked && wrote.size() == want.size() && flushes;
        Bytes got;
        struct stat st;
        bool there = memfs::GetFile(out, got) && memfs::Stat(out, st);
        mode_t mode = there ? st.st_mode & 07777 : 0;
        if (whole) {
            // A new file: 0666 or, for a program, 0777, less the umask (022); a
            // file that replaces one keeps its mode, a program executable
            // where it can be read.
            mode_t wantMode = stale ? kStaleMode | (IsProgram(k) ? 0100 : 0) : IsProgram(k) ? 0755 : 0644;
            FUZZ_CHECK(there && got == want, "member %d (size %d, offset %d): %zu bytes under its name, %zu expected", k,
                       m.size, m.offset, got.size(), want.size());
            FUZZ_CHECK(st.st_mtime == stamp, "member %d: not stamped with the release date", k);
            FUZZ_CHECK(mode == wantMode, "member %d: mode %04o, want %04o", k, static_cast<unsigned>(mode),
                       static_cast<unsigned>(wantMode));
        } else if (stale) {
            FUZZ_CHECK(there && got == StaleBytes(k) && st.st_mtime == kStaleTime && mode == (locked ? 0444u : kStaleMode),
                       "member %d: the file in the way changed (%zu bytes, mode %04o)", k, got.size(),
                       static_cast<unsigned>(mode));
        } else {
            FUZZ_CHECK(!there, "member %d (size %d, offset %d): %zu bytes of it took its name", k, m.size, m.offset,
                       got.size());
        }
        if (whole || stale) wantNames.push_back(tv::kBuiltInNames[k - 1]);
        if (!inWhole && firstShort == 0) firstShort = k;
        if (!whole && firstFailed == 0) firstFailed = k;
        FUZZ_CHECK(tv::ExtractionSucceeded() == (firstFailed == 0), "member %d: success %d, expected %d", k,
                   tv::ExtractionSucceeded(), firstFailed == 0);
        std::string failedName(reinterpret_cast<const char*>(tv::FailedMemberName().ch), tv::FailedMemberName().len);
        FUZZ_CHECK(failedName == (firstFailed ? tv::kBuiltInNames[firstFailed - 1] : ""), "member %d: failed name %s", k,
                   failedName.c_str());
        // Only the file can fall short: a member that could not be written
        // leaves the release file sound.
        FUZZ_CHECK(tv::ReleaseFileDamaged() == (firstShort != 0), "member %d: release damaged %d, expected %d", k,
                   tv::ReleaseFileDamaged(), firstShort != 0);
        FUZZ_CHECK(memfs::OpenStreams() == 0 && memfs::OpenFiles() == 1, "member %d: %d directories, %d files open", k,
                   memfs::OpenStreams(), memfs::OpenFiles());
        // No temporary file stays; what an interrupted run left goes once a
        // file has been made here, and nothing that only looks like it.
        Bytes leftOver;
        FUZZ_CHECK(memfs::GetFile(kInst + "/" + kLeftOver, leftOver) == (instBefore && !swept),
                   "member %d: the interrupted run's temporary file %s", k, swept ? "is still there" : "went early");
        for (const std::string& name : memfs::List(kInst))
            FUZZ_CHECK(name.compare(0, 4, ".tv-") != 0 || name == kLeftOver || name == kNotOurs[0] ||
                           name == kNotOurs[1],
                       "member %d: %s is left in the install directory", k, name.c_str());

        // done = containerSize - remainingBytes = the first offset + the bytes
        // written, in 32 bits; exact while that has not wrapped.
        int64_t done = static_cast<int64_t>(firstOffset) + written;
        bool wrapped = done > INT32_MAX;
        CheckGauge(screenBefore, GaugeCells(fuzz::WrapAdd(firstOffset, written), fileSize), !wrapped, k);
    }
    FUZZ_CHECK(tv::remainingBytes == fuzz::WrapAdd(startRemaining, -written),
               "remainingBytes %d after %lld bytes written from %d", tv::remainingBytes,
               static_cast<long long>(written), startRemaining);

    // Nothing else on the drive: the container untouched, the install folder
    // holding the members that took their names, the files that stood in the
    // way of the others, and what an earlier run left that is not the layer's.
    std::vector<std::string> top = memfs::List(kDrive);
    FUZZ_CHECK(top == (std::vector<std::string>{"DOWNLOAD/", "INST/"}), "the drive holds %zu entries", top.size());
    std::vector<std::string> names = memfs::List(kDownload);
    FUZZ_CHECK(names.size() == 1 && names[0] == "TL-1062V.EXE", "the download folder holds %zu entries", names.size());
    Bytes after;
    FUZZ_CHECK(memfs::GetFile(kProgram, after) && after == file, "the container changed");
    if (instBefore) {
        for (const char* name : kNotOurs) wantNames.push_back(name);
        if (!swept) wantNames.push_back(kLeftOver);
    }
    std::sort(wantNames.begin(), wantNames.end());
    names = memfs::List(kInst);
    FUZZ_CHECK(names == wantNames, "the install folder holds %zu entries, %zu expected", names.size(), wantNames.size());

    // The end of the run closes the release file and everything else.
    code = script::Run([] { dos::Exit(0); });
    FUZZ_CHECK(code == 0 && memfs::OpenFiles() == 0, "exit %d with %d files open", code, memfs::OpenFiles());
    return 0;
}
