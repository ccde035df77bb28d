// Files that the layer writes whole: made under a temporary name of its own in
// the same directory and put in place under their name when closed, so that a
// hard link of that name is replaced, never written through, and the name never
// holds half a file; what an interrupted run left behind is removed; the
// directories written to are flushed on request.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/sys/syscalls.h"
#include "support/faults.h"
#include "support/flushlog.h"
#include "support/fixture.h"

using tvtest::ReadHost;
using tvtest::S;
using tvtest::T;
using tvtest::Temporaries;
using tvtest::WriteHost;

namespace {

nlink_t Links(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

mode_t Mode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class ReplaceTest : public DriveTest {
  protected:
    void TearDown() override { faults::Restore(); }
    // Writes bytes through CreateHandle and closes; LastCallFailed after the close.
    static bool WriteWhole(const std::string& name, const std::string& bytes) {
        dos::Handle h = dos::CreateHandle(T(name));
        EXPECT_GE(h, 5) << name;
        if (h < 0) return true;
        EXPECT_EQ(dos::WriteHandle(h, static_cast<uint16_t>(bytes.size()), bytes.data()), bytes.size());
        dos::CloseHandle(h);
        return dos::LastCallFailed();
    }
};

// ---- A link of the name is replaced -------------------------------------------

TEST_F(ReplaceTest, AHardLinkOfTheNameIsReplacedNeverWrittenThrough) {
    struct Case {
        const char* what;
        const char* hostName;  // the linked name in C:\ on the host
        const char* dosName;   // the name the installer creates
        mode_t mode;           // of the outside file
        mode_t after;          // of the installed file
    };
    const Case cases[] = {
        {"a data file", "TOLLVAN.INS", "TOLLVAN.INS", 0640, 0640},
        {"a program keeps its mode and gains execute bits", "TL.EXE", "TL.EXE", 0640, 0750},
        {"another letter case keeps its spelling", "tlhelp.txt", "TLHELP.TXT", 0600, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string outside = drive.Beside(std::string("backup-") + c.hostName);
        WriteHost(outside, "the backup's bytes", c.mode);
        ASSERT_EQ(link(outside.c_str(), drive.Path(c.hostName).c_str()), 0);
        drive.Start();
        dos::Handle h = dos::CreateHandle(T(c.dosName));
        ASSERT_GE(h, 5);
        EXPECT_EQ(dos::WriteHandle(h, 9, "new bytes"), 9);
        // While the file is being written its name still holds the old one, and
        // the temporary file is hidden from a search.
        EXPECT_EQ(drive.ReadFile(c.hostName), "the backup's bytes");
        EXPECT_EQ(Temporaries(drive.Path()).size(), 1u);
        dos::FindData found;
        EXPECT_EQ(dos::FindFirst(T("*.*"), dos::kArchive, found), 0);
        EXPECT_EQ(S(found.name), tvtest::S(T(c.dosName)));
        dos::CloseHandle(h);
        EXPECT_FALSE(dos::LastCallFailed());

        EXPECT_EQ(ReadHost(outside), "the backup's bytes");
        EXPECT_EQ(Links(outside), 1u);
        EXPECT_EQ(Mode(outside), c.mode);
        EXPECT_EQ(drive.ReadFile(c.hostName), "new bytes");
        EXPECT_EQ(Links(drive.Path(c.hostName)), 1u);
        EXPECT_EQ(Mode(drive.Path(c.hostName)), c.after);
        EXPECT_TRUE(Temporaries(drive.Path()).empty());
        if (std::string(c.hostName) != c.dosName) {
            EXPECT_FALSE(drive.Exists(c.dosName));
        }
        drive.Remove(c.hostName);
    }
}

// A new name gets 0666 or, for a program, 0777, less the umask, as before.
TEST_F(ReplaceTest, NewFilesGetTheModesOfAFreshFile) {
    mode_t mask = umask(022);
    drive.Start();
    EXPECT_FALSE(WriteWhole("NEW.TXT", "text"));
    EXPECT_FALSE(WriteWhole("RUN.BAT", "@echo off"));
    umask(mask);
    EXPECT_EQ(Mode(drive.Path("NEW.TXT")), 0644u);
    EXPECT_EQ(Mode(drive.Path("RUN.BAT")), 0755u);
}

// What is refused is refused before anything is made in the directory.
TEST_F(ReplaceTest, RefusalsMakeNothing) {
    WriteHost(drive.Beside("target"), "target");
    drive.WriteFile("LOCKED.TXT", "locked", 0444);
    symlink(drive.Beside("target").c_str(), drive.Path("LINK.TXT").c_str());
    drive.MakeDir("DIR");
    mkfifo(drive.Path("FIFO").c_str(), 0666);
    drive.MakeDir("RO");
    drive.WriteFile("RO/OLD.TXT", "old");
    chmod(drive.Path("RO").c_str(), 0555);
    drive.Start();
    const char* const refused[] = {"LOCKED.TXT", "LINK.TXT", "DIR", "FIFO", "RO\\NEW.TXT", "RO\\OLD.TXT"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dos::CreateHandle(T(name)), -dos::kAccessDenied);
        EXPECT_TRUE(dos::LastCallFailed());
    }
    EXPECT_TRUE(Temporaries(drive.Path()).empty());
    EXPECT_TRUE(Temporaries(drive.Path("RO")).empty());
    EXPECT_EQ(drive.ReadFile("LOCKED.TXT"), "locked");
    EXPECT_EQ(ReadHost(drive.Beside("target")), "target");
    EXPECT_EQ(drive.ReadFile("RO/OLD.TXT"), "old");
    EXPECT_FALSE(drive.Exists("RO/NEW.TXT"));
    chmod(drive.Path("RO").c_str(), 0755);
}

// ---- A failed step leaves the name as it was --------------------------------------

struct StepCase {
    const char* what;
    size_t entry;  // the kind of call that fails
    long nth;      // the nth of its kind
    int err;
};

// The steps of a close that puts a new file in place: its date once more, the
// flush, the close, the rename. Any of them failing keeps the name as it was.
TEST_F(ReplaceTest, AFailedStepOfTheCloseKeepsTheOldFileAndLeavesNoTemporary) {
    using faults::IndexOf;
    const StepCase cases[] = {
        {"the date cannot be set again at close", IndexOf(&sys::Table::osFutimens), 2, EIO},
        {"the flush fails", IndexOf(&sys::Table::osFsync), 1, EIO},
        {"the close fails", IndexOf(&sys::Table::osClose), 1, EIO},
        {"the rename fails", IndexOf(&sys::Table::osRename), 1, EIO},
        {"nothing fails", IndexOf(&sys::Table::osRename), 2, EIO},
    };
    const uint16_t date = (12 << 9) | (3 << 5) | 21, time = (1 << 11) | (1 << 5);
    for (bool old : {true, false}) {
        for (const StepCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (old ? ", over an old file" : ", a new name"));
            const bool fails = c.nth == 1 || c.entry == IndexOf(&sys::Table::osFutimens);
            const std::string outside = drive.Beside("outside");
            drive.Remove("TL01.131");
            if (old) {
                WriteHost(outside, "old member");
                ASSERT_EQ(link(outside.c_str(), drive.Path("TL01.131").c_str()), 0);
            }
            drive.Start();
            faults::Install();
            faults::FailNthOf(c.entry, c.nth, c.err);
            dos::Handle h = dos::CreateHandle(T("TL01.131"));
            ASSERT_GE(h, 5);
            EXPECT_EQ(dos::WriteHandle(h, 4, "new "), 4);
            dos::SetFileDateTime(h, date, time);
            EXPECT_FALSE(dos::LastCallFailed());
            // Written after its date was set: the close sets it again.
            EXPECT_EQ(dos::WriteHandle(h, 6, "member"), 6);
            dos::CloseHandle(h);
            EXPECT_EQ(dos::LastCallFailed(), fails);
            if (fails) EXPECT_EQ(faults::Calls(c.entry), c.nth) << faults::Trace();
            faults::Restore();
            EXPECT_TRUE(Temporaries(drive.Path()).empty());
            if (old) EXPECT_EQ(ReadHost(outside), "old member");
            if (fails && old) {
                EXPECT_EQ(drive.ReadFile("TL01.131"), "old member");
                EXPECT_EQ(Links(outside), 2u);
            } else if (fails) {
                EXPECT_FALSE(drive.Exists("TL01.131"));
            } else {
                EXPECT_EQ(drive.ReadFile("TL01.131"), "new member");
                dos::FindData found;
                ASSERT_EQ(dos::FindFirst(T("TL01.131"), dos::kArchive, found), 0);
                EXPECT_EQ(found.date, date);
                EXPECT_EQ(found.time, time);
            }
            // The handle is free again.
            EXPECT_EQ(dos::OpenHandle(T("TL01.131")), fails && !old ? -2 : 5);
            dos::ResetFiles();
        }
    }
}

TEST_F(ReplaceTest, DiscardedAndUnclosedFilesAreNotPutInPlace) {
    drive.WriteFile("KEPT.TXT", "kept");
    drive.Start();
    dos::Handle h = dos::CreateHandle(T("KEPT.TXT"));
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos::WriteHandle(h, 4, "lost"), 4);
    dos::DiscardHandle(h);
    EXPECT_EQ(drive.ReadFile("KEPT.TXT"), "kept");
    h = dos::CreateHandle(T("NEW.TXT"));
    ASSERT_GE(h, 5);
    dos::DiscardHandle(h);
    EXPECT_FALSE(drive.Exists("NEW.TXT"));
    EXPECT_TRUE(Temporaries(drive.Path()).empty());
    // A file still open when the program ends was never finished.
    h = dos::CreateHandle(T("KEPT.TXT"));
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos::WriteHandle(h, 4, "half"), 4);
    dos::ResetFiles();
    EXPECT_EQ(drive.ReadFile("KEPT.TXT"), "kept");
    EXPECT_TRUE(Temporaries(drive.Path()).empty());
    // Discarding an ordinary handle only closes it.
    drive.Start();
    h = dos::OpenHandle(T("KEPT.TXT"));
    ASSERT_GE(h, 5);
    dos::DiscardHandle(h);
    EXPECT_EQ(dos::OpenHandle(T("KEPT.TXT")), h);
}

