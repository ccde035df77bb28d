// The DOS handle wrappers and file services on temporary host directories:
// open and create results, read-only as DOS has it (also as root), hidden
// files, links, program files, date and time, free space, directory changes
// with drive letters, failures injected through the system call table, running
// programs, and the program lookup of the command interpreter.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/progfind.h"
#include "platform/sys/syscalls.h"
#include "support/fixture.h"

using tvtest::HostCwd;
using tvtest::MakeHostDir;
using tvtest::ReadHost;
using tvtest::S;
using tvtest::T;
using tvtest::WriteHost;

namespace {

using FilesTest = DriveTest;

// ---- Open and create -------------------------------------------------------

struct OpenCase {
    const char* what;
    const char* name;
    int open;    // OpenHandle: >= 0 means a handle
    int create;  // CreateHandle
};

TEST_F(FilesTest, OpenAndCreateResults) {
    drive.MakeDir("DIR");
    drive.WriteFile("PLAIN.TXT", "plain");
    drive.WriteFile("LOCKED.TXT", "locked", 0444);
    drive.WriteFile(".HIDDEN", "hidden");
    WriteHost(drive.Beside("outside.txt"), "target");
    symlink(drive.Beside("outside.txt").c_str(), drive.Path("LINK.TXT").c_str());
    mkfifo(drive.Path("FIFO").c_str(), 0666);
    drive.Start();
    const OpenCase cases[] = {
        {"ordinary file", "PLAIN.TXT", 0, 0},
        {"lower case", "plain.txt", 0, 0},
        {"hidden file opens by name", ".HIDDEN", 0, 0},
        {"missing file", "NONE.TXT", -2, 0},
        {"missing directory", "NODIR\\X.TXT", -3, -3},
        {"file used as directory", "PLAIN.TXT\\X", -3, -3},
        {"directory", "DIR", -5, -5},
        {"read-only", "LOCKED.TXT", -5, -5},
        {"link to a file: read through, never written through", "LINK.TXT", 0, -5},
        {"device", "FIFO", -5, -5},
        {"wildcard", "*.TXT", -2, -2},
        {"bad name", "A|B", -3, -3},
        {"unmapped drive", "Q:\\PLAIN.TXT", -3, -3},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.name);
        dos::Handle h = dos::OpenHandle(T(c.name));
        if (c.open == 0) {
            EXPECT_GE(h, 5);
            EXPECT_FALSE(dos::LastCallFailed());
            dos::CloseHandle(h);
        } else {
            EXPECT_EQ(h, c.open);
            EXPECT_TRUE(dos::LastCallFailed());
        }
        h = dos::CreateHandle(T(c.name));
        if (c.create == 0) {
            EXPECT_GE(h, 5);
            dos::CloseHandle(h);
        } else {
            EXPECT_EQ(h, c.create);
        }
    }
    // What was refused is untouched; the link's target above all.
    EXPECT_EQ(drive.ReadFile("LOCKED.TXT"), "locked");
    EXPECT_EQ(ReadHost(drive.Beside("outside.txt")), "target");
    EXPECT_EQ(drive.ReadFile("PLAIN.TXT"), "");  // created over: truncated
    EXPECT_TRUE(drive.Exists("NONE.TXT"));
}

// A link that a search finds opens, in both modes, as its target for reading
// only: the target is read, and neither a write nor a date reaches it.
TEST_F(FilesTest, LinkIsReadThroughButNeverWrittenThrough) {
    WriteHost(drive.Beside("release.zip"), "zipdata");
    symlink(drive.Beside("release.zip").c_str(), drive.Path("TL-1062V.ZIP").c_str());
    struct stat before;
    ASSERT_EQ(stat(drive.Beside("release.zip").c_str(), &before), 0);
    drive.Start();
    dos::FindData f;
    ASSERT_EQ(dos::FindFirst(T("TL-1062V.ZIP"), dos::kArchive, f), 0);
    for (bool readWrite : {true, false}) {
        SCOPED_TRACE(readWrite ? "mode 42h" : "mode 40h");
        dos::Handle h = readWrite ? dos::OpenHandle(T("tl-1062v.zip")) : dos::OpenForReading(T("TL-1062V.ZIP"));
        ASSERT_GE(h, 5);
        char buf[16] = {};
        EXPECT_EQ(dos::ReadHandle(h, 16, buf), f.size);
        EXPECT_STREQ(buf, "zipdata");
        EXPECT_EQ(dos::WriteHandle(h, 1, "x"), 5);
        EXPECT_TRUE(dos::LastCallFailed());
        EXPECT_EQ(dos::WriteHandle(h, 0, nullptr), 5);  // no truncation either
        dos::SetFileDateTime(h, (12 << 9) | (3 << 5) | 21, 0);
        EXPECT_TRUE(dos::LastCallFailed());
        dos::CloseHandle(h);
    }
    struct stat after;
    ASSERT_EQ(stat(drive.Beside("release.zip").c_str(), &after), 0);
    EXPECT_EQ(ReadHost(drive.Beside("release.zip")), "zipdata");
    EXPECT_EQ(after.st_mtime, before.st_mtime);
}

TEST_F(FilesTest, WriteReadSeekAndHandleNumbers) {
    drive.Start();
    dos::Handle h = dos::CreateHandle(T("DATA.BIN"));
    ASSERT_EQ(h, 5);  // 0-4 are the standard devices
    EXPECT_EQ(dos::WriteHandle(h, 10, "0123456789"), 10);
    EXPECT_FALSE(dos::LastCallFailed());
    dos::SeekHandle(h, 4);
    char buf[16] = {};
    EXPECT_EQ(dos::ReadHandle(h, 16, buf), 6);  // to the end of the file
    EXPECT_STREQ(buf, "456789");
    EXPECT_EQ(dos::ReadHandle(h, 16, buf), 0);
    EXPECT_FALSE(dos::LastCallFailed());
    dos::SeekHandle(h, 3);
    EXPECT_EQ(dos::WriteHandle(h, 0, nullptr), 0);  // a write of nothing ends the file here
    dos::CloseHandle(h);
    EXPECT_EQ(drive.ReadFile("DATA.BIN"), "012");

    // Fifteen handles (5-19) at once, then "too many open files".
    std::vector<dos::Handle> open;
    for (int i = 0; i < 15; ++i) open.push_back(dos::OpenHandle(T("DATA.BIN")));
    for (int i = 0; i < 15; ++i) EXPECT_EQ(open[static_cast<size_t>(i)], 5 + i);
    EXPECT_EQ(dos::OpenHandle(T("DATA.BIN")), -4);
    dos::CloseHandle(12);
    EXPECT_EQ(dos::OpenHandle(T("DATA.BIN")), 12);
}

