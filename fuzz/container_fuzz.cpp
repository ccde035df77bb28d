// The release container: OpenRelease on a file made of the input, in a fresh
// drive, and, when it accepts the file, the extraction of all 14 members over
// whatever sizes and offsets the directory holds.
//
// Promises checked:
//   OpenRelease   ends with the one message that the file deserves ("Release
//                 file empty" below the head, "Release file invalid" when the
//                 length differs), or returns with the plain directory in
//                 headBuffer;
//   ExtractMember never asks the file layer for more than one chunk per read,
//                 does work in proportion to the bytes that the file holds of
//                 the member (not to the size its directory entry claims),
//                 writes only in the install directory, puts under its
//                 built-in name exactly the bytes of a member that lies whole
//                 in the file, stamped, and nothing under the name of one that
//                 does not, records a failure exactly for the members that it
//                 could not copy whole, and then that the release file fell
//                 short,
//                 and counts remainingBytes down by the bytes written.
//
// Input, first byte f:
//   f bit 0 clear  the rest of the input is the file as it stands;
//   f bit 0 set    the next 298 bytes are the plain directory (zeros when
//                  short), the rest follows the head as member data; the head's
//                  image part is a fixed pattern; the harness scrambles the
//                  directory. Bit 1 puts the true file length into the directory.
//                  Sizes above 4 MB are cut to 22 bits unless the high nibble
//                  of f is Ah, so that slow inputs stay rare.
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
#include "fuzz/fuzz_support.h"
#include "container/release.h"
#include "platform/script/script.h"
#include "platform/sys/syscalls.h"

namespace {

using fuzz::Bytes;

// ---- Watching the file layer during the extraction --------------------------

struct Watch {
    bool on = false;
    long calls = 0;          // read, write, seek and truncate calls
    size_t largestRead = 0;  // largest count asked of one read
    std::string allowed;     // host folder where files may be opened for writing
    std::string release;     // the container, opened for reading and writing too
};

Watch watch;
sys::Table real;

ssize_t WatchedRead(int fd, void* buf, size_t n) {
    if (watch.on) {
        ++watch.calls;
        watch.largestRead = std::max(watch.largestRead, n);
    }
    return real.osRead(fd, buf, n);
}
ssize_t WatchedWrite(int fd, const void* buf, size_t n) {
    if (watch.on) ++watch.calls;
    return real.osWrite(fd, buf, n);
}
off_t WatchedLseek(int fd, off_t pos, int whence) {
    if (watch.on) ++watch.calls;
    return real.osLseek(fd, pos, whence);
}
int WatchedFtruncate(int fd, off_t size) {
    if (watch.on) ++watch.calls;
    return real.osFtruncate(fd, size);
}
int WatchedOpen(const char* path, int flags, mode_t mode) {
    if (watch.on && (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC))) {
        std::string p = path;
        bool inside = p.compare(0, watch.allowed.size() + 1, watch.allowed + "/") == 0 &&
                      p.find('/', watch.allowed.size() + 1) == std::string::npos;
        FUZZ_CHECK(inside || p == watch.release, "opened for writing outside the install directory: %s", path);
    }
    return real.osOpen(path, flags, mode);
}

void InstallWatch() {
    real = sys::table;
    sys::table.osRead = WatchedRead;
    sys::table.osWrite = WatchedWrite;
    sys::table.osLseek = WatchedLseek;
    sys::table.osFtruncate = WatchedFtruncate;
    sys::table.osOpen = WatchedOpen;
}

// ---- The file -------------------------------------------------------------

// The fixed image part of compact inputs: never zero, so that every key matters.
Bytes PatternImage() {
    Bytes image(static_cast<size_t>(tv::kImageSize));
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(1 + (i * 31 + i / 251) % 255);
    return image;
}

Bytes MakeFile(const uint8_t* data, size_t size) {
    if (size == 0 || (data[0] & 1) == 0) return Bytes(data + (size ? 1 : 0), data + size);
    uint8_t f = data[0];
    static const Bytes image = PatternImage();
    Bytes file = image;
    file.resize(static_cast<size_t>(tv::kHeadSize), 0);
    size_t dir = std::min<size_t>(size - 1, static_cast<size_t>(tv::kDirectorySize));
    memcpy(file.data() + tv::kDirectoryOffset, data + 1, dir);
    file.insert(file.end(), data + 1 + dir, data + size);
    if ((f & 0xF0) != 0xA0) {
        for (int k = 1; k <= tv::kMemberCount; ++k) {
            uint8_t* field = file.data() + tv::SizeFieldPosition(k);
            int32_t v = tv::GetInt32(field);
            if (v > 0x3FFFFF) tv::PutInt32(field, v & 0x3FFFFF);
        }
    }
    if (f & 2) tv::PutInt32(file.data() + tv::kTotalLengthOffset, static_cast<int32_t>(file.size()));
    tv::ScrambleDirectory(file.data());
    return file;
}

