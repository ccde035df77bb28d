// The settings file TOLLVAN.INS: the line decoding over bytes in any chunks,
// ReadSettings over the real file layer, and WriteSettings' exact bytes.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "installer/settingsdecode.h"
#include "installer/installer.h"
#include "platform/dos/dos.h"
#include "platform/script/script.h"
#include "platform/sys/syscalls.h"
#include "support/drive.h"
#include "support/faults.h"

namespace {

using tvtest::S;
using tvtest::T;

struct LineCase {
    const char* what;
    std::string bytes;
    int lines;          // lines that exist in the file (0, 1 or 2)
    std::string line1;
    std::string line2;
};

const std::string k300(300, 'x');
const std::string k255(255, 'x');

const std::vector<LineCase> kLineCases = {
    {"empty file", "", 0, "", ""},
    {"Ctrl-Z at once", "\x1a" "C:\\A\r\n", 0, "", ""},
    {"one line without CR", "C:\\DL", 1, "C:\\DL", ""},
    {"one line with CR LF", "C:\\DL\r\n", 1, "C:\\DL", ""},
    {"two lines", "C:\\DL\r\nC:\\TV\r\n", 2, "C:\\DL", "C:\\TV"},
    {"second line without CR", "C:\\DL\r\nC:\\TV", 2, "C:\\DL", "C:\\TV"},
    {"empty first line", "\r\nC:\\TV\r\n", 2, "", "C:\\TV"},
    {"both lines empty", "\r\n\r\n", 2, "", ""},
    {"CR without LF ends the line", "C:\\DL\rC:\\TV\r", 2, "C:\\DL", "C:\\TV"},
    {"CR CR LF: an empty second line", "A\r\r\nB\r\n", 2, "A", ""},
    {"only one LF after CR is skipped", "A\r\n\nB\r\n", 2, "A", "\n" "B"},
    {"lone LF is a character", "A\nB\r\nC\r\n", 2, "A\nB", "C"},
    {"Ctrl-Z inside line 1", "AB\x1a" "CD\r\nEF\r\n", 1, "AB", ""},
    {"Ctrl-Z after line 1", "A\r\n\x1a" "B\r\n", 1, "A", ""},
    {"Ctrl-Z inside line 2", "A\r\nB\x1a" "C\r\n", 2, "A", "B"},
    {"lines after the second ignored", "A\r\nB\r\nC\r\nD", 2, "A", "B"},
    {"300 characters: 255 taken, rest skipped", k300 + "\r\nB\r\n", 2, k255, "B"},
    {"long second line", "A\r\n" + k300, 2, "A", k255},
    {"code page 437 bytes kept", "C:\\\xe1\xff\r\n\x01\x7f\r\n", 2, "C:\\\xe1\xff", "\x01\x7f"},
    {"NUL bytes are characters", std::string("A\0B\r\n", 5), 1, std::string("A\0B", 3), ""},
};

std::string Show(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out.size() > 60 ? out.substr(0, 60) + "..." : out;
}

// The result may not depend on how the bytes arrive.
TEST(SettingsDecoder, LineRulesInEveryChunking) {
    for (const LineCase& c : kLineCases) {
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{128}, size_t{4096}}) {
            SCOPED_TRACE(std::string(c.what) + " [" + Show(c.bytes) + "] chunk " + std::to_string(chunk));
            tv::SettingsReader r;
            tv::StartSettings(r);
            const uint8_t* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
            for (size_t at = 0; at < c.bytes.size(); at += chunk) {
                size_t n = std::min(chunk, c.bytes.size() - at);
                if (!tv::FeedSettings(r, p + at, n)) break;
            }
            EXPECT_EQ(r.begun, c.lines);
            if (c.lines >= 1) {
                EXPECT_EQ(S(r.line[0]), c.line1);
            }
            if (c.lines >= 2) {
                EXPECT_EQ(S(r.line[1]), c.line2);
            }
        }
    }
}