TEST_F(FilesTest, InvalidHandles) {
    drive.Start();
    char buf[4];
    const dos::Handle bad[] = {-1, 0, 4, 5, 19, 20, 300};
    for (dos::Handle h : bad) {
        SCOPED_TRACE("handle " + std::to_string(h));
        EXPECT_EQ(dos::ReadHandle(h, 4, buf), 6);
        EXPECT_TRUE(dos::LastCallFailed());
        EXPECT_EQ(dos::WriteHandle(h, 4, "abcd"), 6);
        EXPECT_TRUE(dos::LastCallFailed());
        dos::CloseHandle(h);
        EXPECT_TRUE(dos::LastCallFailed());
    }
    dos::Handle h = dos::CreateHandle(T("X"));
    dos::CloseHandle(h);
    EXPECT_EQ(dos::WriteHandle(h, 1, "a"), 6);  // closed
}

TEST_F(FilesTest, ReadOnlyHoldsEvenForRoot) {
    drive.WriteFile("TL.EXE", "old", 0555);
    drive.Start();
    EXPECT_EQ(dos::OpenHandle(T("TL.EXE")), -5);
    EXPECT_EQ(dos::CreateHandle(T("TL.EXE")), -5);
    EXPECT_EQ(dos::DeleteFile(T("TL.EXE")), 5);
    EXPECT_EQ(drive.ReadFile("TL.EXE"), "old");
    dos::FindData f;
    ASSERT_EQ(dos::FindFirst(T("TL.EXE"), dos::kArchive, f), 0);
    EXPECT_EQ(f.attr, dos::kArchive | dos::kReadOnly);
}

// A directory without the owner's write bit takes no new file or directory,
// also for root; a file already in it is not created over either, since a file
// is written anew beside its name before it takes that name.
TEST_F(FilesTest, ReadOnlyDirectoryTakesNoNewEntriesEvenForRoot) {
    drive.MakeDir("RO");
    drive.WriteFile("RO/OLD.TXT", "old");
    chmod(drive.Path("RO").c_str(), 0555);
    drive.Start();
    EXPECT_EQ(dos::CreateHandle(T("RO\\TE$T.$$$")), -5);
    EXPECT_EQ(dos::MakeDirectory(T("RO\\SUB")), 5);
    EXPECT_FALSE(drive.Exists("RO/TE$T.$$$"));
    EXPECT_FALSE(drive.Exists("RO/SUB"));
    EXPECT_EQ(dos::CreateHandle(T("RO\\OLD.TXT")), -5);
    EXPECT_EQ(drive.ReadFile("RO/OLD.TXT"), "old");
    chmod(drive.Path("RO").c_str(), 0755);
    dos::Handle h = dos::CreateHandle(T("RO\\NEW.TXT"));
    EXPECT_GE(h, 5);
    dos::CloseHandle(h);
}

TEST_F(FilesTest, RunningProgramOpensForReading) {
    // This test program is running: the host refuses it for writing.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string path = self;
    std::string dir = path.substr(0, path.rfind('/'));
    std::string name = path.substr(path.rfind('/') + 1);
    drive.MapDrive('E', dir);
    drive.Start();
    dos::Handle h = dos::OpenHandle(T("E:\\" + name));
    ASSERT_GE(h, 5);
    char head[4];
    EXPECT_EQ(dos::ReadHandle(h, 4, head), 4);
    EXPECT_EQ(memcmp(head, "\x7F" "ELF", 4), 0);
    EXPECT_EQ(dos::WriteHandle(h, 1, "x"), 5);  // access denied, nothing written
    EXPECT_TRUE(dos::LastCallFailed());
    dos::CloseHandle(h);
}

