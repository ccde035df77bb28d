// The release container in-process: the layout routines, OpenRelease and its
// four outcomes, the disk-space arithmetic, the reclaimable sum and member
// extraction, on a temporary drive C: with the real file layer.
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "container/container.h"
#include "container/format.h"
#include "container/release.h"
#include "platform/dos/dos.h"
#include "platform/script/script.h"
#include "platform/sys/syscalls.h"
#include "screen/screen.h"
#include "support/faults.h"
#include "support/fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tvtest::ReadHostBytes;
using tvtest::S;
using tvtest::WriteHost;

// ---- Building containers for the tests --------------------------------------

// A program image of n bytes whose bytes are never zero, so that every key
// changes the member bytes.
Bytes TestImage(size_t n) {
    Bytes image(n);
    for (size_t i = 0; i < n; ++i) image[i] = static_cast<uint8_t>(1 + (i * 31 + i / 251) % 255);
    return image;
}

// Member k of the tests: size bytes of a pattern that differs per member.
Bytes TestMember(int k, size_t size) {
    Bytes m(size);
    for (size_t i = 0; i < size; ++i) m[i] = static_cast<uint8_t>(k * 17 + i * 13 + i / 509);
    return m;
}

// The head in plain form (directory not yet scrambled) for members of the given
// sizes, back to back from 46,298; filler after the image.
Bytes PlainHead(const std::vector<Bytes>& members, size_t imageSize = 40000) {
    Bytes head(static_cast<size_t>(tv::kHeadSize), 0);
    Bytes image = TestImage(imageSize);
    std::copy(image.begin(), image.end(), head.begin());
    for (int32_t p = static_cast<int32_t>(imageSize); p < tv::kImageSize; ++p)
        head[static_cast<size_t>(p)] = tv::FillerByte(p);
    int32_t offset = tv::kHeadSize;
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        tv::PutMemberName(head.data(), k, tv::kBuiltInNames[k - 1]);
        int32_t size = static_cast<int32_t>(members[static_cast<size_t>(k - 1)].size());
        tv::PutInt32(head.data() + tv::SizeFieldPosition(k), size);
        tv::PutInt32(head.data() + tv::OffsetFieldPosition(k), offset);
        offset += size;
    }
    tv::PutInt32(head.data() + tv::kTotalLengthOffset, offset);
    return head;
}

// The container file: the head scrambled, then each member XORed with its key.
// The directory is taken as it stands, so a test may damage it first.
Bytes Assemble(const Bytes& plainHead, const std::vector<Bytes>& members) {
    Bytes file = plainHead;
    tv::ScrambleDirectory(file.data());
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        uint8_t key = tv::MemberKey(plainHead.data(), k);
        for (uint8_t b : members[static_cast<size_t>(k - 1)]) file.push_back(static_cast<uint8_t>(b ^ key));
    }
    return file;
}

std::vector<Bytes> MembersOfSizes(const std::vector<size_t>& sizes) {
    std::vector<Bytes> members;
    for (int k = 1; k <= tv::kMemberCount; ++k) members.push_back(TestMember(k, sizes[static_cast<size_t>(k - 1)]));
    return members;
}

// Small members, with the chunk edges among them.
const std::vector<size_t> kSizes = {1000, 0, 16384, 16385, 5, 40000, 1, 2, 3, 4, 16383, 32768, 7, 100};

// ============================================================================
// Layout
// ============================================================================

TEST(ContainerFormat, FieldsSitAtTheirFixedOffsets) {
    EXPECT_EQ(tv::kImageSize, 46000);
    EXPECT_EQ(tv::kHeadSize, 46298);
    EXPECT_EQ(tv::NameFieldPosition(1), 46004);
    EXPECT_EQ(tv::NameFieldPosition(14), 46004 + 13 * 13);
    EXPECT_EQ(tv::SizeFieldPosition(1), 46186);
    EXPECT_EQ(tv::SizeFieldPosition(14), 46186 + 13 * 4);
    EXPECT_EQ(tv::OffsetFieldPosition(1), 46242);
    EXPECT_EQ(tv::OffsetFieldPosition(14), 46242 + 13 * 4);
    EXPECT_GE(tv::kDirectoryDistance, 298);
    EXPECT_LE(tv::kDirectoryDistance, 46000);
}

TEST(ContainerFormat, Int32IsLittleEndianAndSigned) {
    struct Case {
        int32_t value;
        uint8_t bytes[4];
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0}},
        {46298, {0xDA, 0xB4, 0x00, 0x00}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
        {0x12345678, {0x78, 0x56, 0x34, 0x12}},
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {};
        tv::PutInt32(out, c.value);
        EXPECT_EQ(0, memcmp(out, c.bytes, 4)) << c.value;
        EXPECT_EQ(tv::GetInt32(c.bytes), c.value) << c.value;
    }
}

TEST(ContainerFormat, KeysAreDistinctPositionsInTheImage) {
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        EXPECT_GT(tv::MemberKeyPosition(k), 1000) << k;
        EXPECT_LT(tv::MemberKeyPosition(k), tv::kImageSize) << k;
        for (int j = 1; j < k; ++j) EXPECT_NE(tv::MemberKeyPosition(j), tv::MemberKeyPosition(k)) << j << " " << k;
    }
}

