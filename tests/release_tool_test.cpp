// The release tool from outside: a container built with tlrelease is listed,
// checked, extracted and installed by the installer's own extraction, byte for
// byte; bad inputs end with one clear line and the right exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/container.h"
#include "container/format.h"
#include "container/release.h"
#include "platform/dos/dos.h"
#include "platform/script/script.h"
#include "support/fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tvtest::ReadHost;
using tvtest::ReadHostBytes;
using tvtest::WriteHost;

const std::string kTool = std::string(TV_BUILD_DIR) + "/tools/release/tlrelease";
const std::string kSample = std::string(TV_BUILD_DIR) + "/tools/sample/tlsample";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the shell command line and collects its exit status, stdout and stderr.
Outcome Shell(const std::string& work, const std::string& command) {
    std::string out = work + "/.out", err = work + "/.err";
    int raw = std::system((command + " >" + out + " 2>" + err).c_str());
    Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadHost(out), ReadHost(err)};
    unlink(out.c_str());
    unlink(err.c_str());
    return o;
}

// A program image of n bytes, never zero.
Bytes Image(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(1 + (i * 29 + i / 97) % 255);
    return b;
}

size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

class ReleaseToolTest : public DriveTest {
  protected:
    void SetUp() override {
        DriveTest::SetUp();
        work = tvtest::MakeHostDir(drive.Beside("work"));
        members = work + "/members";
        ASSERT_EQ(Shell(work, kSample + " " + members).status, 0);
        // Member 1 stands in for the product here.
        WriteHost(members + "/TL.EXE", Image(5000));
        image = work + "/TL-1062V.bin";
        WriteHost(image, Image(31000));
    }
    Outcome Tool(const std::string& args) { return Shell(work, kTool + " " + args); }
    Outcome Build(const std::string& out) {
        return Tool("build --image " + image + " --members " + members + " -o " + out);
    }

    std::string work, members, image;
};

TEST_F(ReleaseToolTest, BuildListCheckExtractRoundTrip) {
    const std::string exe = work + "/TL-1062V.EXE";
    Outcome b = Build(exe);
    ASSERT_EQ(b.status, 0) << b.err;
    struct stat st;
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // The container as the layout says: the image, filler, a directory that
    // unscrambles to names, sizes and back-to-back offsets, the keyed members.
    Bytes file = ReadHostBytes(exe);
    Bytes img = Image(31000);
    ASSERT_GE(file.size(), static_cast<size_t>(tv::kHeadSize));
    EXPECT_TRUE(std::equal(img.begin(), img.end(), file.begin()));
    for (int32_t p = 31000; p < tv::kImageSize; ++p)
        ASSERT_EQ(file[static_cast<size_t>(p)], tv::FillerByte(p)) << p;
    Bytes head(file.begin(), file.begin() + tv::kHeadSize);
    tv::UnscrambleDirectory(head.data());
    EXPECT_EQ(tv::TotalLength(head.data()), static_cast<int32_t>(file.size()));
    int32_t offset = tv::kHeadSize;
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        SCOPED_TRACE(tv::kBuiltInNames[k - 1]);
        Bytes m = ReadHostBytes(members + "/" + tv::kBuiltInNames[k - 1]);
        EXPECT_EQ(tv::MemberOffset(head.data(), k), offset);
        ASSERT_EQ(tv::MemberSize(head.data(), k), static_cast<int32_t>(m.size()));
        uint8_t key = head[static_cast<size_t>(tv::MemberKeyPosition(k))];
        for (size_t i = 0; i < m.size(); ++i)
            ASSERT_EQ(file[static_cast<size_t>(offset) + i], static_cast<uint8_t>(m[i] ^ key)) << i;
        offset += static_cast<int32_t>(m.size());
    }

    Outcome list = Tool("list " + exe);
    EXPECT_EQ(list.status, 0) << list.err;
    for (const char* name : tv::kBuiltInNames) EXPECT_NE(list.out.find(name), std::string::npos) << name;
    EXPECT_NE(list.out.find("matches"), std::string::npos) << list.out;

    Outcome check = Tool("check " + exe);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("valid container"), std::string::npos);

    Outcome ex = Tool("extract " + exe + " -o " + work + "/out");
    ASSERT_EQ(ex.status, 0) << ex.err;
    for (const char* name : tv::kBuiltInNames)
        EXPECT_EQ(ReadHostBytes(work + "/out/" + name), ReadHostBytes(members + "/" + name)) << name;
}