TEST_F(FilesTest, ProgramNamesGetExecuteBits) {
    mode_t mask = umask(0);
    umask(mask);
    const mode_t fresh = 0111 & ~mask;  // new files: 0777 less the umask
    struct Case {
        const char* name;
        mode_t before;  // mode of an existing file, 0 for none
        mode_t exec;    // execute bits afterwards
    };
    const Case cases[] = {
        {"TL.EXE", 0, fresh},
        {"tl2.exe", 0, fresh},
        {"RUN.BAT", 0, fresh},
        {"X.Com", 0, fresh},
        {"OLD.COM", 0640, 0110},  // existing: execute where it can be read
        {"TL.TXT", 0, 0},
        {"EXE", 0, 0},
        {"TLEXE", 0, 0},
        {"OLD.TXT", 0640, 0},
    };
    for (const Case& c : cases)
        if (c.before) drive.WriteFile(c.name, "old", c.before);
    drive.Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dos::Handle h = dos::CreateHandle(T(c.name));
        ASSERT_GE(h, 5);
        dos::CloseHandle(h);
        struct stat st;
        ASSERT_EQ(stat(drive.Path(c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0111, c.exec);
        EXPECT_EQ(st.st_size, 0);
    }
}

// ---- Files by name ---------------------------------------------------------

TEST_F(FilesTest, DeleteAndRename) {
    drive.WriteFile("A.TXT", "a");
    drive.WriteFile("B.TXT", "b");
    drive.WriteFile("lower.txt", "l");
    drive.MakeDir("DIR");
    WriteHost(drive.Beside("target"), "t");
    symlink(drive.Beside("target").c_str(), drive.Path("LINK").c_str());
    drive.MapDrive('D', MakeHostDir(drive.Beside("d")));
    drive.Start();
    EXPECT_EQ(dos::DeleteFile(T("NONE")), 2);
    EXPECT_EQ(dos::DeleteFile(T("NODIR\\NONE")), 3);
    EXPECT_EQ(dos::DeleteFile(T("DIR")), 5);
    EXPECT_EQ(dos::DeleteFile(T("LINK")), 0);  // the link goes, its target stays
    EXPECT_FALSE(drive.Exists("LINK"));
    EXPECT_EQ(ReadHost(drive.Beside("target")), "t");
    EXPECT_EQ(dos::DeleteFile(T("a.txt")), 0);
    EXPECT_FALSE(drive.Exists("A.TXT"));

    EXPECT_EQ(dos::RenameFile(T("NONE"), T("X")), 2);
    EXPECT_EQ(dos::RenameFile(T("B.TXT"), T("NODIR\\X")), 3);
    EXPECT_EQ(dos::RenameFile(T("B.TXT"), T("D:\\B.TXT")), 17);
    EXPECT_EQ(dos::RenameFile(T("B.TXT"), T("LOWER.TXT")), 5);  // exists in another case
    EXPECT_EQ(drive.ReadFile("lower.txt"), "l");
    EXPECT_EQ(dos::RenameFile(T("B.TXT"), T("NODELIST.AUT")), 0);
    EXPECT_EQ(drive.ReadFile("NODELIST.AUT"), "b");
    EXPECT_EQ(dos::RenameFile(T("LOWER.TXT"), T("LOWER.TXT")), 0);  // only the case changes
    EXPECT_EQ(drive.ReadFile("LOWER.TXT"), "l");
    EXPECT_FALSE(drive.Exists("lower.txt"));
}

TEST_F(FilesTest, MakeDirectory) {
    drive.WriteFile("FILE", "");
    drive.Start();
    EXPECT_EQ(dos::MakeDirectory(T("C:\\TOLLVANE")), 0);
    EXPECT_TRUE(std::filesystem::is_directory(drive.Path("TOLLVANE")));
    EXPECT_EQ(dos::MakeDirectory(T("tollvane")), 5);  // exists
    EXPECT_EQ(dos::MakeDirectory(T("FILE")), 5);
    EXPECT_EQ(dos::MakeDirectory(T("\\")), 5);
    EXPECT_EQ(dos::MakeDirectory(T("A\\B")), 3);  // one level only
    EXPECT_FALSE(drive.Exists("A"));
    EXPECT_EQ(dos::MakeDirectory(T("TOLLVANE\\SUB")), 0);
    EXPECT_TRUE(std::filesystem::is_directory(drive.Path("TOLLVANE/SUB")));
}

// ---- Directory search ------------------------------------------------------

TEST_F(FilesTest, FindFirstFindsOrdinaryFilesOnly) {
    drive.WriteFile("tl-1062v.zip", std::string(1234, 'z'));
    drive.WriteFile(".HIDDEN", "h");
    drive.MakeDir("SUBDIR");
    drive.MakeDir("DIR.EXE");
    WriteHost(drive.Beside("target"), "12345");
    symlink(drive.Beside("target").c_str(), drive.Path("LINKED.TXT").c_str());
    symlink(drive.Beside("gone").c_str(), drive.Path("DANGLING.TXT").c_str());
    symlink(drive.Beside("").c_str(), drive.Path("DIRLINK").c_str());
    drive.Start();
    struct Case {
        const char* pattern;
        int status;
        const char* name;
        int32_t size;
    };
    const Case cases[] = {
        {"TL-1062V.ZIP", 0, "TL-1062V.ZIP", 1234},
        {"c:\\Tl-1062v.Zip", 0, "TL-1062V.ZIP", 1234},
        {"*.ZIP", 0, "TL-1062V.ZIP", 1234},
        {"LINKED.TXT", 0, "LINKED.TXT", 5},
        {".HIDDEN", 2, nullptr, 0},
        {"SUBDIR", 2, nullptr, 0},
        {"*.EXE", 18, nullptr, 0},
        {"DANGLING.TXT", 2, nullptr, 0},
        {"DIRLINK", 2, nullptr, 0},
        {"NONE", 2, nullptr, 0},
        {"NODIR\\*.*", 3, nullptr, 0},
        {"C:\\", 3, nullptr, 0},
        {"Q:\\*.*", 3, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        dos::FindData f;
        f.name = T("?");
        EXPECT_EQ(dos::FindFirst(T(c.pattern), dos::kArchive, f), c.status);
        if (c.status == 0) {
            EXPECT_EQ(S(f.name), c.name);
            EXPECT_EQ(f.size, c.size);
            EXPECT_EQ(f.attr, dos::kArchive);
        }
    }
    // With the attribute bits for them, hidden files and directories are found too.
    dos::FindData f;
    EXPECT_EQ(dos::FindFirst(T(".hidden"), dos::kArchive | dos::kHidden, f), 0);
    EXPECT_EQ(f.attr, dos::kArchive | dos::kHidden);
    EXPECT_EQ(dos::FindFirst(T("subdir"), dos::kDirectory, f), 0);
    EXPECT_EQ(S(f.name), "SUBDIR");
    EXPECT_EQ(f.attr, dos::kDirectory);
}

TEST_F(FilesTest, FindFirstSizeWrapsAsADosLong) {
    drive.Start();
    int fd = open(drive.Path("BIG.DAT").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    bool sparse = ftruncate(fd, (1LL << 31) + 5) == 0;
    close(fd);
    if (!sparse) GTEST_SKIP() << "no large sparse file here";
    dos::FindData f;
    ASSERT_EQ(dos::FindFirst(T("BIG.DAT"), dos::kArchive, f), 0);
    EXPECT_EQ(f.size, INT32_MIN + 5);
}

TEST_F(FilesTest, SetDateTimeIsLocalTime) {
    drive.Start();
    const uint16_t date = (12 << 9) | (3 << 5) | 21;  // 21 March 1992
    const uint16_t time = (1 << 11) | (1 << 5) | 0;   // 01:01:00
    dos::Handle h = dos::CreateHandle(T("STAMPED.TXT"));
    ASSERT_GE(h, 5);
    dos::WriteHandle(h, 3, "abc");
    dos::SetFileDateTime(h, date, time);
    EXPECT_FALSE(dos::LastCallFailed());
    dos::WriteHandle(h, 3, "def");  // a later write does not undo the stamp
    dos::CloseHandle(h);
    struct stat st;
    ASSERT_EQ(stat(drive.Path("STAMPED.TXT").c_str(), &st), 0);
    struct tm tm;
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year, 92);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 21);
    EXPECT_EQ(tm.tm_hour, 1);
    EXPECT_EQ(tm.tm_min, 1);
    EXPECT_EQ(tm.tm_sec, 0);
    dos::FindData f;
    ASSERT_EQ(dos::FindFirst(T("STAMPED.TXT"), dos::kArchive, f), 0);
    EXPECT_EQ(f.date, date);
    EXPECT_EQ(f.time, time);
    EXPECT_EQ(f.size, 6);
    dos::SetFileDateTime(h, date, time);  // closed handle
    EXPECT_TRUE(dos::LastCallFailed());
}

// The date goes on the open file at once, as its modification time: before the
// close, the file under its temporary name has it (and its access time is left
// alone); a close after no further write leaves it as it is.
TEST_F(FilesTest, TheDateIsSetOnTheOpenFile) {
    drive.Start();
    const uint16_t date = (12 << 9) | (3 << 5) | 21, time = (1 << 11) | (1 << 5);  // 21 March 1992, 01:01
    dos::Handle h = dos::CreateHandle(T("STAMPED.TXT"));
    ASSERT_GE(h, 5);
    dos::WriteHandle(h, 3, "abc");
    const std::vector<std::string> temps = tvtest::Temporaries(drive.Path());
    ASSERT_EQ(temps.size(), 1u);
    struct stat before;
    ASSERT_EQ(stat(drive.Path(temps[0]).c_str(), &before), 0);
    dos::SetFileDateTime(h, date, time);
    EXPECT_FALSE(dos::LastCallFailed());
    struct stat st;
    ASSERT_EQ(stat(drive.Path(temps[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, tvtest::ReleaseTime());
    EXPECT_EQ(st.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, before.st_atim.tv_nsec);
    dos::CloseHandle(h);
    EXPECT_FALSE(dos::LastCallFailed());
    ASSERT_EQ(stat(drive.Path("STAMPED.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, tvtest::ReleaseTime());
}

// ---- Drives and directories ------------------------------------------------

TEST_F(FilesTest, ChangeDirectoryWithDriveLetters) {
    drive.MakeDir("DOWNLOAD");
    std::string d = drive.MapDrive('D', MakeHostDir(drive.Beside("d")));
    MakeHostDir(drive.Beside("d/Work/Deeper"));
    drive.Start();
    EXPECT_EQ(dos::ChangeDirectory(T("DOWNLOAD")), 0);
    // A failed change after the drive was selected leaves the new drive current.
    EXPECT_EQ(dos::ChangeDirectory(T("D:\\NOPE")), 3);
    EXPECT_EQ(dos::CurrentDrive(), 3);
    EXPECT_EQ(S(dos::CurrentDirectory()), "D:\\");
    EXPECT_EQ(HostCwd(), d);
    EXPECT_EQ(dos::ChangeDirectory(T("d:work")), 0);
    EXPECT_EQ(dos::ChangeDirectory(T("DEEPER")), 0);
    EXPECT_EQ(S(dos::CurrentDirectory()), "D:\\WORK\\DEEPER");
    EXPECT_EQ(HostCwd(), d + "/Work/Deeper");
    // "C:" alone only selects the drive, which kept its own directory.
    EXPECT_EQ(dos::ChangeDirectory(T("C:")), 0);
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\DOWNLOAD");
    EXPECT_EQ(HostCwd(), drive.Path("DOWNLOAD"));
    EXPECT_TRUE(dos::SelectDrive(3));
    EXPECT_EQ(S(dos::CurrentDirectory()), "D:\\WORK\\DEEPER");
    EXPECT_EQ(HostCwd(), d + "/Work/Deeper");
    // A name relative to another drive's directory; the file lands there.
    dos::Handle h = dos::CreateHandle(T("C:NEW.TXT"));
    ASSERT_GE(h, 5);
    dos::CloseHandle(h);
    EXPECT_TRUE(drive.Exists("DOWNLOAD/NEW.TXT"));
    EXPECT_EQ(dos::ChangeDirectory(T("1:\\")), 15);
    EXPECT_EQ(dos::ChangeDirectory(T("Q:\\")), 15);
    EXPECT_EQ(dos::ChangeDirectory(T("")), 3);
    EXPECT_EQ(dos::ChangeDirectory(T("C:\\DOWNLOAD\\NEW.TXT")), 3);  // not a directory
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\DOWNLOAD");
}

TEST_F(FilesTest, RemovedCurrentDirectoryFallsBackToTheRoot) {
    drive.MakeDir("GONE");
    drive.MapDrive('D', MakeHostDir(drive.Beside("d")));
    drive.Start();
    ASSERT_EQ(dos::ChangeDirectory(T("GONE")), 0);
    ASSERT_TRUE(dos::SelectDrive(3));
    rmdir(drive.Path("GONE").c_str());
    ASSERT_TRUE(dos::SelectDrive(2));
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\");
    EXPECT_EQ(HostCwd(), drive.Path());
}

// statvfs stand-ins that report a given free space.
uint64_t fakeFreeBlocks = 0;
int FakeStatvfs(const char*, struct statvfs* st) {
    memset(st, 0, sizeof *st);
    st->f_frsize = 4096;
    st->f_bavail = fakeFreeBlocks;
    return 0;
}

TEST_F(FilesTest, FreeSpace) {
    drive.MapDrive('D', MakeHostDir(drive.Beside("d")));
    drive.Start();
    struct statvfs vfs;
    ASSERT_EQ(statvfs(drive.Path().c_str(), &vfs), 0);
    uint64_t real = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    int32_t expect = real > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(real);
    int32_t got = dos::FreeSpace(0);
    // The disk may change a little between the two calls.
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expect), 16.0 * 1024 * 1024);
    EXPECT_EQ(dos::FreeSpace(3), got);  // C: is the current drive

    sys::table.osStatvfs = FakeStatvfs;
    const struct {
        uint64_t blocks;
        int32_t bytes;
    } cases[] = {{0, 0}, {1, 4096}, {524287, 2147479552}, {524288, 2147483647}, {1ull << 40, 2147483647}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        fakeFreeBlocks = c.blocks;
        EXPECT_EQ(dos::FreeSpace(0), c.bytes);
        EXPECT_EQ(dos::FreeSpace(4), c.bytes);  // D:
    }
    EXPECT_EQ(dos::FreeSpace(5), -1);   // E: is not mapped
    EXPECT_EQ(dos::FreeSpace(27), -1);  // no such letter
}

// ---- Injected failures -----------------------------------------------------

// write() stand-in: the first writeBudget bytes go through, then writeErrno.
size_t writeBudget = 0;
int writeErrno = 0;
size_t writeChunk = 0;  // most bytes per call, 0 = no limit
ssize_t FakeWrite(int fd, const void* buf, size_t n) {
    if (writeChunk && n > writeChunk) n = writeChunk;
    if (n > writeBudget) n = writeBudget;
    if (n == 0) {
        errno = writeErrno;
        return -1;
    }
    writeBudget -= n;
    return write(fd, buf, n);
}

TEST_F(FilesTest, WriteFailuresGiveShortCountsOrErrors) {
    struct Case {
        const char* what;
        size_t budget;
        int err;
        size_t chunk;
        uint16_t count;
        bool failed;
    };
    const Case cases[] = {
        {"all fits", 5000, ENOSPC, 0, 1000, false},
        {"short host writes add up", 5000, ENOSPC, 7, 1000, false},
        {"disk full midway", 300, ENOSPC, 0, 300, false},
        {"disk full in small pieces", 300, ENOSPC, 64, 300, false},
        {"disk full at once", 0, ENOSPC, 0, 0, false},
        {"quota", 10, EDQUOT, 0, 10, false},
        {"i/o error midway", 300, EIO, 0, 300, false},
        {"i/o error at once", 0, EIO, 0, 29, true},
        {"interrupted, then full", 0, EINTR, 0, 0, false},
    };
    drive.Start();
    char data[1000];
    memset(data, 'w', sizeof data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dos::Handle h = dos::CreateHandle(T("OUT.BIN"));
        ASSERT_GE(h, 5);
        writeBudget = c.budget;
        writeErrno = c.err;
        writeChunk = c.chunk;
        sys::table.osWrite = FakeWrite;
        if (c.err == EINTR) {
            // EINTR is retried: let the retry run into a full disk.
            sys::table.osWrite = [](int, const void*, size_t) -> ssize_t {
                static int calls = 0;
                errno = ++calls == 1 ? EINTR : ENOSPC;
                return -1;
            };
        }
        EXPECT_EQ(dos::WriteHandle(h, sizeof data, data), c.count);
        EXPECT_EQ(dos::LastCallFailed(), c.failed);
        sys::ResetSyscalls();
        dos::CloseHandle(h);
        size_t kept = c.failed ? 0 : c.count;
        EXPECT_EQ(drive.ReadFile("OUT.BIN"), std::string(kept, 'w'));
    }
}

// read() stand-in: at most readChunk bytes per call; a readFailAt-th call fails.
size_t readChunk = 0;
int readCalls = 0;
int readFailAt = 0;
ssize_t FakeRead(int fd, void* buf, size_t n) {
    if (++readCalls == readFailAt) {
        errno = EIO;
        return -1;
    }
    return read(fd, buf, n < readChunk ? n : readChunk);
}

TEST_F(FilesTest, ShortHostReadsAreJoinedAndErrorsReported) {
    std::string content;
    for (int i = 0; i < 300; ++i) content += static_cast<char>('a' + i % 26);
    drive.WriteFile("IN.BIN", content);
    drive.Start();
    struct Case {
        const char* what;
        size_t chunk;
        int failAt;
        uint16_t count;
        bool failed;
    };
    const Case cases[] = {
        {"one byte a time", 1, 0, 200, false},
        {"odd pieces", 7, 0, 200, false},
        {"error after some bytes", 50, 3, 100, false},
        {"error at once", 50, 1, 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dos::Handle h = dos::OpenHandle(T("IN.BIN"));
        ASSERT_GE(h, 5);
        readChunk = c.chunk;
        readCalls = 0;
        readFailAt = c.failAt;
        sys::table.osRead = FakeRead;
        char buf[200];
        EXPECT_EQ(dos::ReadHandle(h, sizeof buf, buf), c.count);
        EXPECT_EQ(dos::LastCallFailed(), c.failed);
        if (!c.failed) EXPECT_EQ(std::string(buf, c.count), content.substr(0, c.count));
        sys::ResetSyscalls();
        dos::CloseHandle(h);
    }
}

TEST_F(FilesTest, ResetPutsTheRealCallsBack) {
    drive.Start();
    sys::table.osWrite = [](int, const void*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    drive.Start();  // resets the platform
    dos::Handle h = dos::CreateHandle(T("OK.TXT"));
    EXPECT_EQ(dos::WriteHandle(h, 2, "ok"), 2);
    dos::CloseHandle(h);
    EXPECT_EQ(drive.ReadFile("OK.TXT"), "ok");
}

// ---- Programs --------------------------------------------------------------

TEST_F(FilesTest, ExecRunsAProgramWithItsArguments) {
    drive.MakeDir("WORK");
    drive.WriteFile("RUN.SH",
                    "#!/bin/sh\n"
                    "printf '%s|' \"$#\" \"$@\" > out.txt\n"
                    "pwd >> out.txt\n"
                    "exit 7\n",
                    0755);
    drive.WriteFile("PLAIN.TXT", "not a program", 0644);
    drive.Start();
    ASSERT_EQ(dos::ChangeDirectory(T("WORK")), 0);
    EXPECT_EQ(dos::Exec(T("C:\\run.sh"), T("  EXPORT  TOLLVAN.AUT\t>NUL ")), 7);
    EXPECT_EQ(script::ChildRuns(), 1);
    EXPECT_EQ(drive.ReadFile("WORK/out.txt"), "3|EXPORT|TOLLVAN.AUT|>NUL|" + drive.Path("WORK") + "\n");
    EXPECT_EQ(dos::Exec(T(drive.Path("RUN.SH")), T("")), 7);  // a host path as it stands
    EXPECT_EQ(drive.ReadFile("WORK/out.txt"), "0|" + drive.Path("WORK") + "\n");
    EXPECT_EQ(dos::Exec(T("/bin/sh"), T("-c true")), 0);

    EXPECT_EQ(dos::Exec(T("NONE.EXE"), T("")), -2);
    EXPECT_EQ(dos::Exec(T("\\NODIR\\NONE.EXE"), T("")), -3);
    EXPECT_EQ(dos::Exec(T("/no/such/program"), T("")), -2);
    EXPECT_EQ(dos::Exec(T("\\PLAIN.TXT"), T("")), -5);
    EXPECT_EQ(dos::Exec(T("\\WORK"), T("")), -5);
}

// A program start runs what the host can start; a script without an
// interpreter line is no such program (the hand-over at the end, which acts as
// the command interpreter, runs it through the shell instead).
TEST_F(FilesTest, ExecOfAScriptWithoutInterpreterLineIsNoProgram) {
    drive.WriteFile("BARE.BAT", "echo ran > ran.txt\n", 0755);
    drive.Start();
    EXPECT_EQ(dos::Exec(T("BARE.BAT"), T("")), -11);
    EXPECT_FALSE(drive.Exists("ran.txt"));
    EXPECT_EQ(script::ChildRuns(), 1);
}

TEST_F(FilesTest, ExecResultOfASignalledChild) {
    drive.Start();
    drive.WriteFile("KILL.SH", "#!/bin/sh\nkill -9 $$\n", 0755);
    EXPECT_EQ(dos::Exec(T("KILL.SH"), T("")), 128 + 9);
}

// A program starts as a fresh program expects: the signals that the terminal
// backend catches or keeps away at their defaults, none blocked; any other
// signal that the installer was started with ignored stays ignored, as it
// would across an exec. SIGUSR1 is bit 10 of SigIgn.
TEST_F(FilesTest, ExecStartsTheProgramWithDefaultSignalsAndNoneBlocked) {
    const int kCaught[] = {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD};
    struct Saved {
        int sig;
        struct sigaction act;
    } saved[10];
    int n = 0;
    struct sigaction ign;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    for (int sig : kCaught) {
        if (sig == SIGCHLD) continue;  // ignored, it would leave no child to wait for
        saved[n].sig = sig;
        sigaction(sig, &ign, &saved[n++].act);
    }
    saved[n].sig = SIGUSR1;
    sigaction(SIGUSR1, &ign, &saved[n++].act);
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);

    drive.WriteFile("SIG.SH", "#!/bin/sh\nexec grep -E '^Sig(Ign|Blk)' /proc/self/status > sig.txt\n", 0755);
    drive.Start();
    int16_t result = dos::Exec(T("SIG.SH"), T(""));

    sigprocmask(SIG_SETMASK, &before, nullptr);
    for (int k = 0; k < n; ++k) sigaction(saved[k].sig, &saved[k].act, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(drive.ReadFile("sig.txt"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000200\n");
}

struct LookupCase {
    const char* what;
    std::vector<std::pair<std::string, mode_t>> here;  // files in the directory
    std::vector<std::pair<std::string, mode_t>> path;  // files in the PATH directory
    const char* typed;
    const char* found;  // "here/NAME", "path/NAME" or nullptr
};

TEST_F(FilesTest, ProgramLookupOrderAndCase) {
    const LookupCase cases[] = {
        {"as typed first", {{"TL", 0755}, {"TL.EXE", 0755}}, {}, "TL", "here/TL"},
        {".COM before .EXE", {{"TL.EXE", 0755}, {"tl.com", 0755}}, {}, "TL", "here/tl.com"},
        {".EXE before .BAT", {{"TL.BAT", 0755}, {"TL.EXE", 0755}}, {}, "tl", "here/TL.EXE"},
        {"any case", {{"Tl.Bat", 0755}}, {}, "TL", "here/Tl.Bat"},
        {"first in byte order", {{"tl.exe", 0755}, {"TL.EXE", 0755}}, {}, "Tl", "here/TL.EXE"},
        {"exact spelling wins", {{"TL.EXE", 0755}, {"tl.EXE", 0755}}, {}, "tl", "here/tl.EXE"},
        {"directory first, then PATH", {{"TL.EXE", 0644}}, {{"tl.exe", 0755}}, "TL", "path/tl.exe"},
        {"current directory before PATH", {{"PKZIP", 0755}}, {{"PKZIP", 0755}}, "pkzip", "here/PKZIP"},
        {"not executable anywhere", {{"TL.EXE", 0644}}, {{"TL.EXE", 0600}}, "TL", nullptr},
        {"a directory is no program", {{"TL/", 0755}, {"TL.COM", 0755}}, {}, "TL", "here/TL.COM"},
        {"nothing", {}, {}, "TL", nullptr},
        {"empty name", {{"TL", 0755}}, {}, "", nullptr},
    };
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    int n = 0;
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string here = MakeHostDir(drive.Beside("look" + std::to_string(n) + "/here"));
        std::string path = MakeHostDir(drive.Beside("look" + std::to_string(n) + "/path"));
        ++n;
        for (auto [dir, files] : {std::pair{here, c.here}, std::pair{path, c.path}}) {
            for (const auto& [name, mode] : files) {
                if (name.back() == '/')
                    mkdir((dir + "/" + name).c_str(), mode);
                else
                    WriteHost(dir + "/" + name, "#!/bin/sh\n", mode);
            }
        }
        setenv("PATH", ("/nonexistent::" + path).c_str(), 1);
        char out[4096];
        bool found = progfind::FindProgramIn(here.c_str(), c.typed, out, sizeof out);
        if (!c.found) {
            EXPECT_FALSE(found) << out;
            continue;
        }
        ASSERT_TRUE(found);
        std::string want = c.found;
        std::string expect = (want.rfind("here/", 0) == 0 ? here : path) + want.substr(4);
        EXPECT_EQ(std::string(out), expect);
    }
    setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(FilesTest, ProgramLookupEdges) {
    std::string here = MakeHostDir(drive.Beside("edge"));
    MakeHostDir(drive.Beside("edge/sub"));
    WriteHost(here + "/sub/TOOL.EXE", "#!/bin/sh\n", 0755);
    char out[4096];
    // A name with a directory is looked for there only.
    EXPECT_TRUE(progfind::FindProgramIn("/nonexistent", (here + "/sub/tool").c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), here + "/sub/TOOL.EXE");
    EXPECT_FALSE(progfind::FindProgramIn(here.c_str(), (here + "/sub/").c_str(), out, sizeof out));
    // The current directory for FindProgram.
    ASSERT_EQ(chdir((here + "/sub").c_str()), 0);
    EXPECT_TRUE(progfind::FindProgram("tool", out, sizeof out));
    EXPECT_EQ(std::string(out), here + "/sub/TOOL.EXE");
    // A result that does not fit is not found.
    EXPECT_FALSE(progfind::FindProgram("tool", out, 8));
}

struct ParamCase {
    std::vector<const char*> args;
    int count;
};

TEST_F(FilesTest, ParamCountCountsWords) {
    const ParamCase cases[] = {
        {{}, 0},
        {{""}, 0},
        {{"   "}, 0},
        {{"\t\x01 \x7F"}, 0},
        {{"/x"}, 1},
        {{"a b"}, 2},
        {{"  a  ", "", "b\tc"}, 3},
        {{"\x81"}, 1},
    };
    for (const ParamCase& c : cases) {
        std::string shown;
        for (const char* a : c.args) shown += std::string("[") + a + "]";
        SCOPED_TRACE(shown);
        drive.Start("", "", true, static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(dos::ParamCount(), c.count);
    }
}

TEST_F(FilesTest, GetEnvIsTheHostEnvironment) {
    drive.Start();
    setenv("TV_TEST_VALUE", "C:\\COMMAND.COM", 1);
    tv::Text v;
    ASSERT_TRUE(dos::GetEnv("TV_TEST_VALUE", v));
    EXPECT_EQ(S(v), "C:\\COMMAND.COM");
    setenv("TV_TEST_VALUE", std::string(300, 'x').c_str(), 1);
    ASSERT_TRUE(dos::GetEnv("TV_TEST_VALUE", v));
    EXPECT_EQ(v.len, 255);
    unsetenv("TV_TEST_VALUE");
    EXPECT_FALSE(dos::GetEnv("TV_TEST_VALUE", v));
}

}  // namespace

// ---- What reading a directory taught ------------------------------------------

namespace lookups {

long opendirs = 0;
DIR* CountingOpendir(const char* path) {
    ++opendirs;
    return opendir(path);
}

}  // namespace lookups

// A name in capitals that is missing from a directory without small letters
// is not looked for there again in another letter case: the directory is read
// once. Whatever changes the directory makes it read again: another program's
// new file (in small letters, found as the name in capitals), the directory
// replaced by another, this run's own rename to a name in small letters. A
// file this run makes under its temporary name keeps what was learnt.
TEST_F(FilesTest, ADirectoryIsReadOnceUntilItChanges) {
    struct Case {
        const char* what;
        void (*change)(tvtest::TempDrive& drive);
        bool readAgain;
    };
    const Case cases[] = {
        {"another program makes b.txt", [](tvtest::TempDrive& d) { d.WriteFile("D/b.txt", "b"); }, true},
        {"the directory is replaced", [](tvtest::TempDrive& d) {
             d.MakeDir("E");
             d.WriteFile("E/b.txt", "b");
             ASSERT_EQ(rename(d.Path("D").c_str(), d.Path("OLD").c_str()), 0);
             ASSERT_EQ(rename(d.Path("E").c_str(), d.Path("D").c_str()), 0);
         }, true},
        {"this run renames A.TXT to b.txt", [](tvtest::TempDrive&) {
             EXPECT_EQ(dos::RenameFile(T("D\\A.TXT"), T("D\\b.txt")), 0);
         }, true},
        {"this run makes a file, which waits", [](tvtest::TempDrive&) {
             dos::BatchNewFiles(true);
             dos::Handle h = dos::CreateHandle(T("D\\NEW.TXT"));
             ASSERT_GE(h, 5);
             dos::CloseHandle(h);
         }, false},
        {"this run deletes A.TXT", [](tvtest::TempDrive&) {
             EXPECT_EQ(dos::DeleteFile(T("D\\A.TXT")), 0);
         }, false},
        {"this run puts a file in place elsewhere", [](tvtest::TempDrive&) {
             dos::BatchNewFiles(true);
             dos::Handle h = dos::CreateHandle(T("ELSE.TXT"));
             ASSERT_GE(h, 5);
             dos::CloseHandle(h);
             dos::BatchNewFiles(false);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive.Remove("D");
        drive.Remove("OLD");
        drive.MakeDir("D");
        drive.WriteFile("D/A.TXT", "a");
        usleep(30000);  // older than a tick of the clock that stamps directories
        drive.Start();
        lookups::opendirs = 0;
        sys::table.osOpendir = lookups::CountingOpendir;
        dos::FindData f;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(dos::OpenForReading(T("D\\B.TXT")), -dos::kFileNotFound);
            EXPECT_EQ(dos::FindFirst(T("D\\B.TXT"), dos::kArchive, f), dos::kFileNotFound);
        }
        EXPECT_EQ(lookups::opendirs, 1) << "read once for all six lookups";
        c.change(drive);
        lookups::opendirs = 0;
        dos::Handle h = dos::OpenForReading(T("D\\B.TXT"));
        EXPECT_EQ(h >= 5, c.readAgain);
        if (h >= 5) dos::CloseHandle(h);
        EXPECT_EQ(dos::FindFirst(T("D\\B.TXT"), dos::kArchive, f), c.readAgain ? 0 : dos::kFileNotFound);
        // Read by each: the directory now holds a small letter.
        EXPECT_EQ(lookups::opendirs, c.readAgain ? 2 : 0);
        dos::ResetFiles();
    }
}

// A directory this run makes holds nothing: a name in capitals is not looked
// for in it in another letter case, and it is not searched for what an
// interrupted run left, until something else changes it.
TEST_F(FilesTest, ADirectoryThisRunMadeIsNotReadForANameInCapitals) {
    drive.Start();
    ASSERT_EQ(dos::MakeDirectory(T("NEW")), 0);
    lookups::opendirs = 0;
    sys::table.osOpendir = lookups::CountingOpendir;
    dos::FindData f;
    EXPECT_EQ(dos::FindFirst(T("NEW\\A.TXT"), dos::kArchive, f), dos::kFileNotFound);
    EXPECT_EQ(dos::OpenForReading(T("NEW\\A.TXT")), -dos::kFileNotFound);
    dos::Handle h = dos::CreateHandle(T("NEW\\B.TXT"));
    ASSERT_GE(h, 5);
    dos::CloseHandle(h);
    EXPECT_TRUE(drive.Exists("NEW/B.TXT"));
    EXPECT_EQ(lookups::opendirs, 0);
    usleep(30000);  // past a tick of the clock that stamps directories
    drive.WriteFile("NEW/a.txt", "a");  // another program's
    EXPECT_EQ(dos::FindFirst(T("NEW\\A.TXT"), dos::kArchive, f), 0);
    EXPECT_EQ(lookups::opendirs, 1);
}

namespace seeks {

long count = 0;
off_t CountingLseek(int fd, off_t pos, int whence) {
    ++count;
    return lseek(fd, pos, whence);
}

}  // namespace seeks

// A handle knows where it stands: a seek to there (as from one member to the
// next, which lie back to back) moves nothing on the host; any other seek
// does, and what is read afterwards is what lies there.
TEST_F(FilesTest, ASeekToWhereTheHandleStandsMakesNoHostCall) {
    drive.WriteFile("DATA.BIN", "0123456789");
    drive.Start();
    dos::Handle h = dos::OpenForReading(T("DATA.BIN"));
    ASSERT_GE(h, 5);
    seeks::count = 0;
    sys::table.osLseek = seeks::CountingLseek;
    char b[4] = {};
    struct Step {
        int32_t seek;
        const char* reads;  // the next three bytes
        long seeks;         // host seeks so far
    };
    const Step steps[] = {{0, "012", 0}, {3, "345", 0}, {8, "89", 1}, {2, "234", 2}, {5, "567", 2}, {5, "567", 3}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.seek);
        dos::SeekHandle(h, s.seek);
        EXPECT_FALSE(dos::LastCallFailed());
        uint16_t n = dos::ReadHandle(h, 3, b);
        EXPECT_EQ(std::string(b, n), s.reads);
        EXPECT_EQ(seeks::count, s.seeks);
    }
    dos::CloseHandle(h);
}

namespace ahead {

long reads = 0;
ssize_t CountingRead(int fd, void* buf, size_t n) {
    ++reads;
    return read(fd, buf, n);
}

std::string Pattern(size_t from, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((from + i) * 7 % 251);
    return s;
}

std::string Read(dos::Handle h, uint16_t n) {
    std::string b(n, '\0');
    uint16_t got = dos::ReadHandle(h, n, &b[0]);
    EXPECT_FALSE(dos::LastCallFailed());
    b.resize(got);
    return b;
}

}  // namespace ahead

// A handle's reads come from the host 64 KB at a time, and the bytes are those
// that lie there whatever else the program does between its reads: another
// handle's read (which takes the read-ahead over), a seek, a write through
// the same handle, which lands where the handle stands.
TEST_F(FilesTest, ReadsComeAheadAndStayInStep) {
    drive.WriteFile("DATA.BIN", ahead::Pattern(0, 200000));
    drive.WriteFile("OTHER.BIN", ahead::Pattern(5, 1000));
    drive.WriteFile("EDIT.BIN", ahead::Pattern(0, 1000));
    drive.Start();
    dos::Handle a = dos::OpenForReading(T("DATA.BIN"));
    dos::Handle b = dos::OpenForReading(T("OTHER.BIN"));
    ASSERT_GE(a, 5);
    ASSERT_GE(b, 5);
    ahead::reads = 0;
    sys::table.osRead = ahead::CountingRead;

    for (size_t at = 0; at < 49152; at += 16384) EXPECT_EQ(ahead::Read(a, 16384), ahead::Pattern(at, 16384)) << at;
    EXPECT_EQ(ahead::reads, 1) << "three chunks, one host read";
    EXPECT_EQ(ahead::Read(b, 100), ahead::Pattern(5, 100));
    EXPECT_EQ(ahead::Read(a, 16384), ahead::Pattern(49152, 16384)) << "the bytes that b's read displaced";
    EXPECT_EQ(ahead::Read(b, 100), ahead::Pattern(105, 100));
    EXPECT_EQ(ahead::reads, 4);
    dos::SeekHandle(a, 150000);
    EXPECT_EQ(ahead::Read(a, 60000), ahead::Pattern(150000, 50000)) << "the end of the file";
    EXPECT_EQ(ahead::Read(a, 10), "");
    dos::SeekHandle(a, 3);
    EXPECT_EQ(ahead::Read(a, 4), ahead::Pattern(3, 4));
    dos::CloseHandle(a);
    dos::CloseHandle(b);

    dos::Handle e = dos::OpenHandle(T("EDIT.BIN"));
    ASSERT_GE(e, 5);
    EXPECT_EQ(ahead::Read(e, 100), ahead::Pattern(0, 100));
    EXPECT_EQ(dos::WriteHandle(e, 2, "XY"), 2);
    EXPECT_EQ(ahead::Read(e, 3), ahead::Pattern(102, 3));
    dos::CloseHandle(e);
    sys::ResetSyscalls();
    EXPECT_EQ(drive.ReadFile("EDIT.BIN"), ahead::Pattern(0, 100) + "XY" + ahead::Pattern(102, 898));
}
