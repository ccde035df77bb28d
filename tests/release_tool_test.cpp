// The release tool from outside: a container built with tlrelease is listed,
// checked, extracted and installed by the installer's own extraction, byte for
// byte; bad inputs end with one clear line and the right exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "container/container.h"
#include "container/format.h"
#include "container/release.h"
#include "integrity/checks.h"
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

// The peak resident size in KiB of the tool run with these arguments, as GNU
// time reports it (a child of the test itself would count the test's own
// memory, which it starts as a copy of); *status is the tool's exit status.
long PeakKiB(const std::string& work, const std::string& args, int* status) {
    const std::string report = work + "/.peak";
    Outcome o = Shell(work, "/usr/bin/time -f %M -o " + report + " " + kTool + " " + args);
    *status = o.status;
    std::string text = ReadHost(report);
    unlink(report.c_str());
    size_t last = text.find_last_of("0123456789");
    if (last == std::string::npos) return -1;
    size_t first = text.find_last_not_of("0123456789", last);
    first = first == std::string::npos ? 0 : first + 1;
    return std::stol(text.substr(first, last - first + 1));
}

time_t ModTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : static_cast<time_t>(-1);
}

mode_t Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : static_cast<mode_t>(-1);
}

mode_t CurrentUmask() {
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Stamps the release ZIP's trailer afresh over what the bytes now hold, as a
// forger would after changing them: the ZIP then passes its check.
void Reseal(Bytes& zip) {
    const int32_t covered = static_cast<int32_t>(zip.size()) - tv::kTrailerSize + tv::kLengthOffset;
    uint16_t acc[tv::kAccumulatorCount];
    tv::ComputeChecks(zip.data(), covered, acc);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%05X%04X%04X%04X%04X", static_cast<unsigned>(covered + 2), acc[0], acc[1],
                  acc[2], acc[3]);
    std::copy(stamp, stamp + 21, zip.begin() + covered);
}

uint32_t Get32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Copies the members into a directory of their own, where one can be replaced.
std::string CopyMembers(const std::string& members, const std::string& dir) {
    tvtest::MakeHostDir(dir);
    for (const char* name : tv::kBuiltInNames)
        WriteHost(dir + "/" + name, ReadHostBytes(members + "/" + name));
    return dir;
}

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
    // The tool with at most 1 GiB of address space and a minute of time, so
    // that a run that reads without end fails instead of taking the machine.
    Outcome Tool(const std::string& args) {
        return Shell(work, "ulimit -v 1048576 && timeout 60 " + kTool + " " + args);
    }
    Outcome Build(const std::string& out) {
        return Tool("build --image " + image + " --members " + members + " -o " + out);
    }
    // Builds C:\TL-1062V.EXE and installs its members into C:\INST with the
    // installer's own extraction.
    void BuildAndInstall() {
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
    }

    std::string work, members, image;
};

