// DOS names and their host form: path resolution as a table, code page 437
// names in UTF-8, wildcards, and the mapping onto host directories (letter
// case, drives, "..", the root, start-up directory, the program's own path).
#include <gtest/gtest.h>
#include <string.h>

#include <stdint.h>

#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/paths.h"
#include "support/fixture.h"

using tvtest::HostCwd;
using tvtest::MakeHostDir;
using tvtest::S;
using tvtest::T;
using tvtest::WriteHost;

namespace {

// ---- Resolution, pure ------------------------------------------------------

struct ResolveCase {
    const char* name;
    // Whether the caller takes wildcards. With false, "*.TXT" gives error 2; with true, a wildcard
    // is accepted in the last component, but "*\X" still gives 3.
    bool wild;
    // A DOS error code, 0 for success: 2 is file not found, 3 path not found, 15 invalid drive.
    int16_t err;
    char drive;       // expected drive letter when err == 0
    // The path has no drive and no leading backslash, so the root itself is the empty string. Rows
    // that expect an error leave it null, because it is read only when err is 0.
    const char* abs;  // expected path from that drive's root
};

TEST(ResolveTest, Table) {
    // C: is current in DOWNLOAD\SUB, D: in WORK; every other drive at its root.
    tv::Text cwd[26];
    // A zero length stands for the root, which is why "E:NEW" resolves to plain "NEW".
    for (tv::Text& t : cwd) t.len = 0;
    // The array is indexed by drive number, A: being 0, so C: is 2 and D: is 3. Entries are kept
    // in the same form as the results, without drive or leading backslash.
    cwd[2] = T("DOWNLOAD\\SUB");
    cwd[3] = T("WORK");
    // Relative names are joined to the drive's own current directory, then "." and ".." are worked
    // off. For "..\..\..\..\X" the first two steps remove SUB and DOWNLOAD, the other two stay at
    // the root, and X remains. A closing backslash is accepted only where it is the root itself:
    // "C:\" resolves, "A\" gives 3.
    const ResolveCase cases[] = {
        {"FILE.TXT", false, 0, 'C', "DOWNLOAD\\SUB\\FILE.TXT"},
        {"\\FILE.TXT", false, 0, 'C', "FILE.TXT"},
        {"C:\\", false, 0, 'C', ""},
        {"\\", false, 0, 'C', ""},
        {"/", false, 0, 'C', ""},
        {"C:", false, 0, 'C', "DOWNLOAD\\SUB"},
        {"c:x", false, 0, 'C', "DOWNLOAD\\SUB\\x"},
        {"d:file", false, 0, 'D', "WORK\\file"},
        {"D:\\A\\B", false, 0, 'D', "A\\B"},
        {"E:NEW", false, 0, 'E', "NEW"},
        {"..\\X", false, 0, 'C', "DOWNLOAD\\X"},
        {"..\\..", false, 0, 'C', ""},
        {"..\\..\\..\\..\\X", false, 0, 'C', "X"},
        {"C:\\..\\X", false, 0, 'C', "X"},
        {".", false, 0, 'C', "DOWNLOAD\\SUB"},
        {".\\A\\.\\B", false, 0, 'C', "DOWNLOAD\\SUB\\A\\B"},
        {"A\\..\\B", false, 0, 'C', "DOWNLOAD\\SUB\\B"},
        {"C:/TOOLS/CMD.EXE", false, 0, 'C', "TOOLS\\CMD.EXE"},
        {"\\\x81" "BER\\\xFF", false, 0, 'C', "\x81" "BER\\\xFF"},
        {"\\A\\*.TXT", true, 0, 'C', "A\\*.TXT"},
        {"TL?.EXE", true, 0, 'C', "DOWNLOAD\\SUB\\TL?.EXE"},
        // Malformed names.
        {"", false, 3, 0, nullptr},
        {"A\\", false, 3, 0, nullptr},
        {"C:\\TOLLVANE\\", false, 3, 0, nullptr},
        {"A\\\\B", false, 3, 0, nullptr},
        {"\\\\A", false, 3, 0, nullptr},
        {"...\\X", false, 3, 0, nullptr},
        {"A|B", false, 3, 0, nullptr},
        {"A\"B", false, 3, 0, nullptr},
        {"X\\A:B", false, 3, 0, nullptr},
        {"A\x01" "B", false, 3, 0, nullptr},
        {"A\x7F", false, 3, 0, nullptr},
        {"*\\X", true, 3, 0, nullptr},
        {"*.TXT", false, 2, 0, nullptr},
        {"1:\\X", false, 15, 0, nullptr},
        {"::", false, 15, 0, nullptr},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        // Neither starting value matches an expected result, since drive numbers stop at 25. A
        // successful call that leaves one of the outputs unset therefore fails the row.
        uint8_t drive = 99;
        tv::Text abs = T("unchanged");
        int16_t err = paths::Resolve(T(c.name), 2, cwd, c.wild, drive, abs);
        EXPECT_EQ(err, c.err);
        if (c.err == 0) {
            // The table holds a letter and Resolve gives a number: 'D' - 'A' is 3.
            EXPECT_EQ(drive, c.drive - 'A');
            EXPECT_EQ(S(abs), c.abs);
        }
    }
}

// The limit applies to the finished name, drive prefix included, and not just to the text passed
// in. Both an absolute and a relative name are tried at the last length that fits and at one byte
// more.
TEST(ResolveTest, LengthLimit) {
    tv::Text cwd[26];
    for (tv::Text& t : cwd) t.len = 0;
    uint8_t drive;
    tv::Text abs;
    // "X:\" and the path must fit in 255 bytes.
    EXPECT_EQ(paths::Resolve(T("\\" + std::string(252, 'A')), 2, cwd, false, drive, abs), 0);
    EXPECT_EQ(abs.len, 252);
    // 3 bytes of "C:\" and 253 of name make 256, one too many.
    EXPECT_EQ(paths::Resolve(T("\\" + std::string(253, 'A')), 2, cwd, false, drive, abs), 3);
    // The current directory counts too: 3 + 200 + 1 for the joining backslash + 51 is 255, which
    // fits, while a name of 52 makes 256.
    cwd[2] = T(std::string(200, 'D'));
    EXPECT_EQ(paths::Resolve(T(std::string(51, 'F')), 2, cwd, false, drive, abs), 0);
    EXPECT_EQ(paths::Resolve(T(std::string(52, 'F')), 2, cwd, false, drive, abs), 3);
}

// ---- Host name forms -------------------------------------------------------

struct NameCase {
    // Code page 437 bytes, one for each character; the host form is UTF-8 and may be longer.
    const char* dos;
    const char* host;
};

// Each name goes to the host form and back, and must return byte for byte. A conversion that
// merged two characters would let a file be listed under a name that cannot open it again.
TEST(HostNameTest, CodePage437BothWays) {
    // The literals are split after some escapes because a hex escape takes in all the hex digits
    // that follow: in "\x81BER" the letters B and E would become part of the number.
    const NameCase cases[] = {
        {"TL-1062V.EXE", "TL-1062V.EXE"},
        {"tl.exe", "tl.exe"},
        {"\x81" "BER", "\xC3\xBC" "BER"},    // u with diaeresis
        {"A\xFF", "A\xC2\xA0"},              // FFh is the no-break space
        {"\xE1", "\xC3\x9F"},                // sharp s
        {"\xB0\xDB", "\xE2\x96\x91\xE2\x96\x88"},  // shade and full block
        {"$$$.~~~", "$$$.~~~"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string("dos \"") + c.dos + "\"");
        char out[64];
        // The result is the number of bytes written without the closing NUL, so it can be compared
        // with strlen of the host name.
        int n = paths::ToHost(reinterpret_cast<const uint8_t*>(c.dos), strlen(c.dos), out, sizeof out);
        ASSERT_EQ(n, static_cast<int>(strlen(c.host)));
        EXPECT_STREQ(out, c.host);
        tv::Text back;
        ASSERT_TRUE(paths::FromHost(c.host, back));
        EXPECT_EQ(S(back), c.dos);
    }
}

// FromHost has to refuse these names and not put a substitute character in their place, since a
// substitute could not be turned back into the host name.
TEST(HostNameTest, NamesDosCannotWrite) {
    const char* const cases[] = {
        "a\x01" "b",             // control byte
        "\xC3",                  // cut UTF-8
        "\xC0\xAF",              // over-long "/"
        "\xE0\x80\xAE",          // over-long "."
        "\xFF",                  // not UTF-8
        "price\xE2\x82\xAC",     // euro sign: not in code page 437
        "\xE2\x98\xBA",          // the glyph of byte 01h is not a name character
        "\xF0\x9F\x98\x80",      // outside the BMP
        "a:b",
        "a\\b",
        "pipe|",
    };
    for (const char* host : cases) {
        SCOPED_TRACE(std::string("host \"") + host + "\"");
        tv::Text t;
        EXPECT_FALSE(paths::FromHost(host, t));
    }
    tv::Text t;
    EXPECT_FALSE(paths::FromHost(std::string(256, 'a').c_str(), t));  // longer than a Text
    // With the line above this marks the limit: 255 bytes is the longest name that converts, 256
    // is refused.
    EXPECT_TRUE(paths::FromHost(std::string(255, 'a').c_str(), t));
}

TEST(HostNameTest, ToHostReportsOverflow) {
    char out[4];
    const uint8_t three[] = {'A', 'B', 'C'};
    // Three characters and the NUL fill the four bytes exactly, so this is the largest name that
    // fits.
    EXPECT_EQ(paths::ToHost(three, 3, out, sizeof out), 3);
    const uint8_t wide[] = {'A', 0xB0};  // 1 + 3 bytes and the NUL do not fit in 4
    EXPECT_EQ(paths::ToHost(wide, 2, out, sizeof out), -1);
}

struct MatchCase {
    const char* pattern;
    const char* name;
    bool match;
};

// A pattern must cover the whole name, and letter case does not count. "*.*" also takes names
// without a dot, and "NAME.*" takes "NAME" but not "NAMES". "?" needs one character, so it fails
// on the empty name. In "A*B*C" each star may take several characters: "AXXBXXC" matches with "XX"
// for both.
TEST(WildcardTest, Table) {
    const MatchCase cases[] = {
        {"TL.EXE", "tl.exe", true},     {"TL.EXE", "TL.EXEX", false},
        {"*.*", "README", true},        {"*.*", "A.B", true},
        {"*", "ANY.THING", true},       {"*.TXT", "a.txt", true},
        {"*.TXT", "A.TXT.BAK", false},  {"NAME.*", "NAME", true},
        {"NAME.*", "NAMES", false},     {"TL?.EXE", "TLX.EXE", true},
        {"TL?.EXE", "TLXY.EXE", false}, {"A*B*C", "AXXBXXC", true},
        {"A*B*C", "AXXBXX", false},     {"*-1062V.ZIP", "TL-1062V.ZIP", true},
        {"\x81*", "\x81" "BER", true},  {"?", "", false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(paths::Matches(T(c.pattern), T(c.name)), c.match);
    }
}

// ---- Mapping onto the host -------------------------------------------------

using MappingTest = DriveTest;

// Reads a whole DOS file through the handle wrappers.
std::string DosRead(const std::string& name) {
    dos::Handle h = dos::OpenHandle(T(name));
    // A failed open gives the negated error code. It is returned as text so that a failing
    // comparison shows the code, for example "<open -3>", where an empty string would look like an
    // empty file.
    if (h < 0) return "<open " + std::to_string(h) + ">";
    std::string out;
    uint8_t buf[512];
    for (;;) {
        uint16_t n = dos::ReadHandle(h, sizeof buf, buf);
        // A count of 0 is the end of the file. The error state belongs to the latest call, so it
        // is asked for right after the read and before the handle is closed.
        if (dos::LastCallFailed() || n == 0) break;
        out.append(reinterpret_cast<char*>(buf), n);
    }
    dos::CloseHandle(h);
    return out;
}

// The host directory keeps its own spelling while DOS sees upper case. Changing directory also
// moves the host process, so HostCwd must show the real "Download/Sub".
TEST_F(MappingTest, ComponentsMatchWithoutRegardToCase) {
    drive.MakeDir("Download/Sub");
    drive.WriteFile("Download/Sub/ReadMe.txt", "mixed");
    drive.Start();
    EXPECT_EQ(dos::ChangeDirectory(T("c:\\DOWNLOAD\\sub")), 0);
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\DOWNLOAD\\SUB");
    EXPECT_EQ(HostCwd(), drive.Path("Download/Sub"));
    EXPECT_EQ(DosRead("README.TXT"), "mixed");
    EXPECT_EQ(DosRead("\\download\\SUB\\readme.TXT"), "mixed");
    // A new name is made as spelled, next to the existing ones.
    dos::Handle h = dos::CreateHandle(T("NEW.TXT"));
    // Handles 0 to 4 are the standard DOS devices, so a file gets 5 or more. The assertion also
    // stops the test before a negative error code is passed on as a handle.
    ASSERT_GE(h, 5);
    dos::CloseHandle(h);
    EXPECT_TRUE(drive.Exists("Download/Sub/NEW.TXT"));
}

// Needs a host file system that tells letter case apart, as the three spellings must exist side by
// side.
TEST_F(MappingTest, ExactSpellingWinsThenFirstInByteOrder) {
    drive.WriteFile("readme", "lower");
    drive.WriteFile("ReadMe", "mixed");
    drive.WriteFile("README", "upper");
    drive.Start();
    EXPECT_EQ(DosRead("readme"), "lower");
    EXPECT_EQ(DosRead("ReadMe"), "mixed");
    EXPECT_EQ(DosRead("README"), "upper");
    // No file has this spelling, so byte order decides. Capitals come before small letters, which
    // gives README, ReadMe, readme.
    EXPECT_EQ(DosRead("rEADME"), "upper");  // "README" sorts first
    // Creating over a name that exists in another case truncates that file.
    drive.WriteFile("only.txt", "old");
    dos::Handle h = dos::CreateHandle(T("ONLY.TXT"));
    ASSERT_GE(h, 5);
    dos::CloseHandle(h);
    EXPECT_EQ(drive.ReadFile("only.txt"), "");
    // If a second file were made here, two host files would answer to one DOS name, and the old
    // contents would still be there.
    EXPECT_FALSE(drive.Exists("ONLY.TXT"));
}

TEST_F(MappingTest, CodePage437NamesOnTheHost) {
    drive.Start();
    dos::Handle h = dos::CreateHandle(T("\x81" "BER.TXT"));
    ASSERT_GE(h, 5);
    dos::CloseHandle(h);
    EXPECT_TRUE(drive.Exists("\xC3\xBC" "BER.TXT"));
    h = dos::CreateHandle(T("OLD\xFF.EXE"));
    ASSERT_GE(h, 5);
    dos::CloseHandle(h);
    EXPECT_TRUE(drive.Exists("OLD\xC2\xA0.EXE"));

    drive.WriteFile("caf\xC3\xA9.txt", "coffee");  // e acute is 82h
    dos::FindData f;
    ASSERT_EQ(dos::FindFirst(T("CAF\x82.TXT"), dos::kArchive, f), 0);
    // The letters a to z are reported in upper case, but byte 82h comes back as it is.
    EXPECT_EQ(S(f.name), "CAF\x82.TXT");
    EXPECT_EQ(f.size, 6);
    // "?" stands for one DOS character, although FFh takes two bytes in the host name.
    ASSERT_EQ(dos::FindFirst(T("OLD?.EXE"), dos::kArchive, f), 0);
    EXPECT_EQ(S(f.name), "OLD\xFF.EXE");
    EXPECT_EQ(DosRead("caf\x82.txt"), "coffee");
}

TEST_F(MappingTest, HostNamesCodePage437LacksAreInvisible) {
    drive.WriteFile("price\xE2\x82\xAC.txt", "euro");
    drive.Start();
    dos::FindData f;
    EXPECT_EQ(dos::FindFirst(T("PRICE*.*"), dos::kArchive, f), 18);
    // 18 is the DOS code for no more files. "*.*" would match whatever form the name was given, so
    // this shows that the file is skipped and not listed under an altered name.
    EXPECT_EQ(dos::FindFirst(T("*.*"), dos::kArchive, f), 18);
}

TEST_F(MappingTest, RootParentAndTrailingBackslash) {
    drive.MakeDir("DOWNLOAD");
    drive.Start();
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\");
    // Going up from the root succeeds and changes nothing; it is not an error.
    EXPECT_EQ(dos::ChangeDirectory(T("..")), 0);  // no climbing out of the drive
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\");
    EXPECT_EQ(HostCwd(), drive.Path());
    // The directory exists, so the 3 comes from the closing backslash alone. A refused change must
    // leave the current directory as it was.
    EXPECT_EQ(dos::ChangeDirectory(T("DOWNLOAD\\")), 3);
    EXPECT_EQ(dos::ChangeDirectory(T("C:\\DOWNLOAD\\")), 3);
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\");
    EXPECT_EQ(dos::ChangeDirectory(T("DOWNLOAD")), 0);
    EXPECT_EQ(dos::ChangeDirectory(T("..\\..\\..")), 0);
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\");
    EXPECT_EQ(dos::ChangeDirectory(T("\\DOWNLOAD\\..\\DOWNLOAD\\.")), 0);
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\DOWNLOAD");
    EXPECT_EQ(dos::ChangeDirectory(T("\\")), 0);
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\");
    EXPECT_EQ(HostCwd(), drive.Path());
    EXPECT_EQ(dos::MakeDirectory(T("NEW\\")), 3);
    EXPECT_FALSE(drive.Exists("NEW"));
}

TEST_F(MappingTest, UnmappedDriveIsInvalid) {
    // The file is on C:, so a call that fell back to the current drive would find it and fail the
    // test.
    drive.WriteFile("FILE", "x");
    drive.Start();
    dos::FindData f;
    // FreeSpace counts drives from 1 and SelectDrive from 0, so 4 here and 3 below are both D:.
    EXPECT_EQ(dos::FreeSpace(4), -1);  // D:
    EXPECT_FALSE(dos::SelectDrive(3));
    EXPECT_EQ(dos::CurrentDrive(), 2);
    // The handle calls give the error negated, the others give it as a positive number. For the
    // same missing drive ChangeDirectory reports 15, while the others report 3.
    EXPECT_EQ(dos::OpenHandle(T("D:\\FILE")), -3);
    EXPECT_EQ(dos::CreateHandle(T("D:FILE")), -3);
    EXPECT_EQ(dos::FindFirst(T("D:\\*.*"), dos::kArchive, f), 3);
    EXPECT_EQ(dos::ChangeDirectory(T("D:\\")), 15);
    EXPECT_EQ(dos::MakeDirectory(T("D:\\NEW")), 3);
    EXPECT_EQ(dos::DeleteFile(T("D:\\FILE")), 3);
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\");
    EXPECT_EQ(HostCwd(), drive.Path());
}

TEST_F(MappingTest, StartsInTheHostDirectoryByLongestPrefix) {
    std::string d = drive.MapDrive('D', drive.MakeDir("deep/ddrive"));  // inside C:, so D: is longer
    drive.MakeDir("deep/ddrive/Work");
    drive.MakeDir("deep/other");
    // This directory lies under both drive roots. Taking the first match would give
    // C:\DEEP\DDRIVE\WORK.
    drive.Start(d + "/Work");
    EXPECT_EQ(dos::CurrentDrive(), 3);
    EXPECT_EQ(S(dos::CurrentDirectory()), "D:\\WORK");
    EXPECT_EQ(dos::SelectDrive(2), true);
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\");  // other drives start at their root
    // A second start in the same test drops the drive and directories chosen before, while the
    // mapping of D: stays.
    drive.Start("deep/other");
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\DEEP\\OTHER");
}

TEST_F(MappingTest, StartOutsideEveryDriveIsTheRootOfC) {
    std::string elsewhere = MakeHostDir(drive.Beside("outside"));
    drive.Start(elsewhere);
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\");
    // The host process is moved as well, so that its directory and the DOS one agree from the
    // start.
    EXPECT_EQ(HostCwd(), drive.Path());
}

// The start directory becomes the deepest parent that can be named in full. "deeper" is a valid
// name by itself, but the path to it contains a character that code page 437 lacks.
TEST_F(MappingTest, StartBelowANameDosCannotWrite) {
    drive.MakeDir("ok/bad\xE2\x82\xAC/deeper");
    drive.Start("ok/bad\xE2\x82\xAC/deeper");
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\OK");
    EXPECT_EQ(HostCwd(), drive.Path("ok"));
}

// A mapping counts only if it is an absolute path to a directory: E: points at a plain file and F:
// is relative. Both act like drives that are not mapped.
TEST_F(MappingTest, MappingThatIsNoDirectoryIsInvalid) {
    WriteHost(drive.Beside("plainfile"), "");
    drive.MapDrive('E', drive.Beside("plainfile"));
    drive.MapDrive('F', "relative/dir");
    drive.Start();
    EXPECT_FALSE(dos::SelectDrive(4));
    EXPECT_FALSE(dos::SelectDrive(5));
    EXPECT_EQ(dos::FreeSpace(5), -1);
}

TEST_F(MappingTest, ProgramPathThroughTheDrives) {
    drive.MakeDir("Bin");
    drive.WriteFile("Bin/tl-1062v.exe", "MZ");
    std::string program = drive.Path("Bin/tl-1062v.exe");
    drive.Start("", program);
    EXPECT_EQ(S(dos::ProgramPath()), "C:\\BIN\\TL-1062V.EXE");
    // The path must be usable as an ordinary DOS name, so it is passed back in; the size 2 is the
    // "MZ" written above.
    dos::FindData f;
    EXPECT_EQ(dos::FindFirst(dos::ProgramPath(), dos::kArchive, f), 0);
    EXPECT_EQ(f.size, 2);

    // Not on any drive: a name that opens and finds nothing.
    std::string outside = MakeHostDir(drive.Beside("outside")) + "/TL-1062V.EXE";
    WriteHost(outside, "MZ");
    drive.Start("", outside);
    // "?" is no drive letter, so this name keeps the program's file name but cannot resolve to a
    // file.
    EXPECT_EQ(S(dos::ProgramPath()), "?:\\TL-1062V.EXE");
    EXPECT_LT(dos::OpenHandle(dos::ProgramPath()), 0);
    EXPECT_NE(dos::FindFirst(dos::ProgramPath(), dos::kArchive, f), 0);
}

}  // namespace