TEST(SettingsDecoder, WantsNoMoreAfterCtrlZOrTheSecondLine) {
    struct Case { std::string bytes; bool wantsMore; };
    const Case cases[] = {
        {"A\r\nB", true},
        {"A\r\nB\r\n", true},  // the file may still end here
        {"A\r\nB\r\nC", false},
        {"A\x1a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.bytes));
        tv::SettingsReader r;
        tv::StartSettings(r);
        EXPECT_EQ(tv::FeedSettings(r, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.wantsMore);
    }
}

// ---- The file -----------------------------------------------------------------

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        drive.Start("DOWNLOAD");
        tv::releaseDir = tv::MakeText("C:\\DOWNLOAD");  // as the sequence sets it first
        tv::installDir = tv::MakeText("");
    }
    tvtest::TempDrive drive;
};

TEST_F(SettingsFile, MissingFileKeepsTheStartValues) {
    tv::ReadSettings();
    EXPECT_EQ(S(tv::releaseDir), "C:\\DOWNLOAD");
    EXPECT_EQ(S(tv::installDir), "");
}

// Files large enough to need several reads, and the cases that decide which of
// the start values survive.
TEST_F(SettingsFile, ReadSettingsTakesTheLinesThatExist) {
    const std::string k200(200, 'd'), k100(100, 'i');
    struct Case { const char* what; std::string bytes; std::string release, install; };
    const Case cases[] = {
        {"empty file", "", "C:\\DOWNLOAD", ""},
        {"Ctrl-Z only", "\x1a", "C:\\DOWNLOAD", ""},
        {"one line", "D:\\REL\r\n", "D:\\REL", ""},
        {"empty first line", "\r\nC:\\TV\r\n", "", "C:\\TV"},
        {"two lines", "d:\\rel\r\nc:\\tv \r\n", "d:\\rel", "c:\\tv "},
        {"300 characters", k300 + "\r\nC:\\TV\r\n", k255, "C:\\TV"},
        {"lines across read blocks", k200 + "\r\n" + k100 + "\r\n" + k300, k200, k100},
        {"CR without LF", "A\rB", "A", "B"},
        {"third line ignored", "A\r\nB\r\nC\r\n", "A", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " [" + Show(c.bytes) + "]");
        tv::releaseDir = tv::MakeText("C:\\DOWNLOAD");
        tv::installDir = tv::MakeText("");
        drive.WriteFile("DOWNLOAD/TOLLVAN.INS", c.bytes);
        tv::ReadSettings();
        EXPECT_EQ(S(tv::releaseDir), c.release);
        EXPECT_EQ(S(tv::installDir), c.install);
    }
}

// ---- How far the file is read ---------------------------------------------------

size_t gBytesRead = 0;  // bytes that the host's reads delivered
int gReads = 0;         // host read calls

ssize_t CountingRead(int fd, void* buf, size_t n) {
    ++gReads;
    ssize_t r = read(fd, buf, n);
    if (r > 0) gBytesRead += static_cast<size_t>(r);
    return r;
}