TEST_F(ReleaseToolTest, BuildListCheckExtractRoundTrip) {
    const std::string exe = work + "/TL-1062V.EXE";
    Outcome b = Build(exe);
    ASSERT_EQ(b.status, 0) << b.err;
    struct stat st;
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u & ~CurrentUmask());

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
    ASSERT_NO_FATAL_FAILURE(BuildAndInstall());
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

    // Files that are no container at all, and things that are no file.
    const std::string junk = work + "/junk.bin", text = work + "/six.txt", fifo = work + "/fifo";
    const std::string huge = work + "/huge.bin";
    WriteHost(junk, Image(60000));
    WriteHost(text, std::string("hello\n"));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    WriteHost(huge, std::string());
    ASSERT_EQ(truncate(huge.c_str(), int64_t{3} << 30), 0);  // sparse
    const std::string fifoMembers = CopyMembers(members, work + "/fifo-members");
    unlink((fifoMembers + "/TL05.131").c_str());
    ASSERT_EQ(mkfifo((fifoMembers + "/TL05.131").c_str(), 0644), 0);
    const std::string dirMembers = CopyMembers(members, work + "/dir-members");
    unlink((dirMembers + "/TL05.131").c_str());
    mkdir((dirMembers + "/TL05.131").c_str(), 0777);
    // A member of 3 GiB: refused by its size, before a byte of it is read.
    const std::string hugeMembers = CopyMembers(members, work + "/huge-members");
    ASSERT_EQ(truncate((hugeMembers + "/TL04.131").c_str(), int64_t{3} << 30), 0);
    WriteHost(work + "/afile", std::string("x"));
    const std::string zip = work + "/out.zip";

    struct Case {
        std::string args;
        int status;
        std::string where;  // status 1: the input at fault, which the line starts with
        std::string err;    // a part of the first line of stderr
        size_t lines = 1;   // of stderr, when status is 1: one per problem
    };
    const std::string img = " --image " + image, mem = " --members " + members;
    const Case cases[] = {
        {"", 2, "", "no subcommand"},
        {"pack x", 2, "", "unknown subcommand pack"},
        {"--versions", 2, "", "unknown subcommand --versions"},
        {"build" + mem + " -o " + work + "/o.exe", 2, "", "missing --image"},
        {"build" + img + mem, 2, "", "missing -o"},
        {"build --bogus 1" + img + mem + " -o x", 2, "", "unknown option --bogus"},
        {"build --image", 2, "", "--image needs a value"},
        {"build --image=" + mem + " -o x", 2, "", "--image needs a value"},
        {"build" + img + img + mem + " -o x", 2, "", "--image given more than once"},
        {"list", 2, "", "expected 1 file operand, got 0"},
        {"list a b", 2, "", "expected 1 file operand, got 2"},
        {"list --bogus " + exe, 2, "", "unknown option --bogus"},
        {"check", 2, "", "expected 1 file operand, got 0"},
        {"check --image=x " + exe, 2, "", "unknown option --image"},
        {"extract " + exe, 2, "", "missing -o"},
        {"extract -o " + work + "/x", 2, "", "expected 1 file operand, got 0"},
        {"zip -o " + zip, 2, "", "missing --exe"},
        {"zip --exe " + exe, 2, "", "missing -o"},
        {"zip --exe a --exe b -o " + zip, 2, "", "--exe given more than once"},
        {"verify-zip", 2, "", "expected 1 file operand, got 0"},
        {"verify-zip a b", 2, "", "expected 1 file operand, got 2"},
        {"build --image " + work + "/big.bin" + mem + " -o " + work + "/o.exe", 1, work + "/big.bin",
         "1 bytes over the 46000-byte"},
        {"build --image " + work + "/nothing.bin" + mem + " -o " + work + "/o.exe", 1, work + "/nothing.bin",
         "cannot open"},
        {"build --image /dev/zero" + mem + " -o " + work + "/o.exe", 1, "/dev/zero", "is a character device"},
        {"build --image " + fifo + mem + " -o " + work + "/o.exe", 1, fifo, "is a FIFO"},
        {"build" + img + " --members " + work + "/empty -o " + work + "/o.exe", 1, work + "/empty",
         "missing members TL.EXE, TLUTIL.EXE"},
        {"build" + img + " --members " + work + "/none -o " + work + "/o.exe", 1, work + "/none",
         "cannot read directory"},
        {"build" + img + " --members " + fifoMembers + " -o " + work + "/o.exe", 1, fifoMembers + "/TL05.131",
         "is a FIFO"},
        {"build" + img + " --members " + dirMembers + " -o " + work + "/o.exe", 1, dirMembers + "/TL05.131",
         "is a directory"},
        {"build" + img + " --members " + hugeMembers + " -o " + work + "/o.exe", 1, hugeMembers + "/TL04.131",
         "beyond the 2147483647 bytes"},
        {"build" + img + mem + " -o " + work + "/no/such/dir/o.exe", 1, work + "/no/such/dir/o.exe", "cannot create"},
        {"list " + work + "/short.exe", 1, work + "/short.exe", "46297 bytes, shorter than the 46298-byte head"},
        {"list " + work, 1, work, "is a directory"},
        {"list " + fifo, 1, fifo, "is a FIFO"},
        {"list /dev/zero", 1, "/dev/zero", "is a character device"},
        {"list " + huge, 1, huge, "3221225472 bytes, larger than a container can be"},
        {"list " + junk, 1, junk, "not a release container"},
        {"list " + text, 1, text, "6 bytes, shorter than the 46298-byte head"},
        {"check " + junk, 1, junk, "not a release container"},
        {"check " + fifo, 1, fifo, "is a FIFO"},
        {"check /dev/null", 1, "/dev/null", "is a character device"},
        {"check " + work + "/appended.exe", 1, work + "/appended.exe", "differs from the file size"},
        // One shifted offset breaks two joins; one huge size, its end and the next join.
        {"check " + work + "/gap.exe", 1, work + "/gap.exe", "member 5 (TL04.131): offset", 4},
        {"extract " + work + "/gap.exe -o " + work + "/gapout", 1, work + "/gap.exe",
         "member 9 (USA-EAST.COS) lies outside the file"},
        {"extract " + junk + " -o " + work + "/junkout", 1, junk, "not a release container"},
        {"extract /dev/zero -o " + work + "/zeroout", 1, "/dev/zero", "is a character device"},
        {"extract " + exe + " -o " + work + "/afile/out", 1, work + "/afile", "not a directory"},
        {"verify-zip " + work, 1, work, "is a directory"},
        {"verify-zip " + fifo, 1, fifo, "is a FIFO"},
        {"verify-zip " + work + "/none.zip", 1, work + "/none.zip", "cannot open"},
        {"zip --exe " + work + " -o " + zip, 1, work, "is a directory"},
        {"zip --exe " + exe + " --extra " + work + " -o " + zip, 1, work, "is a directory"},
        {"zip --exe " + work + "/none.exe -o " + zip, 1, work + "/none.exe", "cannot open"},
        {"zip --exe " + exe + " --extra " + work + "/none.txt -o " + zip, 1, work + "/none.txt", "cannot open"},
        {"zip --exe " + fifo + " -o " + zip, 1, fifo, "is a FIFO"},
        {"zip --exe " + text + " -o " + zip, 1, text, "6 bytes, shorter than the 46298-byte head"},
        {"zip --exe " + junk + " -o " + zip, 1, junk, "not a release container"},
        {"zip --exe " + work + "/appended.exe -o " + zip, 1, work + "/appended.exe", "differs from the file size"},
    };
    for (const Case& c : cases) {
        Outcome o = Tool(c.args);
        EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.err;
        std::string first = o.err.substr(0, o.err.find('\n'));
        EXPECT_NE(first.find(c.err), std::string::npos) << c.args << "\n" << o.err;
        // Nothing on standard output: no rows of a half-read file.
        EXPECT_EQ(o.out, "") << c.args;
        if (c.status == 1) {
            EXPECT_EQ(Lines(o.err), c.lines) << c.args << "\n" << o.err;
            // Every line names the tool and the input at fault, then the reason.
            size_t from = 0;
            for (size_t line = 0; line < c.lines && from < o.err.size(); ++line) {
                EXPECT_EQ(o.err.compare(from, 11 + c.where.size() + 2, "tlrelease: " + c.where + ": "), 0)
                    << c.args << "\n" << o.err;
                from = o.err.find('\n', from) + 1;
            }
        } else {
            EXPECT_EQ(first.rfind("tlrelease: ", 0), 0u) << c.args << "\n" << o.err;
            EXPECT_NE(o.err.find("usage:"), std::string::npos) << c.args;
        }
    }
    // A failed extraction writes nothing; a failed build leaves the old output;
    // a refused ZIP is not written.
    for (const char* dir : {"/gapout", "/junkout", "/zeroout"}) EXPECT_FALSE(Exists(work + dir)) << dir;
    EXPECT_FALSE(Exists(zip));
    EXPECT_EQ(ReadHostBytes(exe), good);
    EXPECT_EQ(Tool("build --image " + work + "/big.bin" + mem + " -o " + exe).status, 1);
    EXPECT_EQ(ReadHostBytes(exe), good);
    // An image of exactly 46,000 bytes needs no filler and fits.
    EXPECT_EQ(Tool("build --image " + work + "/exact.bin" + mem + " -o " + work + "/exact.exe").status, 0);
    EXPECT_EQ(Tool("check " + work + "/exact.exe").status, 0);
}