// ---- What an interrupted run left ---------------------------------------------------

TEST_F(ReplaceTest, StaleTemporariesGoWhereTheRunWritesAndNothingElse) {
    drive.MakeDir("TV");
    drive.MakeDir("ELSEWHERE");
    WriteHost(drive.Beside("target"), "target");
    // Left by an interrupted run: exactly the layer's pattern, regular files of ours.
    const std::vector<std::string> stale = {".tv-AbC123", ".tv-zzzzzz", ".tv-000000", ".tv-Z9y8X7"};
    for (const std::string& n : stale) drive.WriteFile("TV/" + n, "half a member");
    drive.WriteFile("ELSEWHERE/.tv-AbC123", "not where the run writes");
    // Lookalikes: other names, or not a regular file of ours.
    const std::set<std::string> similar = {".tv-AbC12",  ".tv-AbC1234", ".TV-ABC123", ".tv_AbC123",
                                           ".tv-AbC12_", ".tv-AbC12.", "tv-AbC123",  ".tv-\xc3\xa9" "bC123"};
    for (const std::string& n : similar) drive.WriteFile("TV/" + n, "similar");
    symlink(drive.Beside("target").c_str(), drive.Path("TV/.tv-LnK123").c_str());
    drive.MakeDir("TV/.tv-DiR123");
    mkfifo(drive.Path("TV/.tv-FiF123").c_str(), 0666);
    const bool root = geteuid() == 0;
    if (root) {
        drive.WriteFile("TV/.tv-OtH123", "another user's");
        ASSERT_EQ(chown(drive.Path("TV/.tv-OtH123").c_str(), 65534, 65534), 0);
    }
    drive.Start("TV");
    EXPECT_FALSE(WriteWhole("TOLLVAN.INS", "C:\\\r\nC:\\TV\r\n"));

    for (const std::string& n : stale) EXPECT_FALSE(drive.Exists("TV/" + n)) << n;
    for (const std::string& n : similar) EXPECT_EQ(drive.ReadFile("TV/" + n), "similar") << n;
    EXPECT_EQ(ReadHost(drive.Beside("target")), "target");
    EXPECT_TRUE(drive.Exists("TV/.tv-LnK123"));
    EXPECT_TRUE(drive.Exists("TV/.tv-DiR123"));
    EXPECT_TRUE(drive.Exists("TV/.tv-FiF123"));
    if (root) EXPECT_EQ(drive.ReadFile("TV/.tv-OtH123"), "another user's");
    EXPECT_EQ(drive.ReadFile("ELSEWHERE/.tv-AbC123"), "not where the run writes");
    EXPECT_EQ(drive.ReadFile("TV/TOLLVAN.INS"), "C:\\\r\nC:\\TV\r\n");
}