TEST(ContainerFormat, ScramblingXorsEachDirectoryByteWithTheByteAtDistance) {
    Bytes head = PlainHead(MembersOfSizes(kSizes));
    Bytes scrambled = head;
    tv::ScrambleDirectory(scrambled.data());
    for (int32_t p = 0; p < tv::kHeadSize; ++p) {
        uint8_t want = p < tv::kDirectoryOffset
                           ? head[static_cast<size_t>(p)]
                           : static_cast<uint8_t>(head[static_cast<size_t>(p)] ^
                                                  head[static_cast<size_t>(p - tv::kDirectoryDistance)]);
        ASSERT_EQ(scrambled[static_cast<size_t>(p)], want) << "offset " << p;
    }
    tv::UnscrambleDirectory(scrambled.data());
    EXPECT_EQ(scrambled, head);
}

TEST(ContainerFormat, DirectoryFieldsDecode) {
    Bytes head = PlainHead(MembersOfSizes(kSizes));
    int32_t offset = 46298;
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        EXPECT_EQ(tv::MemberSize(head.data(), k), static_cast<int32_t>(kSizes[static_cast<size_t>(k - 1)])) << k;
        EXPECT_EQ(tv::MemberOffset(head.data(), k), offset) << k;
        offset += static_cast<int32_t>(kSizes[static_cast<size_t>(k - 1)]);
        int length = 0;
        const uint8_t* name = tv::MemberName(head.data(), k, &length);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), static_cast<size_t>(length)),
                  tv::kBuiltInNames[k - 1]);
        EXPECT_EQ(tv::MemberKey(head.data(), k), head[static_cast<size_t>(tv::MemberKeyPosition(k))]);
    }
    EXPECT_EQ(tv::TotalLength(head.data()), offset);
    // A name field of 12 characters fills it; a longer name is cut; zeros follow.
    tv::PutMemberName(head.data(), 2, "ABCDEFGHIJKLMNOP");
    const uint8_t* field = head.data() + tv::NameFieldPosition(2);
    EXPECT_EQ(field[0], 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field + 1), 12), "ABCDEFGHIJKL");
    tv::PutMemberName(head.data(), 2, "AB");
    EXPECT_EQ(field[0], 2);
    for (int i = 3; i < 13; ++i) EXPECT_EQ(field[i], 0) << i;
    EXPECT_EQ(tv::MemberSize(head.data(), 1), 1000) << "the neighbour field is untouched";
}

// ============================================================================
// The disk-space arithmetic
// ============================================================================

TEST(DiskSpace, ShortfallAtTheBoundaries) {
    struct Case {
        int32_t size, freeBytes, reclaimable;
        bool fails;
        int64_t kilobytes;
    };
    const Case cases[] = {
        {1000, 1000 + 65536, 0, false, 0},           // equality passes
        {1000, 1000 + 65535, 0, true, 0},            // one byte short: same kilobyte, 0
        {1000, 500, 500 + 65536, false, 0},          // reclaimable counts as free
        {0, 0, 0, true, 64},                         // the margin alone
        {6144, 65536 + 1024 + 1023, 0, true, 5},     // 70 - 65: each division truncates on its own
        {1700000, INT32_MAX, 0, false, 0},
        {1700000, INT32_MAX, 1000000, false, 0},     // the sum passes 2 GB without wrapping
        {1700000, INT32_MAX, INT32_MAX, false, 0},
        {INT32_MAX, INT32_MAX, 0, true, 64},         // size + margin passes 2 GB too
        {INT32_MAX, INT32_MAX, 65536, false, 0},
        {1000, -1, 0, true, 64},                     // invalid drive: -1 div 1024 truncates to 0
        {2000000, 1000000, 0, true, 1041},           // 2,065,536 div 1024 = 2017; 1,000,000 div 1024 = 976
    };
    for (const Case& c : cases) {
        int64_t kb = -12345;
        bool fails = tv::SpaceShortfall(c.size, c.freeBytes, c.reclaimable, &kb);
        EXPECT_EQ(fails, c.fails) << "size " << c.size << " free " << c.freeBytes << " reclaimable " << c.reclaimable;
        if (c.fails) {
            EXPECT_EQ(kb, c.kilobytes) << "size " << c.size << " free " << c.freeBytes << " reclaimable "
                                       << c.reclaimable;
        }
    }
}

// ============================================================================
// On a drive: reclaimable sum, OpenRelease, extraction
// ============================================================================

class ContainerTest : public DriveTest {
  protected:
    // Writes the container to C:\DOWNLOAD\TL-1062V.EXE, makes it the running
    // program and starts DOS in C:\DOWNLOAD.
    void Install(const Bytes& file, const std::string& name = "TL-1062V.EXE") {
        dir = drive.MakeDir("DOWNLOAD");
        program = dir + "/" + name;
        WriteHost(program, file);
        drive.Start("DOWNLOAD", program);
        tv::ResetExtraction();
    }
    // OpenRelease through script::Run: -1 when it returned, else the exit code.
    static int Open() { return script::Run([] { tv::OpenRelease(); }); }

    std::string dir;      // host path of C:\DOWNLOAD
    std::string program;  // host path of the installer's own file
};