// A damaged container is still listed, with its fault shown; a file that is no
// container is not.
TEST_F(ReleaseToolTest, ListShowsADamagedContainer) {
    const std::string exe = work + "/TL-1062V.EXE";
    ASSERT_EQ(Build(exe).status, 0);
    Bytes appended = ReadHostBytes(exe);
    appended.push_back(1);
    WriteHost(work + "/appended.exe", appended);
    Outcome o = Tool("list " + work + "/appended.exe");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Lines(o.out), 2u + tv::kMemberCount) << o.out;
    EXPECT_NE(o.out.find("file " + std::to_string(appended.size()) + " bytes: DIFFERS"), std::string::npos) << o.out;
}

// The tool's files get the date and time that the installer gives the same
// members, the release's (1992), not the day of the extraction.
TEST_F(ReleaseToolTest, ExtractMakesItsDirectoryAndStampsTheReleaseDate) {
    ASSERT_NO_FATAL_FAILURE(BuildAndInstall());
    const time_t release = ModTime(drive.Path("INST/TL.EXE"));
    ASSERT_LT(release, time(nullptr) - 365 * 86400) << "the installer's stamp";
    const std::string exe = drive.Path("TL-1062V.EXE"), out = work + "/a/b/c";
    Outcome ex = Tool("extract " + exe + " -o " + out);
    ASSERT_EQ(ex.status, 0) << ex.err;
    for (const char* name : tv::kBuiltInNames) {
        EXPECT_EQ(ReadHostBytes(out + "/" + name), ReadHostBytes(members + "/" + name)) << name;
        EXPECT_EQ(ModTime(out + "/" + name), ModTime(drive.Path("INST/") + name)) << name;
        EXPECT_EQ(ModTime(out + "/" + name), release) << name;
    }
    // Into the same directory again: the files are replaced, the stamp stays.
    WriteHost(out + "/TLHELP.TXT", std::string("changed"));
    ASSERT_EQ(Tool("extract " + exe + " -o " + out).status, 0);
    EXPECT_EQ(ReadHostBytes(out + "/TLHELP.TXT"), ReadHostBytes(members + "/TLHELP.TXT"));
    EXPECT_EQ(ModTime(out + "/TLHELP.TXT"), release);
}