// ---- Stable storage -----------------------------------------------------------------

// What each flush was given: a directory (its host path) or a file.
std::vector<std::string> flushed;
bool failDirectoryFlush = false;
int RecordingFsync(int fd) {
    bool dir = tvtest::IsDirectory(fd);
    flushed.push_back(dir ? tvtest::PathOf(fd) : std::string("file"));
    if (dir && failDirectoryFlush) {
        errno = EIO;
        return -1;
    }
    return fsync(fd);
}

TEST_F(ReplaceTest, EachFileIsFlushedBeforeItTakesItsName) {
    drive.Start();
    flushed.clear();
    sys::table.osFsync = RecordingFsync;
    faults::Install();
    EXPECT_FALSE(WriteWhole("A.TXT", "a"));
    EXPECT_FALSE(WriteWhole("B.TXT", "b"));
    // Each file: flushed, closed, renamed, in this order, before the next is made.
    std::vector<std::string> calls;
    for (long n = 1; n <= faults::Calls(); ++n) calls.push_back(faults::NameOfCall(n));
    std::vector<std::string> steps;
    for (const std::string& c : calls)
        if (c == "osOpen" || c == "osFsync" || c == "osClose" || c == "osRename") steps.push_back(c);
    EXPECT_EQ(steps, (std::vector<std::string>{"osOpen", "osFsync", "osClose", "osRename",
                                               "osOpen", "osFsync", "osClose", "osRename"}))
        << faults::Trace(faults::Calls());
    EXPECT_EQ(flushed, (std::vector<std::string>{"file", "file"}));
}