TEST_F(ContainerTest, OpenReleaseOutcomes) {
    std::vector<Bytes> members = MembersOfSizes(kSizes);
    Bytes good = Assemble(PlainHead(members), members);
    struct Case {
        const char* what;
        Bytes file;
        const char* name;
        bool readOnly;
        int exitCode;
        const char* output;
    };
    Bytes appended = good;
    appended.push_back(0);
    Bytes cut(good.begin(), good.end() - 1);
    Bytes headOnly(good.begin(), good.begin() + tv::kHeadSize);  // a container without members
    Bytes bare = TestImage(46000);
    Bytes shortHead(good.begin(), good.begin() + tv::kHeadSize - 1);
    const Case cases[] = {
        {"valid", good, "TL-1062V.EXE", false, -1, ""},
        {"read-only", good, "TL-1062V.EXE", true, 200, "Unable to open release file"},
        {"bare image", bare, "TL-1062V.EXE", false, 200, "Release file empty"},
        {"one byte short of the head", shortHead, "TL-1062V.EXE", false, 200, "Release file empty"},
        {"empty file", Bytes(), "TL-1062V.EXE", false, 200, "Release file empty"},
        {"byte appended", appended, "TL-1062V.EXE", false, 200, "Release file invalid"},
        {"tail cut", cut, "TL-1062V.EXE", false, 200, "Release file invalid"},
        {"members cut off", headOnly, "TL-1062V.EXE", false, 200, "Release file invalid"},
        {"hidden", good, ".TL-1062V.EXE", false, 200, "Release file invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install(c.file, c.name);
        if (c.readOnly) chmod(program.c_str(), 0444);
        EXPECT_EQ(Open(), c.exitCode);
        std::string out = script::PlainOutput();
        if (c.output[0] == 0) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(out.substr(0, out.find_first_of("\r\n")), c.output);
            EXPECT_EQ(out.find(c.output), out.rfind(c.output)) << "written once";
        }
        EXPECT_FALSE(script::FullScreen()) << "the screen is not cleared";
        unlink(program.c_str());
    }
}

TEST_F(ContainerTest, OpenReleaseLeavesThePlainDirectoryAndTheSum) {
    std::vector<Bytes> members = MembersOfSizes(kSizes);
    Bytes plain = PlainHead(members);
    Bytes file = Assemble(plain, members);
    Install(file);
    WriteHost(dir + "/TL.EXE", Bytes(1234, 'x'));
    WriteHost(dir + "/TL05.131", Bytes(66, 'y'));
    ASSERT_EQ(Open(), -1) << script::PlainOutput();
    EXPECT_EQ(0, memcmp(tv::headBuffer, plain.data(), plain.size())) << "head read and unscrambled";
    EXPECT_EQ(tv::reclaimableBytes, 1234 + 66);
    EXPECT_GE(tv::releaseHandle, 0);
    EXPECT_EQ(tv::ProgramFileSize(), static_cast<int32_t>(file.size()));
}

// The container closes the handle it opened: afterwards the handle reads
// nothing and releaseHandle says that none is open.
TEST_F(ContainerTest, CloseReleaseClosesWhatOpenReleaseOpened) {
    std::vector<Bytes> members = MembersOfSizes(kSizes);
    Install(Assemble(PlainHead(members), members));
    ASSERT_EQ(Open(), -1) << script::PlainOutput();
    dos::Handle opened = tv::releaseHandle;
    ASSERT_GE(opened, 0);
    tv::CloseRelease();
    EXPECT_EQ(tv::releaseHandle, -1);
    uint8_t byte;
    dos::SeekHandle(opened, 0);
    dos::ReadHandle(opened, 1, &byte);
    EXPECT_TRUE(dos::LastCallFailed());
}

TEST_F(ContainerTest, ProgramFileSizeOfAMissingOrHiddenFile) {
    Install(Bytes(10, 1), ".HIDDEN.EXE");
    EXPECT_EQ(tv::ProgramFileSize(), -1);
    script::SetProgram((dir + "/NONE.EXE").c_str());
    EXPECT_EQ(tv::ProgramFileSize(), -1);
}

TEST_F(ContainerTest, ReclaimableSumTakesTheThirteenNamesThatASearchFinds) {
    Install(Bytes(10, 1), "SOMEWHERE.EXE");
    struct File {
        const char* hostName;
        size_t size;
        bool counted;
    };
    const File files[] = {
        {"TL.EXE", 100, true},
        {"TLMAILER.EXE", 200, true},
        {"tlmailer.ovr", 300, true},           // names match without regard to case
        {"TLEDIT.EXE", 400, true},
        {"TLEDIT.OVR", 500, true},
        {"TL01\xC2\xA0.131", 1000, true},      // byte FFh of an earlier release: U+00A0
        {"TL03\xC2\xA0.131", 2000, true},
        {"TL05.131", 4000, true},
        {"TL03.131", 8000, true},
        {"TLUTIL.EXE", 16000, false},          // a member, but not one of the thirteen
        {"TLHELP.TXT", 32000, false},
        {".TL04.131", 64000, false},           // hidden: another name altogether
        {"TL01.1310", 128000, false},
    };
    size_t want = 0;
    for (const File& f : files) {
        WriteHost(dir + "/" + f.hostName, Bytes(f.size, 'z'));
        if (f.counted) want += f.size;
    }
    mkdir((dir + "/TL04.131").c_str(), 0777);  // a directory is not found
    tv::reclaimableBytes = 77;
    tv::SumReclaimable();
    EXPECT_EQ(tv::reclaimableBytes, static_cast<int32_t>(want));
    tv::AddReclaimable(tv::MakeText("TL.EXE"));
    EXPECT_EQ(tv::reclaimableBytes, static_cast<int32_t>(want + 100)) << "AddReclaimable adds";
    tv::AddReclaimable(tv::MakeText("TLEDIT.BAK"));
    EXPECT_EQ(tv::reclaimableBytes, static_cast<int32_t>(want + 100)) << "a missing file adds nothing";
}