TEST_F(ReleaseToolTest, TheInstallerExtractsWhatTheToolBuilt) {
    const std::string exe = drive.Path("TL-1062V.EXE");
    ASSERT_EQ(Build(exe).status, 0);
    script::SetProgram(exe.c_str());
    ASSERT_EQ(script::Run([] { tv::OpenRelease(); }), -1) << script::PlainOutput();
    ASSERT_EQ(dos::MakeDirectory(tv::MakeText("C:\\INST")), 0);
    ASSERT_EQ(dos::ChangeDirectory(tv::MakeText("C:\\INST")), 0);
    tv::ResetExtraction();
    tv::containerSize = tv::ProgramFileSize();
    tv::remainingBytes = tv::containerSize - tv::MemberOffset(tv::headBuffer, 1);
    for (int k = 1; k <= tv::kMemberCount; ++k) tv::ExtractMember(k);
    EXPECT_TRUE(tv::ExtractionSucceeded());
    EXPECT_EQ(tv::remainingBytes, 0);
    for (const char* name : tv::kBuiltInNames)
        EXPECT_EQ(ReadHostBytes(drive.Path("INST/") + name), ReadHostBytes(members + "/" + name)) << name;
}

TEST_F(ReleaseToolTest, MembersAreFoundWithoutRegardToCaseAndStrangersIgnored) {
    ASSERT_EQ(rename((members + "/TLNET.066").c_str(), (members + "/tlnet.066").c_str()), 0);
    WriteHost(members + "/EXTRA.TXT", Bytes(10, 'e'));
    const std::string exe = work + "/TL-1062V.EXE";
    ASSERT_EQ(Build(exe).status, 0);
    ASSERT_EQ(Tool("extract " + exe + " -o " + work + "/out").status, 0);
    EXPECT_EQ(ReadHostBytes(work + "/out/TLNET.066"), ReadHostBytes(members + "/tlnet.066"));
    struct stat st;
    EXPECT_NE(stat((work + "/out/EXTRA.TXT").c_str(), &st), 0);
}

TEST_F(ReleaseToolTest, BadInputsGiveOneClearLine) {
    const std::string exe = work + "/TL-1062V.EXE";
    ASSERT_EQ(Build(exe).status, 0);
    Bytes good = ReadHostBytes(exe);

    // Damaged containers for list, check and extract.
    Bytes appended = good;
    appended.push_back(1);
    WriteHost(work + "/appended.exe", appended);
    WriteHost(work + "/short.exe", Bytes(good.begin(), good.begin() + 46297));
    Bytes gap = good;
    {
        Bytes head(gap.begin(), gap.begin() + tv::kHeadSize);
        tv::UnscrambleDirectory(head.data());
        tv::PutInt32(head.data() + tv::OffsetFieldPosition(5), tv::MemberOffset(head.data(), 5) + 1);
        tv::PutInt32(head.data() + tv::SizeFieldPosition(9), 0x7FFFFFF0);
        tv::ScrambleDirectory(head.data());
        std::copy(head.begin(), head.end(), gap.begin());
    }
    WriteHost(work + "/gap.exe", gap);
    WriteHost(work + "/big.bin", Image(46001));
    WriteHost(work + "/exact.bin", Image(46000));
    mkdir((work + "/empty").c_str(), 0777);

    struct Case {
        std::string args;
        int status;
        std::string err;  // a part of the first line of stderr
        size_t lines = 1;  // of stderr, when status is 1: one per problem
    };
    const std::string img = " --image " + image, mem = " --members " + members;
    const Case cases[] = {
        {"", 2, "no subcommand"},
        {"pack x", 2, "unknown subcommand pack"},
        {"build" + mem + " -o " + work + "/o.exe", 2, "missing --image"},
        {"build" + img + mem, 2, "missing -o"},
        {"build --bogus 1" + img + mem + " -o x", 2, "unknown option --bogus"},
        {"list", 2, "expected 1 file operand, got 0"},
        {"list a b", 2, "expected 1 file operand, got 2"},
        {"build --image " + work + "/big.bin" + mem + " -o " + work + "/o.exe", 1, "1 bytes over the 46000-byte"},
        {"build --image " + work + "/nothing.bin" + mem + " -o " + work + "/o.exe", 1, "cannot open"},
        {"build" + img + " --members " + work + "/empty -o " + work + "/o.exe", 1, "missing members TL.EXE, TLUTIL.EXE"},
        {"build" + img + " --members " + work + "/none -o " + work + "/o.exe", 1, "cannot read directory"},
        {"build" + img + mem + " -o " + work + "/no/such/dir/o.exe", 1, "cannot create"},
        {"list " + work + "/short.exe", 1, "46297 bytes, shorter than the 46298-byte head"},
        {"list " + work, 1, "is a directory"},
        {"check " + work + "/appended.exe", 1, "differs from the file size"},
        // One shifted offset breaks two joins; one huge size, its end and the next join.
        {"check " + work + "/gap.exe", 1, "member 5 (TL04.131): offset", 4},
        {"extract " + work + "/gap.exe -o " + work + "/gapout", 1, "member 9 (USA-EAST.COS) lies outside the file"},
    };
    for (const Case& c : cases) {
        Outcome o = Tool(c.args);
        EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.err;
        std::string first = o.err.substr(0, o.err.find('\n'));
        EXPECT_NE(first.find(c.err), std::string::npos) << c.args << "\n" << o.err;
        if (c.status == 1) {
            EXPECT_EQ(Lines(o.err), c.lines) << c.args << "\n" << o.err;
        } else {
            EXPECT_NE(o.err.find("usage:"), std::string::npos) << c.args;
        }
    }
    // A failed extraction writes nothing; a failed build leaves the old output.
    struct stat st;
    EXPECT_NE(stat((work + "/gapout").c_str(), &st), 0);
    EXPECT_EQ(ReadHostBytes(exe), good);
    EXPECT_EQ(Tool("build --image " + work + "/big.bin" + mem + " -o " + exe).status, 1);
    EXPECT_EQ(ReadHostBytes(exe), good);
    // An image of exactly 46,000 bytes needs no filler and fits.
    EXPECT_EQ(Tool("build --image " + work + "/exact.bin" + mem + " -o " + work + "/exact.exe").status, 0);
    EXPECT_EQ(Tool("check " + work + "/exact.exe").status, 0);
}