// A large file's writeback is started as it is written, a mebibyte at a time,
// so that the flush at its close has only the tail left; a host that cannot
// start it early changes nothing but the timing.
TEST_F(ReplaceTest, WritebackStartsWhileALargeFileIsWritten) {
    drive.Start();
    const std::string chunk(16384, 'x');
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "sync_file_range refused" : "sync_file_range works");
        faults::Install();
        if (refused) faults::FailEvery(&sys::Table::osSyncFileRange, ENOSYS);
        dos::Handle h = dos::CreateHandle(T("BIG.DAT"));
        ASSERT_GE(h, 5);
        for (int i = 0; i < 64 * 3 + 10; ++i)  // 3 MiB and 160 KiB
            ASSERT_EQ(dos::WriteHandle(h, static_cast<uint16_t>(chunk.size()), chunk.data()), chunk.size());
        EXPECT_EQ(faults::Calls(&sys::Table::osSyncFileRange), 3);
        dos::CloseHandle(h);
        EXPECT_FALSE(dos::LastCallFailed());
        EXPECT_EQ(faults::Calls(&sys::Table::osSyncFileRange), 3 + 2) << "the tail's, started and waited for";
        EXPECT_EQ(drive.ReadFile("BIG.DAT").size(), (64 * 3 + 10) * chunk.size());
        // A file opened, not made, is left to the host.
        h = dos::OpenHandle(T("BIG.DAT"));
        ASSERT_GE(h, 5);
        for (int i = 0; i < 70; ++i) dos::WriteHandle(h, static_cast<uint16_t>(chunk.size()), chunk.data());
        dos::CloseHandle(h);
        EXPECT_EQ(faults::Calls(&sys::Table::osSyncFileRange), 3 + 2);
        faults::Restore();
    }
}

TEST_F(ReplaceTest, DiskResetFlushesEveryDirectoryWrittenToOnce) {
    drive.MakeDir("A");
    drive.MakeDir("B");
    drive.MakeDir("R");
    drive.WriteFile("R/READ.TXT", "read only here");
    drive.Start();
    flushed.clear();
    failDirectoryFlush = false;
    sys::table.osFsync = RecordingFsync;
    faults::Install();
    EXPECT_FALSE(WriteWhole("A\\ONE.TXT", "1"));
    EXPECT_FALSE(WriteWhole("A\\TWO.TXT", "2"));
    EXPECT_FALSE(WriteWhole("B\\THREE.TXT", "3"));
    dos::Handle h = dos::OpenForReading(T("R\\READ.TXT"));
    dos::CloseHandle(h);
    EXPECT_EQ(dos::DeleteFile(T("A\\TWO.TXT")), 0);
    EXPECT_EQ(flushed, std::vector<std::string>(3, "file"));
    flushed.clear();
    EXPECT_TRUE(dos::DiskReset());
    std::sort(flushed.begin(), flushed.end());
    EXPECT_EQ(flushed, (std::vector<std::string>{drive.Path("A"), drive.Path("B")}));
    // Nothing new since: nothing to flush.
    flushed.clear();
    EXPECT_TRUE(dos::DiskReset());
    EXPECT_TRUE(flushed.empty());
    EXPECT_EQ(faults::Calls(&sys::Table::osOpen), 3 + 1 + 2) << "one open per file and per directory";
    EXPECT_EQ(faults::Calls(&sys::Table::osClose), faults::Calls(&sys::Table::osOpen));

    // A directory that cannot be flushed fails the reset, and is tried again.
    EXPECT_FALSE(WriteWhole("B\\FOUR.TXT", "4"));
    failDirectoryFlush = true;
    EXPECT_FALSE(dos::DiskReset());
    failDirectoryFlush = false;
    flushed.clear();
    EXPECT_TRUE(dos::DiskReset());
    EXPECT_EQ(flushed, std::vector<std::string>{drive.Path("B")});
}

// A directory made is a new entry of its parent: the disk reset flushes the
// parent too (a power cut would otherwise lose the install directory with
// every file that took its name in it), and a parent that cannot be flushed
// fails the reset.
TEST_F(ReplaceTest, DiskResetFlushesTheParentOfADirectoryMade) {
    drive.MakeDir("P");
    drive.Start();
    flushed.clear();
    failDirectoryFlush = false;
    sys::table.osFsync = RecordingFsync;
    EXPECT_EQ(dos::MakeDirectory(T("P\\NEW")), 0);
    EXPECT_FALSE(WriteWhole("P\\NEW\\ONE.TXT", "1"));
    flushed.clear();
    EXPECT_TRUE(dos::DiskReset());
    std::sort(flushed.begin(), flushed.end());
    EXPECT_EQ(flushed, (std::vector<std::string>{drive.Path("P"), drive.Path("P/NEW")}));

    EXPECT_EQ(dos::MakeDirectory(T("P\\TWO")), 0);
    failDirectoryFlush = true;
    EXPECT_FALSE(dos::DiskReset());
    failDirectoryFlush = false;
    flushed.clear();
    EXPECT_TRUE(dos::DiskReset());
    EXPECT_EQ(flushed, std::vector<std::string>{drive.Path("P")});
}