TEST_F(ReleaseToolTest, LongOptionsTakeTheirValueAfterAnEqualsSign) {
    const std::string spaced = work + "/spaced.exe", joined = work + "/joined.exe";
    ASSERT_EQ(Build(spaced).status, 0);
    Outcome b = Tool("build --image=" + image + " --members=" + members + " --output=" + joined);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(ReadHostBytes(joined), ReadHostBytes(spaced));

    Outcome ex = Tool("extract --output=" + work + "/out " + joined);
    ASSERT_EQ(ex.status, 0) << ex.err;
    EXPECT_EQ(ReadHostBytes(work + "/out/TL01.131"), ReadHostBytes(members + "/TL01.131"));

    WriteHost(work + "/README.TXT", Bytes(300, 'r'));
    WriteHost(work + "/ORDER.TXT", Bytes(200, 'o'));
    const std::string zip = work + "/TL-1062V.ZIP";
    Outcome z = Tool("zip --exe=" + joined + " --extra=" + work + "/README.TXT --extra " + work + "/ORDER.TXT" +
                     " --output=" + zip);
    ASSERT_EQ(z.status, 0) << z.err;
    EXPECT_EQ(Tool("verify-zip " + zip).status, 0);
    Outcome list = Shell(work, "unzip -l " + zip);
    for (const char* name : {"joined.exe", "README.TXT", "ORDER.TXT"})
        EXPECT_NE(list.out.find(name), std::string::npos) << name << "\n" << list.out;

    // "--" ends the options: a file whose name starts with a dash.
    ASSERT_EQ(rename(joined.c_str(), (work + "/-dash.exe").c_str()), 0);
    Outcome c = Shell(work, "cd " + work + " && " + kTool + " check -- -dash.exe");
    EXPECT_EQ(c.status, 0) << c.err;
}

TEST_F(ReleaseToolTest, VersionIsTheProjectVersion) {
    for (const char* arg : {"--version", "version"}) {
        Outcome v = Tool(arg);
        EXPECT_EQ(v.status, 0) << arg;
        EXPECT_EQ(v.out, std::string("tlrelease ") + TV_PROJECT_VERSION + "\n") << arg;
        EXPECT_EQ(v.err, "") << arg;
    }
    Outcome h = Tool("--help");
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("tlrelease --version"), std::string::npos) << h.out;
}

// Members are streamed: building, listing, checking, extracting and zipping a
// release keep the tool's memory flat, whatever the size of the members.
TEST_F(ReleaseToolTest, MemoryDoesNotGrowWithTheRelease) {
    const size_t big = size_t{64} << 20;
    {
        Bytes data(big);
        for (size_t i = 0; i < big; ++i) data[i] = static_cast<uint8_t>(i >> 20);
        WriteHost(members + "/TL05.131", data);
    }
    const std::string exe = work + "/big.exe", out = work + "/out", zip = work + "/big.zip";
    const long kLimitKiB = 24 * 1024;
    const std::string steps[] = {
        "build --image " + image + " --members " + members + " -o " + exe,
        "list " + exe,
        "check " + exe,
        "extract " + exe + " -o " + out,
        "zip --exe " + exe + " -o " + zip,
        "verify-zip " + zip,
    };
    for (const std::string& args : steps) {
        int status = 0;
        long peak = PeakKiB(work, args, &status);
        EXPECT_EQ(status, 0) << args;
        EXPECT_GT(peak, 0) << args;
        EXPECT_LT(peak, kLimitKiB) << args << ": peak " << peak << " KiB";
    }
    EXPECT_EQ(ReadHostBytes(out + "/TL05.131"), ReadHostBytes(members + "/TL05.131"));
    struct stat st;
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    EXPECT_GT(static_cast<size_t>(st.st_size), big);
}