TEST_F(ReleaseToolTest, TheSampleIsDeterministic) {
    const std::string again = work + "/again";
    ASSERT_EQ(Shell(work, kSample + " " + again).status, 0);
    for (int k = 2; k <= tv::kMemberCount; ++k) {
        Bytes a = ReadHostBytes(members + "/" + tv::kBuiltInNames[k - 1]);
        EXPECT_FALSE(a.empty()) << tv::kBuiltInNames[k - 1];
        EXPECT_EQ(a, ReadHostBytes(again + "/" + tv::kBuiltInNames[k - 1])) << tv::kBuiltInNames[k - 1];
    }
    // The stored archive among the members is a real ZIP: unzip tests it.
    Outcome z = Shell(work, "unzip -tq " + members + "/MCFILES.ZIP");
    EXPECT_EQ(z.status, 0) << z.out << z.err;
    Outcome u = Shell(work, "sh " + members + "/TLUTIL.EXE");
    EXPECT_EQ(u.status, 0);
    EXPECT_NE(u.out.find("TLUTIL 1.06"), std::string::npos) << u.out;
}

TEST_F(ReleaseToolTest, ZipOfTheContainerVerifiesAndADamagedOneFails) {
    const std::string exe = work + "/TL-1062V.EXE", zip = work + "/TL-1062V.ZIP";
    ASSERT_EQ(Build(exe).status, 0);
    WriteHost(work + "/README.TXT", Bytes(300, 'r'));
    Outcome z = Tool("zip --exe " + exe + " --extra " + work + "/README.TXT -o " + zip);
    ASSERT_EQ(z.status, 0) << z.err;
    EXPECT_EQ(Tool("verify-zip " + zip).status, 0);
    Outcome list = Shell(work, "unzip -l " + zip);
    EXPECT_NE(list.out.find("TL-1062V.EXE"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("README.TXT"), std::string::npos) << list.out;
    Bytes damaged = ReadHostBytes(zip);
    damaged[100] = static_cast<uint8_t>(damaged[100] ^ 0x40);
    WriteHost(zip, damaged);
    Outcome v = Tool("verify-zip " + zip);
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.err.find("fails"), std::string::npos) << v.err;
    EXPECT_EQ(Tool("zip --exe " + work + "/none.exe -o " + zip).status, 1);
}

}  // namespace