// However many directories a run writes to, each is swept once and flushed, and
// two files open at once in one directory both arrive.
TEST_F(ReplaceTest, ManyDirectoriesAreAllFlushed) {
    const int dirs = 40;
    for (int i = 0; i < dirs; ++i) drive.MakeDir("D" + std::to_string(i));
    drive.WriteFile("D39/.tv-Stale1", "left by an interrupted run");
    drive.Start();
    flushed.clear();
    failDirectoryFlush = false;
    sys::table.osFsync = RecordingFsync;
    faults::Install();
    for (int i = 0; i < dirs - 1; ++i) EXPECT_FALSE(WriteWhole("D" + std::to_string(i) + "\\F.TXT", "f"));
    dos::Handle a = dos::CreateHandle(T("D39\\A.TXT"));
    dos::Handle b = dos::CreateHandle(T("D39\\B.TXT"));
    ASSERT_GE(a, 5);
    ASSERT_GE(b, 5);
    EXPECT_EQ(dos::WriteHandle(a, 1, "a"), 1);
    EXPECT_EQ(dos::WriteHandle(b, 1, "b"), 1);
    dos::CloseHandle(a);
    EXPECT_FALSE(dos::LastCallFailed());
    dos::CloseHandle(b);
    EXPECT_FALSE(dos::LastCallFailed());
    EXPECT_TRUE(dos::DiskReset());
    EXPECT_EQ(drive.ReadFile("D39/A.TXT"), "a");
    EXPECT_EQ(drive.ReadFile("D39/B.TXT"), "b");
    EXPECT_FALSE(drive.Exists("D39/.tv-Stale1"));
    std::set<std::string> dirFlushes;
    long files = 0;
    for (const std::string& f : flushed) {
        if (f == "file") {
            ++files;
        } else {
            dirFlushes.insert(f);
        }
    }
    EXPECT_EQ(files, dirs + 1);
    EXPECT_EQ(dirFlushes.size(), static_cast<size_t>(dirs));
    for (int i = 0; i < dirs; ++i) EXPECT_TRUE(Temporaries(drive.Path("D" + std::to_string(i))).empty()) << i;
}

// ---- Batched new files --------------------------------------------------------------

class BatchTest : public ReplaceTest {
  protected:
    // Batching on, flushes and renames recorded, every call counted.
    void Begin() {
        drive.Start();
        dos::BatchNewFiles(true);
        tvtest::RecordFlushes();
        faults::Install();
    }
    // The names that new files took, in order (their last component).
    static std::vector<std::string> Renamed() {
        std::vector<std::string> names;
        for (const std::string& e : tvtest::FlushLog())
            if (e.compare(0, 7, "rename ") == 0) names.push_back(e.substr(7));
        return names;
    }
    // What putting names in place logs: the writeback of each waited for,
    // then each flushed, then each renamed, in this order.
    static std::vector<std::string> PutInPlaceLog(const std::vector<std::string>& names) {
        std::vector<std::string> log;
        for (const char* step : {"wait ", "fsync ", "rename "})
            for (const std::string& n : names) log.push_back(step + n);
        return log;
    }
    // Writes A.TXT, B.TXT and C.TXT, none of which existed: each waits, closed,
    // under its temporary name, and nothing has been flushed.
    void WriteThreeThatWait() {
        for (const char* n : {"A", "B", "C"}) EXPECT_FALSE(WriteWhole(std::string(n) + ".TXT", n)) << n;
        for (const char* n : {"A", "B", "C"}) EXPECT_FALSE(drive.Exists(std::string(n) + ".TXT")) << n;
        EXPECT_EQ(Temporaries(drive.Path()).size(), 3u);
        EXPECT_EQ(faults::Calls(&sys::Table::osFsync), 0);
        // Each one's writeback started at its close; nothing else yet.
        EXPECT_EQ(tvtest::FlushLog(), std::vector<std::string>(3, "start ?"));
    }
    void ExpectThreeInPlace() {
        for (const char* n : {"A", "B", "C"}) EXPECT_EQ(drive.ReadFile(std::string(n) + ".TXT"), n) << n;
        EXPECT_TRUE(Temporaries(drive.Path()).empty());
    }
};