TEST_F(ReleaseToolTest, TheSampleIsDeterministic) {
    const std::string again = work + "/again/and/again";  // made with its parents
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

// The container's format holds no checksum of its members: check says that it
// looked at the layout only, and with --zip it compares the container with the
// release ZIP's own copy, so that a container whose members were changed after
// the ZIP was sealed fails.
TEST_F(ReleaseToolTest, CheckSaysWhatItCoversAndComparesWithTheReleaseZip) {
    const std::string exe = work + "/TL-1062V.EXE", zip = work + "/TL-1062V.ZIP";
    ASSERT_EQ(Build(exe).status, 0);
    WriteHost(work + "/README.TXT", Bytes(300, 'r'));
    ASSERT_EQ(Tool("zip --exe " + exe + " --extra " + work + "/README.TXT -o " + zip).status, 0);
    const Bytes good = ReadHostBytes(exe);

    // Three bytes of member 3 changed: the layout is as sound as before.
    Bytes tampered = good;
    const size_t at = static_cast<size_t>(tv::kHeadSize) + 5000 + 100;  // member 1 is 5,000 bytes
    for (size_t i = 0; i < 3; ++i) tampered[at + i] = static_cast<uint8_t>(tampered[at + i] ^ 0x5A);
    WriteHost(work + "/tampered.exe", tampered);
    Bytes longer = good;
    longer.push_back(0);
    WriteHost(work + "/longer.exe", longer);
    // The ZIP of another release: other members, the same layout.
    const std::string otherMembers = CopyMembers(members, work + "/other-members");
    WriteHost(otherMembers + "/TLHELP.TXT", std::string("another help text\r\n"));
    const std::string otherDir = tvtest::MakeHostDir(work + "/other");
    ASSERT_EQ(Tool("build --image " + image + " --members " + otherMembers + " -o " + otherDir + "/TL-1062V.EXE")
                  .status,
              0);
    ASSERT_EQ(Tool("zip --exe " + otherDir + "/TL-1062V.EXE -o " + otherDir + "/TL-1062V.ZIP").status, 0);
    // The release ZIP with one byte of its covered part changed.
    Bytes damaged = ReadHostBytes(zip);
    damaged[60] = static_cast<uint8_t>(damaged[60] ^ 0x01);
    WriteHost(work + "/damaged.zip", damaged);
    WriteHost(work + "/junk.zip", Image(5000));

    for (const std::string& file : {exe, work + "/tampered.exe"}) {
        Outcome o = Tool("check " + file);
        EXPECT_EQ(o.status, 0) << file << "\n" << o.err;
        EXPECT_NE(o.out.find(file + ": valid container, 14 members"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("member contents are not checked: the container format holds no checksums"),
                  std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find("--zip"), std::string::npos) << o.out;
    }

    Outcome same = Tool("check --zip " + zip + " " + exe);
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.out.find(exe + ": valid container, 14 members"), std::string::npos) << same.out;
    EXPECT_NE(same.out.find(exe + ": the same bytes as TL-1062V.EXE in " + zip), std::string::npos) << same.out;
    EXPECT_EQ(same.out.find("not checked"), std::string::npos) << same.out;
    EXPECT_EQ(same.err, "");
    EXPECT_EQ(Tool("check --zip=" + zip + " " + exe).status, 0);

    struct Case {
        std::string args;
        std::string where;  // the input at fault
        std::string err;    // a part of its line
    };
    const std::string tamperedExe = work + "/tampered.exe";
    const Case cases[] = {
        {"--zip " + zip + " " + tamperedExe, tamperedExe,
         "differs from TL-1062V.EXE in " + zip + " at byte " + std::to_string(at)},
        {"--zip " + zip + " " + work + "/longer.exe", work + "/longer.exe", "totalLength"},
        {"--zip " + otherDir + "/TL-1062V.ZIP " + exe, exe,
         "differs from TL-1062V.EXE in " + otherDir + "/TL-1062V.ZIP at byte"},
        {"--zip " + work + "/damaged.zip " + exe, work + "/damaged.zip", "fails its check: check value"},
        {"--zip " + work + "/junk.zip " + exe, work + "/junk.zip", "not a ZIP archive"},
        {"--zip " + work + "/none.zip " + exe, work + "/none.zip", "cannot open"},
    };
    for (const Case& c : cases) {
        Outcome o = Tool("check " + c.args);
        EXPECT_EQ(o.status, 1) << c.args << "\n" << o.err;
        EXPECT_EQ(o.err.rfind("tlrelease: " + c.where + ": ", 0), 0u) << c.args << "\n" << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << c.args << "\n" << o.err;
        EXPECT_EQ(o.out.find("the same bytes"), std::string::npos) << c.args << "\n" << o.out;
    }
    Outcome twice = Tool("check --zip " + zip + " --zip " + zip + " " + exe);
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("--zip given more than once"), std::string::npos) << twice.err;
}