time_t ReleaseTime() {
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = 92;
    t.tm_mon = 2;
    t.tm_mday = 21;
    t.tm_hour = 1;
    t.tm_min = 1;
    t.tm_isdst = -1;
    return mktime(&t);
}

std::string FirstLine(const std::string& s) { return s.substr(0, s.find_first_of("\r\n")); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::CwdGuard cwd;
    if (!real.osRead) {
        sys::ResetSyscalls();
        InstallWatch();
    }
    const std::string& drive = fuzz::Drive();
    fuzz::ClearDrive();
    const std::string download = drive + "/DOWNLOAD";
    const std::string inst = drive + "/INST";
    const std::string program = download + "/TL-1062V.EXE";
    mkdir(download.c_str(), 0777);
    Bytes file = MakeFile(data, size);
    fuzz::WriteHostFile(program, file.data(), file.size());
    fuzz::StartDos(download, program);
    // The file layer puts the real calls back at start-up: watch them again.
    InstallWatch();
    watch.on = false;
    watch.release = program;

    // ---- OpenRelease ----
    int code = script::Run([] { tv::OpenRelease(); });
    std::string said = FirstLine(script::PlainOutput());
    Bytes plain = file;
    bool longEnough = file.size() >= static_cast<size_t>(tv::kHeadSize);
    if (longEnough) tv::UnscrambleDirectory(plain.data());
    if (!longEnough) {
        FUZZ_CHECK(code == 200 && said == "Release file empty", "a file of %zu bytes: exit %d, \"%s\"", file.size(),
                   code, said.c_str());
        return 0;
    }
    int64_t total = tv::TotalLength(plain.data());
    if (total != static_cast<int64_t>(file.size())) {
        FUZZ_CHECK(code == 200 && said == "Release file invalid", "length %lld in a file of %zu bytes: exit %d, \"%s\"",
                   static_cast<long long>(total), file.size(), code, said.c_str());
        return 0;
    }
    FUZZ_CHECK(code == -1 && said.empty(), "a valid container: exit %d, \"%s\"", code, said.c_str());
    FUZZ_CHECK(memcmp(tv::headBuffer, plain.data(), static_cast<size_t>(tv::kHeadSize)) == 0,
               "headBuffer is not the plain head");

    // ---- The extraction, as the install sequence runs it ----
    FUZZ_CHECK(dos::MakeDirectory(tv::MakeText("C:\\INST")) == 0, "cannot make C:\\INST");
    FUZZ_CHECK(dos::ChangeDirectory(tv::MakeText("C:\\INST")) == 0, "cannot enter C:\\INST");
    tv::containerSize = tv::ProgramFileSize();
    FUZZ_CHECK(tv::containerSize == static_cast<int32_t>(file.size()), "ProgramFileSize %d, the file has %zu",
               tv::containerSize, file.size());
    const int32_t startRemaining = fuzz::WrapAdd(tv::containerSize, -static_cast<int64_t>(tv::MemberOffset(plain.data(), 1)));
    tv::remainingBytes = startRemaining;
    tv::ResetExtraction();
    watch.allowed = inst;

    const int64_t fileSize = static_cast<int64_t>(file.size());
    const time_t stamp = ReleaseTime();
    int64_t written = 0;
    int firstFailed = 0;
    // Whether member k lies whole in the file; a member of 0 bytes asks for
    // nothing, wherever its offset points.
    auto lies = [&plain, fileSize](int k) {
        int32_t memberSize = tv::MemberSize(plain.data(), k), offset = tv::MemberOffset(plain.data(), k);
        return memberSize >= 0 && offset >= 0 &&
               (memberSize == 0 || static_cast<int64_t>(offset) + memberSize <= fileSize);
    };
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        int32_t memberSize = tv::MemberSize(plain.data(), k);
        int32_t offset = tv::MemberOffset(plain.data(), k);
        watch.on = true;
        watch.calls = 0;
        watch.largestRead = 0;
        tv::ExtractMember(k);
        watch.on = false;

        FUZZ_CHECK(watch.largestRead <= tv::kChunkSize, "member %d: a read of %zu bytes", k, watch.largestRead);
        // The chunks that hold bytes of the file, and one that finds its end.
        int64_t inFile = memberSize <= 0 || offset < 0 || offset >= fileSize
                             ? 0
                             : std::min<int64_t>(memberSize, fileSize - offset);
        int64_t passes = inFile / tv::kChunkSize + 1;
        FUZZ_CHECK(watch.calls <= 6 * passes + 16, "member %d of %d bytes, %lld in the file: %ld file calls", k,
                   memberSize, static_cast<long long>(inFile), watch.calls);

        // What lies in the file of the member's bytes, unscrambled.
        Bytes want;
        bool whole = lies(k);
        if (memberSize > 0 && offset >= 0 && offset < fileSize) {
            int64_t end = std::min<int64_t>(fileSize, static_cast<int64_t>(offset) + memberSize);
            uint8_t key = tv::MemberKey(plain.data(), k);
            for (int64_t i = offset; i < end; ++i) want.push_back(static_cast<uint8_t>(file[static_cast<size_t>(i)] ^ key));
        }
        std::string out = inst + "/" + tv::kBuiltInNames[k - 1];
        Bytes got;
        bool made = fuzz::ReadHostFile(out, got);
        if (whole) {
            FUZZ_CHECK(made, "member %d: %s was not created", k, out.c_str());
            FUZZ_CHECK(got == want, "member %d (size %d, offset %d): %zu bytes written, %zu expected", k,
                       memberSize, offset, got.size(), want.size());
            struct stat st;
            FUZZ_CHECK(stat(out.c_str(), &st) == 0 && st.st_mtime == stamp,
                       "member %d: not stamped with the release date", k);
        } else {
            FUZZ_CHECK(!made, "member %d (size %d, offset %d): %zu bytes of it took its name", k, memberSize,
                       offset, got.size());
        }
        written += static_cast<int64_t>(want.size());  // what was read is written, whole or not
        if (!whole && firstFailed == 0) firstFailed = k;
        FUZZ_CHECK(tv::ExtractionSucceeded() == (firstFailed == 0), "member %d: success %d, expected %d", k,
                   tv::ExtractionSucceeded(), firstFailed == 0);
        std::string failedName(reinterpret_cast<const char*>(tv::FailedMemberName().ch), tv::FailedMemberName().len);
        FUZZ_CHECK(failedName == (firstFailed ? tv::kBuiltInNames[firstFailed - 1] : ""), "member %d: failed name %s", k,
                   failedName.c_str());
        // Every member is written where it can be: only the file can fall short.
        FUZZ_CHECK(tv::ReleaseFileDamaged() == (firstFailed != 0), "member %d: release damaged %d, expected %d", k,
                   tv::ReleaseFileDamaged(), firstFailed != 0);
    }
    FUZZ_CHECK(tv::remainingBytes == fuzz::WrapAdd(startRemaining, -written),
               "remainingBytes %d after %lld bytes written from %d", tv::remainingBytes,
               static_cast<long long>(written), startRemaining);

    // Nothing else on the drive: the container untouched, the install folder
    // holding the built-in names of the members copied whole, nothing else.
    std::vector<std::string> top = fuzz::ListDir(drive);
    std::sort(top.begin(), top.end());
    FUZZ_CHECK(top == (std::vector<std::string>{"DOWNLOAD/", "INST/"}), "the drive holds %zu entries", top.size());
    std::vector<std::string> names = fuzz::ListDir(download);
    FUZZ_CHECK(names.size() == 1 && names[0] == "TL-1062V.EXE", "the download folder holds %zu entries", names.size());
    Bytes after;
    FUZZ_CHECK(fuzz::ReadHostFile(program, after) && after == file, "the container changed");
    names = fuzz::ListDir(inst);
    size_t wholeMembers = 0;
    for (int k = 1; k <= tv::kMemberCount; ++k) wholeMembers += lies(k);
    FUZZ_CHECK(names.size() == wholeMembers, "the install folder holds %zu entries, %zu members are whole",
               names.size(), wholeMembers);
    dos::ResetFiles();
    return 0;
}