// Every call that looks at or changes one of their names (in any letter case,
// or through a pattern), a program run, the disk reset and the exit first put
// the files that wait in place: their writeback, started at each close, is
// waited for all together, then each is flushed, then each renamed, in the
// order of the closes. The call then sees them.
TEST_F(BatchTest, FilesThatWaitAreFlushedTogetherAndTakeTheirNamesInOrder) {
    drive.WriteFile("LOOK.SH", "#!/bin/sh\ntest \"$(cat A.TXT B.TXT C.TXT)\" = ABC\n", 0755);
    struct Case {
        const char* what;
        void (*call)(const std::string& look);
        bool counted;     // the exit puts the real calls back first
        long dirFlushes;  // the disk reset also flushes the directory
        const char* gone; // the name the call removed
    };
    const Case cases[] = {
        {"a search for one", [](const std::string&) {
             dos::FindData f;
             EXPECT_EQ(dos::FindFirst(T("b.txt"), dos::kArchive, f), 0);
             EXPECT_EQ(S(f.name), "B.TXT");
         }, true, 0, nullptr},
        {"a search with wildcards", [](const std::string&) {
             dos::FindData f;
             EXPECT_EQ(dos::FindFirst(T("C:\\?.TXT"), dos::kArchive, f), 0);
         }, true, 0, nullptr},
        {"an open of one", [](const std::string&) {
             dos::Handle h = dos::OpenForReading(T("C.TXT"));
             EXPECT_GE(h, 5);
             dos::CloseHandle(h);
         }, true, 0, nullptr},
        {"a delete of one", [](const std::string&) { EXPECT_EQ(dos::DeleteFile(T("A.TXT")), 0); }, true, 0, "A.TXT"},
        {"a rename onto one, which finds it there", [](const std::string&) {
             EXPECT_EQ(dos::RenameFile(T("LOOK.SH"), T("c.txt")), dos::kAccessDenied);
         }, true, 0, nullptr},
        {"a directory made under one's name", [](const std::string&) {
             EXPECT_EQ(dos::MakeDirectory(T("B.TXT")), dos::kAccessDenied);
         }, true, 0, nullptr},
        {"a program run, which sees them", [](const std::string& look) { EXPECT_EQ(dos::Exec(T(look), T("")), 0); }, true, 0, nullptr},
        {"the disk reset", [](const std::string&) { EXPECT_TRUE(dos::DiskReset()); }, true, 1, nullptr},
        {"batching turned off", [](const std::string&) { dos::BatchNewFiles(false); }, true, 0, nullptr},
        {"the exit", [](const std::string&) { dos::ResetFiles(); }, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) drive.Remove(n);
        Begin();
        WriteThreeThatWait();
        c.call(drive.Path("LOOK.SH"));
        for (const char* n : {"A", "B", "C"}) {
            const std::string name = std::string(n) + ".TXT";
            if (c.gone && name == c.gone) {
                EXPECT_FALSE(drive.Exists(name));
            } else {
                EXPECT_EQ(drive.ReadFile(name), n) << n;
            }
        }
        EXPECT_TRUE(Temporaries(drive.Path()).empty());
        if (c.counted) {
            std::vector<std::string> want = {"start A.TXT", "start B.TXT", "start C.TXT"};
            for (const std::string& e : PutInPlaceLog({"A.TXT", "B.TXT", "C.TXT"})) want.push_back(e);
            if (c.dirFlushes) want.push_back("dir " + drive.Path());
            EXPECT_EQ(tvtest::FlushLog(), want);
            EXPECT_EQ(faults::Calls(&sys::Table::osFsync), 3 + c.dirFlushes);
            // Nothing waits any more: the next such call flushes nothing.
            EXPECT_EQ(dos::DeleteFile(T("B.TXT")), 0);
            EXPECT_EQ(tvtest::FlushLog().size(), want.size());
        }
        faults::Restore();
        dos::ResetFiles();
    }
}