// Two lines of at most 255 characters each, with their CR LF, are all that the
// file can give: nothing is read past the one host read (64 KB, as the file
// layer reads ahead) that brings them. A huge file (2 GiB, sparse, so one
// endless line of NUL bytes) costs no more than a small one.
TEST_F(SettingsFile, ReadingStopsWhereTwoLinesCanReach) {
    const off_t kHuge = off_t{1} << 31;
    struct Case { const char* what; std::string start; std::string release, install; };
    const Case cases[] = {
        {"one endless line", "", std::string(255, '\0'), ""},
        {"an endless second line", "C:\\DL\r\n", "C:\\DL", std::string(255, '\0')},
        {"two lines, then more", "C:\\DL\r\nC:\\TV\r\n", "C:\\DL", "C:\\TV"},
        // The first line's skipped rest counts against the reach: the second
        // line is read only as far as 514 bytes from the start.
        {"a long first line", k300 + "\r\n", k255, std::string(514 - 302, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tv::releaseDir = tv::MakeText("C:\\DOWNLOAD");
        tv::installDir = tv::MakeText("");
        const std::string path = drive.Path("DOWNLOAD/TOLLVAN.INS");
        drive.WriteFile("DOWNLOAD/TOLLVAN.INS", c.start);
        ASSERT_EQ(truncate(path.c_str(), kHuge), 0);
        gBytesRead = 0;
        gReads = 0;
        sys::table.osRead = CountingRead;
        const auto t0 = std::chrono::steady_clock::now();
        tv::ReadSettings();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        sys::ResetSyscalls();
        EXPECT_EQ(S(tv::releaseDir), c.release);
        EXPECT_EQ(S(tv::installDir), c.install);
        EXPECT_LE(gBytesRead, 65536u);
        EXPECT_EQ(gReads, 1);
        EXPECT_LT(seconds, 0.2);
        unlink(path.c_str());
    }
}

// The settings file is only read, so a read-only one is read like any other;
// reading it leaves it as it was.
TEST_F(SettingsFile, ReadOnlyFileIsRead) {
    drive.WriteFile("DOWNLOAD/TOLLVAN.INS", "D:\\REL\r\nC:\\TV\r\n");
    chmod(drive.Path("DOWNLOAD/TOLLVAN.INS").c_str(), 0444);
    tv::ReadSettings();
    EXPECT_EQ(S(tv::releaseDir), "D:\\REL");
    EXPECT_EQ(S(tv::installDir), "C:\\TV");
    EXPECT_EQ(drive.ReadFile("DOWNLOAD/TOLLVAN.INS"), "D:\\REL\r\nC:\\TV\r\n");
}

TEST_F(SettingsFile, WriteGivesExactlyTwoCrLfLines) {
    struct Case { std::string release, install, file; };
    const Case cases[] = {
        {"C:\\DOWNLOAD", "C:\\TOLLVANE", "C:\\DOWNLOAD\r\nC:\\TOLLVANE\r\n"},
        {"", "", "\r\n\r\n"},
        {"", "C:", "\r\nC:\r\n"},
        {k255, "c:\\tv \xe1", k255 + "\r\nc:\\tv \xe1\r\n"},
    };
    // A longer file already there is truncated, not overwritten in part.
    drive.WriteFile("DOWNLOAD/TOLLVAN.INS", std::string(1000, 'z'));
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.file));
        tv::releaseDir = T(c.release);
        tv::installDir = T(c.install);
        tv::WriteSettings(tv::installDir);
        EXPECT_EQ(drive.ReadFile("DOWNLOAD/TOLLVAN.INS"), c.file);
        // And it reads back as written.
        tv::releaseDir = tv::MakeText("X");
        tv::installDir = tv::MakeText("Y");
        tv::ReadSettings();
        EXPECT_EQ(S(tv::releaseDir), c.release);
        EXPECT_EQ(S(tv::installDir), c.install);
    }
}

TEST_F(SettingsFile, WriteLandsInTheCurrentDirectory) {
    drive.MakeDir("TV");
    ASSERT_EQ(dos::ChangeDirectory(tv::MakeText("C:\\TV")), 0);
    tv::installDir = tv::MakeText("C:\\TV");
    tv::WriteSettings(tv::installDir);
    EXPECT_EQ(drive.ReadFile("TV/TOLLVAN.INS"), "C:\\DOWNLOAD\r\nC:\\TV\r\n");
    EXPECT_FALSE(drive.Exists("DOWNLOAD/TOLLVAN.INS"));
}

// The second line is the install directory that the caller hands over, not
// what the sequence's own variable happens to hold.
TEST_F(SettingsFile, WriteTakesTheInstallDirectoryItIsGiven) {
    tv::installDir = tv::MakeText("C:\\STALE");
    tv::WriteSettings(tv::MakeText("D:\\GIVEN"));
    EXPECT_EQ(drive.ReadFile("DOWNLOAD/TOLLVAN.INS"), "C:\\DOWNLOAD\r\nD:\\GIVEN\r\n");
    EXPECT_EQ(S(tv::installDir), "C:\\STALE");
}