// Every one of the thirteen names, as the host spells it (byte FFh as U+00A0),
// with a size of its own power of two: the sum of all shows which were counted,
// and each name alone must count exactly once (twice would be a name listed
// twice, and 2^k twice can pass for 2^(k+1) in the sum of all).
TEST_F(ContainerTest, ReclaimableSumCountsEachOfTheThirteenNamesOnce) {
    Install(Bytes(10, 1), "SOMEWHERE.EXE");
    const char* const hostNames[13] = {
        "TL.EXE",          "TLMAILER.EXE",    "TLMAILER.OVR",    "TLEDIT.EXE",      "TLEDIT.OVR",
        "TL01\xC2\xA0.131", "TL03\xC2\xA0.131", "TL04\xC2\xA0.131", "TL05\xC2\xA0.131",
        "TL01.131",        "TL03.131",        "TL04.131",        "TL05.131",
    };
    auto sizeOf = [](int i) { return static_cast<size_t>(1) << i; };
    auto counted = [&](int32_t sum) {
        std::string names;
        for (int i = 0; i < 13; ++i)
            if (static_cast<uint32_t>(sum) & (1u << i)) names += std::string(" ") + hostNames[i];
        return names;
    };
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(hostNames[i]);
        WriteHost(dir + "/" + hostNames[i], Bytes(sizeOf(i), 'z'));
        tv::reclaimableBytes = -5;
        tv::SumReclaimable();
        EXPECT_EQ(tv::reclaimableBytes, static_cast<int32_t>(sizeOf(i))) << "alone";
        unlink((dir + "/" + hostNames[i]).c_str());
    }
    for (int i = 0; i < 13; ++i) WriteHost(dir + "/" + hostNames[i], Bytes(sizeOf(i), 'z'));
    tv::reclaimableBytes = -5;
    tv::SumReclaimable();
    EXPECT_EQ(tv::reclaimableBytes, (1 << 13) - 1) << "names whose bit is set:" << counted(tv::reclaimableBytes);
}

// ---- Extraction ------------------------------------------------------------

// A valid container opened as the installer opens it, then C:\INST made the
// current directory, as it is when the members are copied.
class ExtractTest : public ContainerTest {
  protected:
    void Prepare(const Bytes& plainHead, const std::vector<Bytes>& memberData) {
        members = memberData;
        file = Assemble(plainHead, members);
        Install(file);
        ASSERT_EQ(Open(), -1) << script::PlainOutput();
        inst = drive.Path("INST");
        ASSERT_EQ(dos::MakeDirectory(tv::MakeText("C:\\INST")), 0);
        ASSERT_EQ(dos::ChangeDirectory(tv::MakeText("C:\\INST")), 0);
        tv::containerSize = tv::ProgramFileSize();
        ASSERT_EQ(tv::containerSize, static_cast<int32_t>(file.size()));
        tv::remainingBytes = tv::containerSize - tv::MemberOffset(tv::headBuffer, 1);
    }
    void Prepare(const std::vector<size_t>& sizes = kSizes) {
        std::vector<Bytes> m = MembersOfSizes(sizes);
        Prepare(PlainHead(m), m);
    }
    void ExtractAll() {
        for (int k = 1; k <= tv::kMemberCount; ++k) tv::ExtractMember(k);
    }
    std::string Installed(int k) const { return inst + "/" + tv::kBuiltInNames[k - 1]; }
    // Number of leading gauge cells in the gauge colour; the rest must not be.
    static int GaugeCells() {
        int n = 0;
        while (n < 57 && script::AttrAt(15, 12 + n) == tv::MapColour(tv::kEditing)) ++n;
        for (int i = n; i < 57; ++i)
            EXPECT_NE(script::AttrAt(15, 12 + i), tv::MapColour(tv::kEditing)) << "gauge cell " << i;
        return n;
    }
    static int Cells(int64_t done, int64_t total) { return static_cast<int>(done * 57 / total); }

    std::vector<Bytes> members;
    Bytes file;
    std::string inst;  // host path of C:\INST
};