// A file that is no ZIP at all, a ZIP without the release trailer and a release
// ZIP that fails its check are three different answers.
TEST_F(ReleaseToolTest, VerifyZipTellsANonZipFromAFailingZip) {
    const std::string exe = work + "/TL-1062V.EXE", zip = work + "/TL-1062V.ZIP";
    ASSERT_EQ(Build(exe).status, 0);
    ASSERT_EQ(Tool("zip --exe " + exe + " -o " + zip).status, 0);
    WriteHost(work + "/junk.bin", Image(60000));
    WriteHost(work + "/six.txt", std::string("hello\n"));
    WriteHost(work + "/empty.bin", std::string());
    WriteHost(work + "/plain.txt", std::string("just some text\n"));
    ASSERT_EQ(Shell(work, "cd " + work + " && zip -q plain.zip plain.txt").status, 0);
    Bytes damaged = ReadHostBytes(zip);
    damaged[200] = static_cast<uint8_t>(damaged[200] ^ 0x10);
    WriteHost(work + "/damaged.zip", damaged);
    struct Case {
        std::string file;
        std::string err;
    };
    const Case cases[] = {
        {work + "/junk.bin", "not a ZIP archive (no end of central directory record)"},
        {work + "/six.txt", "not a release ZIP: 6 bytes, shorter than the 70-byte trailer"},
        {work + "/empty.bin", "not a release ZIP: 0 bytes, shorter than the 70-byte trailer"},
        {exe, "not a ZIP archive (no end of central directory record)"},  // the container itself
        {work + "/plain.zip", "a ZIP archive without the release trailer"},
        {work + "/damaged.zip", "fails its check: check value"},
    };
    for (const Case& c : cases) {
        Outcome o = Tool("verify-zip " + c.file);
        EXPECT_EQ(o.status, 1) << c.file << "\n" << o.err;
        EXPECT_EQ(o.err.rfind("tlrelease: " + c.file + ": " + c.err, 0), 0u) << o.err;
        EXPECT_EQ(Lines(o.err), 1u) << o.err;
        EXPECT_EQ(o.out, "") << c.file;
    }
    Outcome v = Tool("verify-zip " + zip);
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out.rfind(zip + ": passes", 0), 0u) << v.out;
}

// Files are made as the installer makes them: 0666 less the umask, and names
// of programs (.EXE, .COM, .BAT) 0777 less the umask; the container is a
// program whatever its name.
TEST_F(ReleaseToolTest, FilesHonourTheUmaskAndProgramsGetExecuteBits) {
    const std::string extra = work + "/RUN.BAT";
    WriteHost(extra, std::string("@echo off\r\n"));
    for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}, mode_t{0133}}) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mask));
        SCOPED_TRACE(std::string("umask ") + octal);
        const std::string dir = tvtest::MakeHostDir(work + "/mask" + octal);
        const std::string exe = dir + "/release.bin", zip = dir + "/TL-1062V.ZIP", out = dir + "/out";
        const std::string u = std::string("umask ") + octal + " && ";
        ASSERT_EQ(Shell(work, u + kTool + " build --image " + image + " --members " + members + " -o " + exe).status,
                  0);
        EXPECT_EQ(Mode(exe), 0777 & ~mask);
        ASSERT_EQ(Shell(work, u + kTool + " zip --exe " + exe + " --extra " + extra + " -o " + zip).status, 0);
        EXPECT_EQ(Mode(zip), 0666 & ~mask);
        ASSERT_EQ(Shell(work, u + kTool + " extract " + exe + " -o " + out).status, 0);
        for (const char* name : tv::kBuiltInNames) {
            const std::string n = name;
            const std::string ext = n.substr(n.size() - 4);
            const bool program = ext == ".EXE" || ext == ".COM" || ext == ".BAT";
            EXPECT_EQ(Mode(out + "/" + n), (program ? 0777 : 0666) & ~mask) << n;
        }
    }
}