// A settings file that cannot be created is skipped without a word: the call
// returns, nothing is written, and whatever stands under the name is untouched.
TEST_F(SettingsFile, UnwritableFileIsSkippedSilently) {
    tv::installDir = tv::MakeText("C:\\TV");

    drive.WriteFile("DOWNLOAD/TOLLVAN.INS", "OLD\r\n");
    chmod(drive.Path("DOWNLOAD/TOLLVAN.INS").c_str(), 0444);  // read-only
    EXPECT_EQ(script::Run([] { tv::WriteSettings(tv::installDir); }), -1);
    EXPECT_EQ(drive.ReadFile("DOWNLOAD/TOLLVAN.INS"), "OLD\r\n");

    chmod(drive.Path("DOWNLOAD/TOLLVAN.INS").c_str(), 0644);
    unlink(drive.Path("DOWNLOAD/TOLLVAN.INS").c_str());
    drive.MakeDir("DOWNLOAD/TOLLVAN.INS");  // a directory of that name
    EXPECT_EQ(script::Run([] { tv::WriteSettings(tv::installDir); }), -1);
    struct stat st;
    ASSERT_EQ(stat(drive.Path("DOWNLOAD/TOLLVAN.INS").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    EXPECT_EQ(script::PlainOutput(), "");
    EXPECT_FALSE(script::FullScreen());
}

// A settings file that cannot be written whole keeps the one that was there
// (a hard link of it too, never written through), leaves nothing beside it,
// and the run goes on without a word.
TEST_F(SettingsFile, AFailedWriteKeepsTheOldFile) {
    struct Case {
        const char* what;
        size_t entry;
        int err;
        size_t shorten;  // writes move at most this many bytes (0: as asked)
    };
    const Case cases[] = {
        {"write error", faults::IndexOf(&sys::Table::osWrite), EIO, 0},
        {"disk full", faults::IndexOf(&sys::Table::osWrite), ENOSPC, 0},
        {"disk full half way", faults::IndexOf(&sys::Table::osWrite), ENOSPC, 7},
        {"flush", faults::IndexOf(&sys::Table::osFsync), EIO, 0},
        {"rename", faults::IndexOf(&sys::Table::osRename), EIO, 0},
    };
    const std::string outside = drive.Beside("settings-backup");
    tvtest::WriteHost(outside, "OLD\r\nSETTINGS\r\n");
    ASSERT_EQ(link(outside.c_str(), drive.Path("DOWNLOAD/TOLLVAN.INS").c_str()), 0);
    tv::installDir = tv::MakeText("C:\\TV");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        faults::Guard guard;
        // The write is one call; shortened, the second call fails.
        faults::FailNthOf(c.entry, c.shorten ? 2 : 1, c.err);
        if (c.shorten) faults::ShortenEvery(&sys::Table::osWrite, c.shorten);
        EXPECT_EQ(script::Run([] { tv::WriteSettings(tv::installDir); }), -1);
        EXPECT_GE(faults::Calls(c.entry), 1);
        EXPECT_EQ(drive.ReadFile("DOWNLOAD/TOLLVAN.INS"), "OLD\r\nSETTINGS\r\n");
        EXPECT_EQ(tvtest::ReadHost(outside), "OLD\r\nSETTINGS\r\n");
        EXPECT_TRUE(tvtest::Temporaries(drive.Path("DOWNLOAD")).empty());
    }
    tv::WriteSettings(tv::installDir);
    EXPECT_EQ(drive.ReadFile("DOWNLOAD/TOLLVAN.INS"), "C:\\DOWNLOAD\r\nC:\\TV\r\n");
    EXPECT_EQ(tvtest::ReadHost(outside), "OLD\r\nSETTINGS\r\n");
    EXPECT_EQ(script::PlainOutput(), "");
}

}  // namespace