TEST_F(ExtractTest, EveryMemberArrivesWholeUnderItsBuiltInNameAndDated) {
    std::vector<Bytes> m = MembersOfSizes(kSizes);
    Bytes head = PlainHead(m);
    // The name fields are not what the installer goes by.
    tv::PutMemberName(head.data(), 1, "EVIL.BAT");
    tv::PutMemberName(head.data(), 7, "");
    tv::PutMemberName(head.data(), 9, "..\\X");
    Prepare(head, m);
    // An existing file, longer than the member and with another date, is replaced.
    WriteHost(inst + "/TL01.131", Bytes(100000, 'q'));
    ExtractAll();
    const time_t stamp = tvtest::ReleaseTime();
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        SCOPED_TRACE(tv::kBuiltInNames[k - 1]);
        EXPECT_EQ(ReadHostBytes(Installed(k)), members[static_cast<size_t>(k - 1)]);
        struct stat st;
        ASSERT_EQ(stat(Installed(k).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, stamp);
    }
    EXPECT_FALSE(drive.Exists("INST/EVIL.BAT"));
    EXPECT_FALSE(drive.Exists("X"));
    EXPECT_TRUE(tv::ExtractionSucceeded());
    EXPECT_EQ(tv::FailedMemberName().len, 0);
    EXPECT_EQ(tv::remainingBytes, 0);
    EXPECT_EQ(GaugeCells(), 57);
    EXPECT_NE(tv::MemberKey(tv::headBuffer, 1), 0) << "the members really were scrambled";
}

TEST_F(ExtractTest, GaugeCountsTheHeadAsDoneAndFollowsEachMember) {
    Prepare();
    const int64_t total = static_cast<int64_t>(file.size());
    int64_t done = tv::kHeadSize;
    for (int k = 1; k <= 6; ++k) {
        tv::ExtractMember(k);
        done += static_cast<int64_t>(kSizes[static_cast<size_t>(k - 1)]);
        EXPECT_EQ(tv::remainingBytes, total - done) << "after member " << k;
        EXPECT_EQ(GaugeCells(), Cells(done, total)) << "after member " << k;
    }
}

TEST_F(ExtractTest, MembersThatCannotBeCreatedAreRecordedAndTheRestGoOn) {
    Prepare();
    mkdir((inst + "/TL03.131").c_str(), 0777);         // member 4: a directory in the way
    WriteHost(inst + "/TLNET.066", Bytes(3, 'r'), 0444);  // member 13: read-only
    ExtractAll();
    EXPECT_FALSE(tv::ExtractionSucceeded());
    EXPECT_EQ(S(tv::FailedMemberName()),
              "TL03.131") << "the first failure is kept";
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        if (k == 4 || k == 13) continue;
        EXPECT_EQ(ReadHostBytes(Installed(k)), members[static_cast<size_t>(k - 1)]) << tv::kBuiltInNames[k - 1];
    }
    EXPECT_EQ(ReadHostBytes(inst + "/TLNET.066"), Bytes(3, 'r')) << "the read-only file stays";
    // Only bytes really written count: an error code is never taken for a count.
    const int32_t unwritten = static_cast<int32_t>(kSizes[3] + kSizes[12]);
    EXPECT_EQ(tv::remainingBytes, unwritten);
    EXPECT_EQ(GaugeCells(), Cells(static_cast<int64_t>(file.size()) - unwritten, static_cast<int64_t>(file.size())));
}