// --help says what each subcommand does, the exit statuses and where bugs go;
// each subcommand has its own.
TEST_F(ReleaseToolTest, HelpForTheToolAndForEachSubcommand) {
    Outcome h = Tool("--help");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, "");
    const char* subcommands[] = {"build", "list", "extract", "check", "zip", "verify-zip"};
    for (const char* sub : subcommands) {
        // A line of its own: the name, then what it does.
        EXPECT_NE(h.out.find(std::string("\n  ") + sub + " "), std::string::npos) << sub << "\n" << h.out;
    }
    for (const char* part : {"Exit status:", "0 ", "1 ", "2 ", "Report bugs", "tlrelease SUBCOMMAND --help"})
        EXPECT_NE(h.out.find(part), std::string::npos) << part << "\n" << h.out;
    EXPECT_EQ(Tool("-h").out, h.out);
    EXPECT_EQ(Tool("help").out, h.out);

    for (const char* sub : subcommands) {
        SCOPED_TRACE(sub);
        Outcome s = Tool(std::string(sub) + " --help");
        EXPECT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(s.err, "");
        EXPECT_EQ(s.out.rfind(std::string("usage: tlrelease ") + sub + " ", 0), 0u) << s.out;
        EXPECT_GT(Lines(s.out), 2u) << s.out;  // the usage and what it does
        EXPECT_NE(s.out, h.out);
        // -h, help SUBCOMMAND, and --help among other words say the same.
        EXPECT_EQ(Tool(std::string(sub) + " -h").out, s.out);
        EXPECT_EQ(Tool(std::string("help ") + sub).out, s.out);
        EXPECT_EQ(Tool(std::string(sub) + " some-file --help").out, s.out);
    }
    EXPECT_NE(Tool("check --help").out.find("--zip ZIP"), std::string::npos);
    Outcome bad = Tool("help pack");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown subcommand pack"), std::string::npos) << bad.err;
    // A value that happens to be "--help" is still a value.
    Outcome value = Tool("extract " + work + "/nothing -o --help");
    EXPECT_EQ(value.status, 1) << value.out << value.err;
}

TEST_F(ReleaseToolTest, ZipCountsItsFilesInWords) {
    const std::string exe = work + "/TL-1062V.EXE";
    ASSERT_EQ(Build(exe).status, 0);
    WriteHost(work + "/README.TXT", Bytes(30, 'r'));
    Outcome one = Tool("zip --exe " + exe + " -o " + work + "/one.zip");
    EXPECT_EQ(one.out, work + "/one.zip: 1 file\n");
    Outcome two = Tool("zip --exe " + exe + " --extra " + work + "/README.TXT -o " + work + "/two.zip");
    EXPECT_EQ(two.out, work + "/two.zip: 2 files\n");
}