// Calls that look at other names leave them waiting: a run that checks and
// removes other files after its extraction still flushes it only once.
TEST_F(BatchTest, CallsOnOtherNamesLeaveThemWaiting) {
    drive.WriteFile("OLD.DAT", "old");
    drive.MakeDir("SUB");
    drive.WriteFile("SUB/X.TXT", "x");
    Begin();
    WriteThreeThatWait();
    dos::FindData f;
    EXPECT_EQ(dos::FindFirst(T("NODELIST.AUT"), dos::kArchive, f), dos::kFileNotFound);
    EXPECT_EQ(dos::FindFirst(T("AB.TXT"), dos::kArchive, f), dos::kFileNotFound);
    EXPECT_EQ(dos::FindFirst(T("A.TX"), dos::kArchive, f), dos::kFileNotFound);
    dos::CloseHandle(dos::OpenForReading(T("OLD.DAT")));
    EXPECT_EQ(dos::DeleteFile(T("OLD.DAT")), 0);
    EXPECT_EQ(dos::RenameFile(T("SUB\\X.TXT"), T("SUB\\A.TXT")), 0);
    EXPECT_EQ(dos::MakeDirectory(T("NEWDIR")), 0);
    EXPECT_EQ(faults::Calls(&sys::Table::osFsync), 0);
    EXPECT_EQ(Temporaries(drive.Path()).size(), 3u);
    EXPECT_TRUE(dos::DiskReset());
    ExpectThreeInPlace();
    EXPECT_EQ(drive.ReadFile("SUB/A.TXT"), "x");
    EXPECT_EQ(Renamed(), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
    EXPECT_EQ(faults::Calls(&sys::Table::osFsync), 3 + 1) << "each file and the directory, once";
    EXPECT_EQ(tvtest::FlushOrderFault(), "");
}

// A file that replaces another waits as well, its name holding the old file
// until then; the old files kept so stay within the 64 KB that the disk space
// check leaves: one larger than what is left is preceded by those that wait,
// and one larger than all of it goes in at its close, as unbatched.
TEST_F(BatchTest, OldFilesKeptBesideThoseThatWaitStayWithinTheMargin) {
    drive.WriteFile("KEPT.TXT", "old");
    drive.WriteFile("BIG.DAT", std::string(70000, 'o'));
    drive.WriteFile("MID1.DAT", std::string(40000, 'o'));
    drive.WriteFile("MID2.DAT", std::string(40000, 'o'));
    Begin();
    EXPECT_FALSE(WriteWhole("NEW.TXT", "new"));
    EXPECT_FALSE(WriteWhole("KEPT.TXT", "replaced"));
    EXPECT_FALSE(drive.Exists("NEW.TXT"));
    EXPECT_EQ(drive.ReadFile("KEPT.TXT"), "old");
    EXPECT_EQ(faults::Calls(&sys::Table::osFsync), 0);

    EXPECT_FALSE(WriteWhole("BIG.DAT", "big"));
    std::vector<std::string> want = {"start NEW.TXT", "start KEPT.TXT"};
    for (const std::string& e : PutInPlaceLog({"NEW.TXT", "KEPT.TXT"})) want.push_back(e);
    for (const std::string& e : {"start BIG.DAT", "wait BIG.DAT", "fsync BIG.DAT", "rename BIG.DAT"}) want.push_back(e);
    EXPECT_EQ(tvtest::FlushLog(), want) << "BIG.DAT on its own, after those that waited";
    EXPECT_EQ(drive.ReadFile("KEPT.TXT"), "replaced");
    EXPECT_EQ(drive.ReadFile("BIG.DAT"), "big");

    EXPECT_FALSE(WriteWhole("MID1.DAT", "mid 1"));
    EXPECT_FALSE(WriteWhole("MID2.DAT", "mid 2"));
    EXPECT_EQ(drive.ReadFile("MID1.DAT"), "mid 1");
    EXPECT_EQ(drive.ReadFile("MID2.DAT"), std::string(40000, 'o'));
    EXPECT_EQ(faults::Calls(&sys::Table::osFsync), 4);
    EXPECT_TRUE(dos::DiskReset());
    EXPECT_EQ(drive.ReadFile("MID2.DAT"), "mid 2");
    EXPECT_EQ(Renamed(), (std::vector<std::string>{"NEW.TXT", "KEPT.TXT", "BIG.DAT", "MID1.DAT", "MID2.DAT"}));
    EXPECT_EQ(faults::Calls(&sys::Table::osFsync), 5 + 1) << "each file and the directory";
    EXPECT_EQ(tvtest::FlushOrderFault(), "");
    EXPECT_TRUE(Temporaries(drive.Path()).empty());

    // Off, nothing waits at all.
    dos::BatchNewFiles(false);
    EXPECT_FALSE(WriteWhole("LATER.TXT", "later"));
    EXPECT_EQ(drive.ReadFile("LATER.TXT"), "later");
    EXPECT_EQ(faults::Calls(&sys::Table::osFsync), 7);
}

// The margin holds exactly 64 KB: a file that replaces one of 65,536 bytes
// waits (its old file is kept until then); one that replaces a byte more goes
// in at its close.
TEST_F(BatchTest, TheMarginIsSixtyFourKilobytesExactly) {
    struct Case {
        size_t oldSize;
        bool waits;
    };
    for (const Case& c : {Case{65536, true}, Case{65537, false}}) {
        SCOPED_TRACE(c.oldSize);
        drive.WriteFile("OLD.DAT", std::string(c.oldSize, 'o'));
        Begin();
        EXPECT_FALSE(WriteWhole("OLD.DAT", "new"));
        EXPECT_EQ(drive.ReadFile("OLD.DAT"), c.waits ? std::string(c.oldSize, 'o') : "new");
        EXPECT_EQ(Temporaries(drive.Path()).size(), c.waits ? 1u : 0u);
        EXPECT_TRUE(dos::DiskReset());
        EXPECT_EQ(drive.ReadFile("OLD.DAT"), "new");
        faults::Restore();
        dos::ResetFiles();
    }
}

// When one of the files that wait cannot be flushed (or closed after it), none
// takes its name; when one cannot be renamed, it and those after it do not.
// Nothing of theirs is left, and the next disk reset (only that one) reports
// it, also when a search put them in place before it. A writeback that cannot
// be waited for is no failure: the flush that follows reports what it must.
TEST_F(BatchTest, WhatCannotBePutInPlaceIsRemovedAndReported) {
    struct Case {
        const char* what;
        size_t entry;
        long nth;
        int err;
        std::vector<std::string> inPlace;
        long fileFlushes;
    };
    using faults::IndexOf;
    const Case cases[] = {
        {"the first file's flush fails", IndexOf(&sys::Table::osFsync), 1, EIO, {}, 1},
        {"the disk is full at the last file's flush", IndexOf(&sys::Table::osFsync), 3, ENOSPC, {}, 3},
        {"the second file's close fails", IndexOf(&sys::Table::osClose), 2, EIO, {}, 2},
        {"the second rename fails", IndexOf(&sys::Table::osRename), 2, EIO, {"A.TXT"}, 3},
        {"a writeback cannot be waited for", IndexOf(&sys::Table::osSyncFileRange), 5, EIO, {"A.TXT", "B.TXT", "C.TXT"}, 3},
    };
    for (bool bySearch : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (bySearch ? ", at a search" : ", at the disk reset"));
            for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) drive.Remove(n);
            Begin();
            faults::FailNthOf(c.entry, c.nth, c.err);
            WriteThreeThatWait();
            const bool whole = c.inPlace.size() == 3;
            dos::FindData found;
            if (bySearch) EXPECT_EQ(dos::FindFirst(T("A.TXT"), dos::kArchive, found), c.inPlace.empty() ? 2 : 0);
            EXPECT_EQ(dos::DiskReset(), whole);
            for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) {
                bool in = std::find(c.inPlace.begin(), c.inPlace.end(), n) != c.inPlace.end();
                EXPECT_EQ(drive.Exists(n), in) << n;
            }
            EXPECT_EQ(Renamed(), c.inPlace);
            EXPECT_TRUE(Temporaries(drive.Path()).empty());
            // The directory is flushed when a name went in.
            EXPECT_EQ(faults::Calls(&sys::Table::osFsync) - (c.inPlace.empty() ? 0 : 1), c.fileFlushes);
            EXPECT_EQ(faults::Calls(&sys::Table::osClose) - (c.inPlace.empty() ? 0 : 1), 3)
                << "every file closed, whatever failed";
            EXPECT_TRUE(dos::DiskReset()) << "a failure is reported once";
            faults::Restore();
            dos::ResetFiles();
        }
    }
}