TEST_F(ExtractTest, DamagedDirectoryEntriesGiveBoundedCopiesAndCountAsFailed) {
    struct Case {
        const char* what;
        int k;
        int32_t size;    // INT32_MIN: as built
        int32_t offset;  // INT32_MIN: as built
        size_t expectBytes;
    };
    const Case cases[] = {
        {"negative size", 3, -5, INT32_MIN, 0},
        {"most negative size", 3, INT32_MIN + 1, INT32_MIN, 0},
        {"negative offset", 5, 10, -1, 0},
        {"offset beyond the file", 6, 100, 0x7FFFFF00, 0},
        {"size beyond the file", 14, 101, INT32_MIN, 100},
        {"huge size", 14, INT32_MAX, INT32_MIN, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> m = MembersOfSizes(kSizes);
        Bytes head = PlainHead(m);
        if (c.size != INT32_MIN) tv::PutInt32(head.data() + tv::SizeFieldPosition(c.k), c.size);
        if (c.offset != INT32_MIN) tv::PutInt32(head.data() + tv::OffsetFieldPosition(c.k), c.offset);
        Prepare(head, m);
        ExtractAll();
        EXPECT_FALSE(tv::ExtractionSucceeded());
        tv::Text name = tv::FailedMemberName();
        EXPECT_EQ(S(name), tv::kBuiltInNames[c.k - 1]);
        // What was copied is never put under the member's name.
        EXPECT_FALSE(drive.Exists(std::string("INST/") + tv::kBuiltInNames[c.k - 1]));
        EXPECT_TRUE(tvtest::Temporaries(inst).empty());
        for (int k = 1; k <= tv::kMemberCount; ++k)
            if (k != c.k) {
                EXPECT_EQ(ReadHostBytes(Installed(k)), members[static_cast<size_t>(k - 1)]) << k;
            }
        EXPECT_EQ(tv::remainingBytes, static_cast<int32_t>(kSizes[static_cast<size_t>(c.k - 1)] - c.expectBytes));
        drive.Remove("INST");
    }
}

TEST_F(ExtractTest, AShortReadCountsAsFailed) {
    Prepare();
    // The container loses its last 40 bytes after it was validated.
    ASSERT_EQ(truncate(program.c_str(), static_cast<off_t>(file.size() - 40)), 0);
    ExtractAll();
    EXPECT_FALSE(tv::ExtractionSucceeded());
    tv::Text name = tv::FailedMemberName();
    EXPECT_EQ(S(name), "TLHELP.TXT");
    EXPECT_FALSE(drive.Exists("INST/TLHELP.TXT")) << "60 of 100 bytes are no member";
    EXPECT_EQ(tv::remainingBytes, 40);
    for (int k = 1; k < tv::kMemberCount; ++k) EXPECT_EQ(ReadHostBytes(Installed(k)), members[static_cast<size_t>(k - 1)]);
}

TEST_F(ExtractTest, ResetForgetsAFailure) {
    Prepare();
    mkdir((inst + "/TL.EXE").c_str(), 0777);
    tv::ExtractMember(1);
    EXPECT_FALSE(tv::ExtractionSucceeded());
    tv::ResetExtraction();
    EXPECT_TRUE(tv::ExtractionSucceeded());
    EXPECT_EQ(tv::FailedMemberName().len, 0);
    tv::ExtractMember(2);
    EXPECT_TRUE(tv::ExtractionSucceeded());
}

// The date goes on through the handle the member was written with, before
// the file takes its name: the member is never opened again, and a member that
// an interrupted copy would leave never shows under its name.
TEST_F(ExtractTest, TheDateIsSetBeforeTheMemberTakesItsName) {
    Prepare();
    WriteHost(inst + "/TL.EXE", Bytes(5, 'o'));
    faults::Guard counting;
    tv::ExtractMember(1);
    std::vector<std::string> steps;
    for (long n = 1; n <= faults::Calls(); ++n) {
        std::string call = faults::NameOfCall(n);
        if (call == "osOpen" || call == "osFutimens" || call == "osFsync" || call == "osRename") {
            if (steps.empty() || steps.back() != call) steps.push_back(call);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"osOpen", "osFutimens", "osFsync", "osRename"}))
        << faults::Trace(faults::Calls());
    EXPECT_EQ(ReadHostBytes(Installed(1)), members[0]);
    struct stat st;
    ASSERT_EQ(stat(Installed(1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, tvtest::ReleaseTime());
    EXPECT_TRUE(tv::ExtractionSucceeded());
}

// ---- Host failures injected through the system call table ---------------

// What the fake calls do; set by each test, read by the fakes.
struct Faults {
    long writeBudget = -1;          // bytes that still fit on the disk; -1 no limit
    int failWriteCall = 0;          // this write call (1-based) fails with EIO; 0 none
    int failReadCall = 0;           // this read call (1-based) fails with EIO; 0 none
    size_t readMost = 0;            // a read moves at most this many bytes; 0 no limit
    int writes = 0, reads = 0;      // calls so far
    std::vector<size_t> writeAsks;  // the count of every write call
    unsigned long freeBytes = 0;    // what statvfs reports, in bytes
};
Faults faults;

ssize_t FakeWrite(int fd, const void* buf, size_t n) {
    ++faults.writes;
    faults.writeAsks.push_back(n);
    if (faults.writes == faults.failWriteCall) {
        errno = EIO;
        return -1;
    }
    if (faults.writeBudget >= 0) {
        if (faults.writeBudget == 0) {
            errno = ENOSPC;
            return -1;
        }
        if (n > static_cast<size_t>(faults.writeBudget)) n = static_cast<size_t>(faults.writeBudget);
        faults.writeBudget -= static_cast<long>(n);
    }
    return write(fd, buf, n);
}

ssize_t FakeRead(int fd, void* buf, size_t n) {
    ++faults.reads;
    if (faults.readMost && n > faults.readMost) n = faults.readMost;
    if (faults.reads == faults.failReadCall) {
        errno = EIO;
        return -1;
    }
    return read(fd, buf, n);
}

int FakeStatvfs(const char* path, struct statvfs* st) {
    int r = statvfs(path, st);
    st->f_frsize = 1;
    st->f_bsize = 1;
    st->f_bavail = faults.freeBytes;
    st->f_bfree = faults.freeBytes;
    return r;
}

class InjectedExtractTest : public ExtractTest {
  protected:
    // The fakes go in after the container is open and C:\INST is current.
    void Inject() {
        faults = Faults();
        sys::table.osWrite = FakeWrite;
        sys::table.osRead = FakeRead;
    }
    void TearDown() override {
        sys::ResetSyscalls();
        ExtractTest::TearDown();
    }
    std::string Failed() const { return S(tv::FailedMemberName()); }
    int32_t MemberBytes() const {
        int32_t sum = 0;
        for (size_t n : kSizes) sum += static_cast<int32_t>(n);
        return sum;
    }
};

// Each chunk read is written at once, so the writes show the chunks (the reads
// of the release file come 64 KB at a time from the host).
TEST_F(InjectedExtractTest, ChunksAreAtMost16384BytesAndTheLoopCountsTheSizesAsked) {
    struct Case {
        int k;
        std::vector<size_t> asks;  // the non-zero write requests
    };
    const Case cases[] = {
        {1, {1000}}, {2, {}}, {3, {16384}}, {4, {16384, 1}}, {6, {16384, 16384, 7232}}, {12, {16384, 16384}},
    };
    Prepare();
    for (const Case& c : cases) {
        Inject();
        tv::ExtractMember(c.k);
        std::vector<size_t> asked;
        for (size_t n : faults.writeAsks)
            if (n != 0) asked.push_back(n);
        EXPECT_EQ(asked, c.asks) << tv::kBuiltInNames[c.k - 1];
        EXPECT_EQ(ReadHostBytes(Installed(c.k)), members[static_cast<size_t>(c.k - 1)]) << tv::kBuiltInNames[c.k - 1];
    }
    EXPECT_TRUE(tv::ExtractionSucceeded());
}

TEST_F(InjectedExtractTest, AFullDiskIsAFailureAndOnlyWrittenBytesCount) {
    Prepare();
    Inject();
    const long fits = static_cast<long>(kSizes[0] + kSizes[1] + kSizes[2]) + 100;  // 100 bytes of member 4
    faults.writeBudget = fits;
    ExtractAll();
    EXPECT_FALSE(tv::ExtractionSucceeded());
    EXPECT_EQ(Failed(), "TL03.131");
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(ReadHostBytes(Installed(k)), members[static_cast<size_t>(k - 1)]);
    // 100 bytes of member 4 and nothing of the rest: none takes its name.
    for (int k = 4; k <= tv::kMemberCount; ++k) {
        EXPECT_FALSE(drive.Exists(std::string("INST/") + tv::kBuiltInNames[k - 1])) << k;
        EXPECT_TRUE(ReadHostBytes(Installed(k)).empty()) << k;
    }
    EXPECT_TRUE(tvtest::Temporaries(inst).empty());
    EXPECT_EQ(tv::remainingBytes, MemberBytes() - static_cast<int32_t>(fits));
}

TEST_F(InjectedExtractTest, AWriteErrorCodeIsNotTakenForACount) {
    Prepare();
    tv::ExtractMember(1);
    tv::ExtractMember(2);
    Inject();
    faults.failWriteCall = 1;  // the one write of member 3 (TL01.131, 16,384 bytes)
    for (int k = 3; k <= tv::kMemberCount; ++k) tv::ExtractMember(k);
    EXPECT_FALSE(tv::ExtractionSucceeded());
    EXPECT_EQ(Failed(), "TL01.131");
    EXPECT_TRUE(ReadHostBytes(Installed(3)).empty());
    EXPECT_FALSE(drive.Exists("INST/TL01.131"));
    EXPECT_EQ(tv::remainingBytes, static_cast<int32_t>(kSizes[2]));
    for (int k = 4; k <= tv::kMemberCount; ++k)
        EXPECT_EQ(ReadHostBytes(Installed(k)), members[static_cast<size_t>(k - 1)]) << k;
}

TEST_F(InjectedExtractTest, AReadErrorCodeIsNotTakenForACount) {
    Prepare();
    tv::ExtractMember(1);
    tv::ExtractMember(2);
    dos::SeekHandle(tv::releaseHandle, 0);  // what was read ahead goes: the next read is the host's
    Inject();
    faults.failReadCall = 1;  // the one read of member 3 (TL01.131, 16,384 bytes)
    tv::ExtractMember(3);
    tv::ExtractMember(4);
    EXPECT_FALSE(tv::ExtractionSucceeded());
    EXPECT_EQ(Failed(), "TL01.131");
    Bytes got = ReadHostBytes(Installed(3));
    EXPECT_TRUE(got.empty()) << got.size() << " bytes written from a failed read";
    EXPECT_FALSE(drive.Exists("INST/TL01.131"));
    EXPECT_EQ(ReadHostBytes(Installed(4)), members[3]);
    EXPECT_EQ(tv::remainingBytes, MemberBytes() - static_cast<int32_t>(kSizes[0] + kSizes[1] + kSizes[3]));
}

// A release file shorter than its directory says (sizes or offsets past its
// end), or one that cannot be read: the first read that comes back short ends
// that member's copy at once, with what was read written, and counts as damage
// to the release file rather than a failure to write. The members after it are
// copied as before.
TEST_F(InjectedExtractTest, AShortReleaseEndsTheMemberAtTheFirstShortRead) {
    struct Case {
        const char* what;
        int k;
        int32_t size;       // INT32_MIN: as built
        int32_t offset;     // INT32_MIN: as built
        int failReadCall;   // this read call fails with EIO; 0 none
        size_t readMost;    // a read moves at most this many bytes; 0 no limit
        size_t wantBytes;   // the bytes copied of it (and counted) before it ended
        size_t wantReads;   // host read calls: a read at the end of the file is
                            // one for the bytes still there and one that finds none
    };
    // Member 14 is the last 100 bytes; member 12 (32,768 bytes) is followed by
    // 7 + 100 bytes of members 13 and 14. A read takes up to 64 KB from the
    // host: all that is left of the file after member 12 comes in one.
    const Case cases[] = {
        {"last member, size near 2 GiB", 14, INT32_MAX, INT32_MIN, 0, 0, 100, 2},
        {"last member, size past the end", 14, 16384 * 3, INT32_MIN, 0, 0, 100, 2},
        {"size past the end, several chunks before it", 12, INT32_MAX - 1, INT32_MIN, 0, 0, 32768 + 107, 2},
        {"offset far past the end", 6, INT32_MAX, 0x7FFFFF00, 0, 0, 0, 1},
        {"first read fails", 6, INT32_MIN, INT32_MIN, 1, 0, 0, 1},
        {"second read fails, the host moving a chunk a read", 6, INT32_MIN, INT32_MIN, 2, 16384, 16384, 2},
        {"negative size", 3, -5, INT32_MIN, 0, 0, 0, 0},
        {"negative offset", 5, 10, -1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> m = MembersOfSizes(kSizes);
        Bytes head = PlainHead(m);
        if (c.size != INT32_MIN) tv::PutInt32(head.data() + tv::SizeFieldPosition(c.k), c.size);
        if (c.offset != INT32_MIN) tv::PutInt32(head.data() + tv::OffsetFieldPosition(c.k), c.offset);
        drive.Remove("INST");
        tv::ResetExtraction();
        Prepare(head, m);
        const int32_t before = tv::remainingBytes;
        Inject();
        faults.failReadCall = c.failReadCall;
        faults.readMost = c.readMost;
        tv::ExtractMember(c.k);
        EXPECT_EQ(faults.reads, static_cast<int>(c.wantReads));
        EXPECT_FALSE(tv::ExtractionSucceeded());
        EXPECT_TRUE(tv::ReleaseFileDamaged());
        EXPECT_EQ(Failed(), tv::kBuiltInNames[c.k - 1]);
        // What could be read of it was written, but does not take its name.
        EXPECT_FALSE(drive.Exists(std::string("INST/") + tv::kBuiltInNames[c.k - 1]));
        EXPECT_TRUE(tvtest::Temporaries(inst).empty());
        EXPECT_EQ(tv::remainingBytes, before - static_cast<int32_t>(c.wantBytes));
        // The next member is copied whole, and it is not a failure of its own.
        if (c.k < tv::kMemberCount) {
            tv::ExtractMember(c.k + 1);
            EXPECT_EQ(ReadHostBytes(Installed(c.k + 1)), members[static_cast<size_t>(c.k)]);
            EXPECT_EQ(Failed(), tv::kBuiltInNames[c.k - 1]);
        }
    }
}

// Failures to create or write are no damage to the release file.
TEST_F(InjectedExtractTest, WriteFailuresAreNoDamageToTheRelease) {
    Prepare();
    mkdir((inst + "/TL.EXE").c_str(), 0777);  // member 1 cannot be created
    Inject();
    faults.writeBudget = 5000;               // the disk fills up in member 3
    ExtractAll();
    EXPECT_FALSE(tv::ExtractionSucceeded());
    EXPECT_FALSE(tv::ReleaseFileDamaged());
    EXPECT_EQ(Failed(), "TL.EXE");
    tv::ResetExtraction();
    EXPECT_FALSE(tv::ReleaseFileDamaged());
}

// ---- The disk-space test on a drive -----------------------------------------

class DiskSpaceTest : public ContainerTest {
  protected:
    void SetUp() override {
        ContainerTest::SetUp();
        Install(Bytes(10, 1), "SOMEWHERE.EXE");
        faults = Faults();
        sys::table.osStatvfs = FakeStatvfs;
    }
    void TearDown() override {
        sys::ResetSyscalls();
        ContainerTest::TearDown();
    }
};

TEST_F(DiskSpaceTest, MessageAndOutcomeAtTheEdges) {
    struct Case {
        int32_t size;
        unsigned long freeBytes;
        int32_t reclaimable;
        bool clearFirst;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {1000, 1000 + 65536, 0, false, -1, ""},
        {1000, 1000 + 65535, 0, false, 200, "Insufficient disk space, an additional 0k is required."},
        {1700000, 1000000, 0, false, 200, "Insufficient disk space, an additional 748k is required."},
        {1700000, 1000000, 800000, true, -1, ""},
        {1700000, 4000000000ul, 1000000, false, -1, ""},  // free clamps at 2 GB; no overflow with the sum
        {1700000, 1000000, 0, true, 200, "Insufficient disk space, an additional 748k is required."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.freeBytes) + " " + std::to_string(c.reclaimable));
        Install(Bytes(10, 1), "SOMEWHERE.EXE");
        sys::table.osStatvfs = FakeStatvfs;
        faults.freeBytes = c.freeBytes;
        tv::reclaimableBytes = c.reclaimable;
        static Case current;
        current = c;
        EXPECT_EQ(script::Run([] { tv::CheckDiskSpace(current.size, current.clearFirst); }), c.exitCode);
        if (c.exitCode == -1) {
            EXPECT_EQ(script::PlainOutput(), "");
            EXPECT_FALSE(script::FullScreen());
        } else if (!c.clearFirst) {
            std::string out = script::PlainOutput();
            EXPECT_EQ(out.substr(0, out.find_first_of("\r\n")), c.message);
            EXPECT_FALSE(script::FullScreen()) << "written at the cursor, nothing cleared";
        } else {
            EXPECT_TRUE(script::FullScreen()) << "cleared first";
            EXPECT_EQ(script::ScreenRow(0).substr(0, strlen(c.message)), c.message);
            EXPECT_EQ(script::ScreenRow(1), std::string(80, ' '));
        }
    }
}

}  // namespace