// An output that is one of the inputs (by any name for it) is refused before
// anything is written: the input stays as it was.
TEST_F(ReleaseToolTest, OutputThatIsAnInputIsRefused) {
    const std::string exe = work + "/TL-1062V.EXE";
    ASSERT_EQ(Build(exe).status, 0);
    ASSERT_EQ(link((members + "/TLHELP.TXT").c_str(), (work + "/help-link").c_str()), 0);
    WriteHost(work + "/README.TXT", Bytes(30, 'r'));
    const Bytes imageBytes = ReadHostBytes(image), help = ReadHostBytes(members + "/TLHELP.TXT");
    const Bytes exeBytes = ReadHostBytes(exe), readme = ReadHostBytes(work + "/README.TXT");
    const std::string mem = " --members " + members;
    struct Case {
        std::string args;
        std::string out;   // the output named
        std::string what;  // the input it is
    };
    const Case cases[] = {
        {"build --image " + image + mem + " -o " + image, image, "the image"},
        {"build --image " + image + mem + " -o " + work + "/./TL-1062V.bin", work + "/./TL-1062V.bin", "the image"},
        {"build --image " + image + mem + " -o " + members + "/TLHELP.TXT", members + "/TLHELP.TXT",
         "member 14 (TLHELP.TXT)"},
        {"build --image " + image + mem + " -o " + work + "/help-link", work + "/help-link",
         "member 14 (TLHELP.TXT)"},
        {"zip --exe " + exe + " -o " + exe, exe, "the program file"},
        {"zip --exe " + exe + " --extra " + work + "/README.TXT -o " + work + "/README.TXT", work + "/README.TXT",
         "an extra file"},
    };
    for (const Case& c : cases) {
        Outcome o = Tool(c.args);
        EXPECT_EQ(o.status, 1) << c.args;
        EXPECT_EQ(o.err, "tlrelease: " + c.out + ": is also " + c.what + "; name another output\n") << c.args;
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(ReadHostBytes(image), imageBytes);
    EXPECT_EQ(ReadHostBytes(members + "/TLHELP.TXT"), help);
    EXPECT_EQ(ReadHostBytes(exe), exeBytes);
    EXPECT_EQ(ReadHostBytes(work + "/README.TXT"), readme);
    // Replacing an earlier output is still what -o does.
    EXPECT_EQ(Build(exe).status, 0);
}

// A release ZIP that passes its check but whose archive was changed before it
// was sealed again: check --zip ends with one clear line for each, never
// reads past the archive, and never calls such a container the same.
TEST_F(ReleaseToolTest, CheckAgainstAResealedZipWithAChangedArchive) {
    const std::string exe = work + "/TL-1062V.EXE", zip = work + "/TL-1062V.ZIP";
    ASSERT_EQ(Build(exe).status, 0);
    WriteHost(work + "/README.TXT", Bytes(300, 'r'));
    ASSERT_EQ(Tool("zip --exe " + exe + " --extra " + work + "/README.TXT -o " + zip).status, 0);
    const Bytes good = ReadHostBytes(zip);
    // The end record: 22 bytes, then the comment, at the end of the file.
    size_t end = good.size() - 22;
    while (end > 0 && !(good[end] == 'P' && good[end + 1] == 'K' && good[end + 2] == 5 && good[end + 3] == 6)) --end;
    ASSERT_GT(end, 0u);
    const size_t directory = Get32(good, end + 16);
    ASSERT_EQ(Get32(good, directory), 0x02014B50u);
    const size_t data = 30 + 12;  // the first entry's data: its local header and its name, TL-1062V.EXE

    struct Case {
        const char* what;
        void (*change)(Bytes& zip, size_t directory, size_t end, size_t data);
        bool zipAtFault;   // the line names the ZIP, else the container
        const char* err;
    };
    const Case cases[] = {
        {"local header offset beyond the directory",
         [](Bytes& z, size_t d, size_t, size_t) { z[d + 45] = 0x7F; }, true, "the archive's directory is damaged"},
        {"directory offset beyond the end record",
         [](Bytes& z, size_t, size_t e, size_t) { z[e + 19] = 0x7F; }, true, "the archive's directory is damaged"},
        {"no entries", [](Bytes& z, size_t, size_t e, size_t) { z[e + 10] = z[e + 11] = 0; }, true,
         "an empty archive"},
        {"method 99", [](Bytes& z, size_t d, size_t, size_t) { z[d + 10] = 99; }, true, "stored with method 99"},
        {"a compressed size beyond the directory", [](Bytes& z, size_t d, size_t, size_t) { z[d + 23] = 0x70; }, true,
         "the archive's directory is damaged"},
        {"deflated data that is no deflate stream",
         [](Bytes& z, size_t, size_t, size_t at) {
             for (size_t i = 0; i < 64; ++i) z[at + i] = 0xFF;
         },
         true, "cannot be inflated"},
        {"the stated size and CRC-32 of another file",
         [](Bytes& z, size_t d, size_t, size_t) { z[d + 16] = static_cast<uint8_t>(z[d + 16] ^ 1); }, true,
         "fails its CRC-32 or its size"},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        c.change(bad, directory, end, data);
        Reseal(bad);
        const std::string path = work + "/resealed.zip";
        WriteHost(path, bad);
        ASSERT_EQ(Tool("verify-zip " + path).status, 0) << c.what;
        Outcome o = Tool("check --zip " + path + " " + exe);
        EXPECT_EQ(o.status, 1) << c.what << "\n" << o.out << o.err;
        EXPECT_EQ(o.err.rfind("tlrelease: " + (c.zipAtFault ? path : exe) + ": ", 0), 0u) << c.what << "\n" << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << c.what << "\n" << o.err;
        EXPECT_EQ(Lines(o.err), 1u) << c.what << "\n" << o.err;
        EXPECT_EQ(o.out.find("the same bytes"), std::string::npos) << c.what;
    }
}

}  // namespace