// A file that waits takes its name only if it is still the file that was
// written: another user who can write the directory may have put a file of his
// own under its temporary name. Then nothing of the batch takes its name, the
// disk reset says so, and that other file is left as it is, under the
// temporary name, for its owner.
TEST_F(BatchTest, AFileSwappedWhileItWaitsTakesNoName) {
    for (const char* swapped : {"A", "C"}) {
        SCOPED_TRACE(std::string("swapped: ") + swapped);
        for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) drive.Remove(n);
        Begin();
        WriteThreeThatWait();
        std::string temp;
        for (const std::string& t : Temporaries(drive.Path()))
            if (drive.ReadFile(t) == swapped) temp = t;
        ASSERT_FALSE(temp.empty());
        WriteHost(drive.Path("swap"), "his own");
        ASSERT_EQ(rename(drive.Path("swap").c_str(), drive.Path(temp).c_str()), 0);
        EXPECT_FALSE(dos::DiskReset());
        for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) EXPECT_FALSE(drive.Exists(n)) << n;
        EXPECT_EQ(Temporaries(drive.Path()), std::vector<std::string>{temp});
        EXPECT_EQ(drive.ReadFile(temp), "his own");
        EXPECT_TRUE(dos::DiskReset()) << "a failure is reported once";
        faults::Restore();
        dos::ResetFiles();
        drive.Remove(temp);
    }
}

// No more than a fixed number wait: the next close puts those in place first.
TEST_F(BatchTest, ALongBatchIsPutInPlaceAsItFills) {
    Begin();
    const int kMost = 16;
    for (int i = 0; i < kMost; ++i) EXPECT_FALSE(WriteWhole("F" + std::to_string(i) + ".TXT", "f"));
    EXPECT_EQ(Temporaries(drive.Path()).size(), static_cast<size_t>(kMost));
    EXPECT_EQ(faults::Calls(&sys::Table::osFsync), 0);
    EXPECT_FALSE(WriteWhole("LAST.TXT", "last"));
    EXPECT_EQ(faults::Calls(&sys::Table::osFsync), kMost);
    for (int i = 0; i < kMost; ++i) EXPECT_TRUE(drive.Exists("F" + std::to_string(i) + ".TXT")) << i;
    EXPECT_FALSE(drive.Exists("LAST.TXT"));
    EXPECT_TRUE(dos::DiskReset());
    EXPECT_EQ(drive.ReadFile("LAST.TXT"), "last");
    EXPECT_EQ(faults::Calls(&sys::Table::osFsync), kMost + 1 + 1);
    EXPECT_EQ(tvtest::FlushOrderFault(), "");
    EXPECT_TRUE(Temporaries(drive.Path()).empty());
}

// A directory past those the layer remembers is swept of stale temporary files
// at each new file made in it; files that wait there are none of them: while
// any waits, it is not swept.
TEST_F(BatchTest, AFileThatWaitsIsNoStaleTemporary) {
    for (int i = 0; i < 9; ++i) drive.MakeDir("D" + std::to_string(i));
    drive.WriteFile("D8/.tv-Stale1", "left by an interrupted run");
    Begin();
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(WriteWhole("D" + std::to_string(i) + "\\F.TXT", "f"));
    EXPECT_FALSE(WriteWhole("D8\\A.TXT", "a"));
    EXPECT_FALSE(WriteWhole("D8\\B.TXT", "b"));
    EXPECT_TRUE(dos::DiskReset());
    EXPECT_EQ(drive.ReadFile("D8/A.TXT"), "a");
    EXPECT_EQ(drive.ReadFile("D8/B.TXT"), "b");
    // Nothing waits: the next new file there sweeps it.
    EXPECT_TRUE(drive.Exists("D8/.tv-Stale1"));
    EXPECT_FALSE(WriteWhole("D8\\C.TXT", "c"));
    EXPECT_FALSE(drive.Exists("D8/.tv-Stale1"));
    EXPECT_TRUE(dos::DiskReset());
    EXPECT_EQ(drive.ReadFile("D8/C.TXT"), "c");
    EXPECT_TRUE(Temporaries(drive.Path("D8")).empty());
}

}  // namespace
