// The export and progress screen: the two command lines through COMSPEC, in
// order, in the install directory; the earlier OLD-CFG.ZIP kept until a new one
// exists; nothing at all on a fresh install or without COMSPEC.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "platform/bios/bios.h"
#include "platform/dos/dos.h"
#include "platform/script/script.h"
#include "screen/screen.h"
#include "support/faults.h"
#include "support/fixture.h"

namespace {

// COMSPEC is a small shell script that logs "$PWD $*" and, for PKZIP, whether the
// archive stood there when it started; it writes a new archive only when the file
// PKZIP-WORKS exists next to the log, with that file's content. Like zip, it
// writes a new file and renames it over the archive, so a read-only archive is
// replaced whoever runs the test.
class Export : public ::testing::Test {
protected:
    void SetUp() override {
        drive.MakeDir("BIN");
        log = drive.Path("BIN/log");
        comspec = drive.Path("BIN/command.sh");
        const std::string works = drive.Path("BIN/PKZIP-WORKS");
        drive.WriteFile("BIN/command.sh",
                        "#!/bin/sh\n"
                        "echo \"$PWD $*\" >> '" + log + "'\n"
                        "if [ \"$2\" = PKZIP ]; then\n"
                        "  if [ -e \"$3\" ]; then echo \"$3 was still there\" >> '" + log + "'; fi\n"
                        "  if [ -e '" + works + "' ]; then cat '" + works + "' > \"$3.new\"; mv -f \"$3.new\" \"$3\"; fi\n"
                        "fi\n",
                        0755);
        setenv("COMSPEC", comspec.c_str(), 1);
        drive.Start("TV");
    }
    void TearDown() override { unsetenv("COMSPEC"); }

    // PKZIP writes an archive holding content from now on; PkzipFails() stops that.
    void PkzipWorks(const std::string& content = "new\n") { drive.WriteFile("BIN/PKZIP-WORKS", content); }
    void PkzipFails() { unlink(drive.Path("BIN/PKZIP-WORKS").c_str()); }
    std::string Log() { return drive.ReadFile("BIN/log"); }

    // What every run leaves: the gauge at zero under its title, the cursor hidden.
    void ExpectProgressScreen() {
        EXPECT_NE(script::ScreenRow(0).find("INSTALLATION: Please wait!"), std::string::npos)
            << script::ScreenRow(0);
        // "INSTALLATION: " stands out (attribute 14), "Please wait!" does not.
        for (int col = 0; col < 26; ++col)
            EXPECT_EQ(script::AttrAt(0, col), col < 14 ? 14 : 3) << "status column " << col;
        EXPECT_NE(script::ScreenRow(12).find("INSTALLATION PROGRESS"), std::string::npos)
            << script::ScreenRow(12);
        for (int col = 12; col < 12 + 57; ++col)
            EXPECT_EQ(script::AttrAt(15, col), tv::MapColour(132)) << "bar cell " << col;
        EXPECT_FALSE(bios::CursorVisible());
    }

    tvtest::TempDrive drive;
    std::string log, comspec;
};

TEST_F(Export, FreshInstallRunsNothing) {
    drive.WriteFile("TV/OLD-CFG.ZIP", "old");
    EXPECT_EQ(script::Run([] { tv::ExportScreen('0'); }), -1);
    EXPECT_FALSE(drive.Exists("BIN/log"));
    EXPECT_EQ(script::ChildRuns(), 0);
    EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), "old");
    EXPECT_EQ(script::ScreenRow(5).substr(5, 40), Padded("The software is being installed.", 40));
    EXPECT_EQ(script::AttrAt(5, 5), tv::MapColour(131));
    ExpectProgressScreen();
}

TEST_F(Export, UpgradeRunsBothCommandsInTheInstallDirectory) {
    PkzipWorks();
    drive.WriteFile("TV/OLD-CFG.ZIP", "old");
    EXPECT_EQ(script::Run([] { tv::ExportScreen('1'); }), -1);
    const std::string dir = drive.Path("TV");
    EXPECT_EQ(Log(), dir + " /c TL EXPORT TOLLVAN.AUT >NUL\n" +
                     dir + " /c PKZIP OLD-CFG.ZIP *.AUT *.DSI >NUL\n");
    EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), "new\n");
    EXPECT_FALSE(drive.Exists("TV/OLD-CFG.$$$"));
    EXPECT_EQ(script::ChildRuns(), 2);
    // The upgrade text covers the export message completely.
    EXPECT_EQ(script::ScreenRow(5).substr(5, 49), "The software is being upgraded to version \xe1" "1062. ");
    EXPECT_EQ(script::AttrAt(5, 5), tv::MapColour(131));
    ExpectProgressScreen();
}

// PKZIP that cannot run or writes nothing: the earlier archive is still there.
TEST_F(Export, EarlierArchiveKeptWhenPkzipFails) {
    drive.WriteFile("TV/OLD-CFG.ZIP", "old");
    EXPECT_EQ(script::Run([] { tv::ExportScreen('1'); }), -1);
    EXPECT_NE(Log().find("/c PKZIP OLD-CFG.ZIP *.AUT *.DSI >NUL"), std::string::npos) << Log();
    EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), "old");
    EXPECT_FALSE(drive.Exists("TV/OLD-CFG.$$$"));

    // No earlier archive and a failing PKZIP: nothing appears.
    unlink(drive.Path("TV/OLD-CFG.ZIP").c_str());
    EXPECT_EQ(script::Run([] { tv::ExportScreen('1'); }), -1);
    EXPECT_FALSE(drive.Exists("TV/OLD-CFG.ZIP"));
    EXPECT_FALSE(drive.Exists("TV/OLD-CFG.$$$"));
}

// The new archive holds only this run's files: the old one is out of the way
// while PKZIP runs.
TEST_F(Export, EarlierArchiveIsAsideWhilePkzipRuns) {
    PkzipWorks();
    drive.WriteFile("TV/OLD-CFG.ZIP", "old");
    tv::RunArchiver(tv::MakeText("OLD-CFG.ZIP"), tv::MakeText("*.AUT *.DSI"));
    EXPECT_EQ(Log().find("was still there"), std::string::npos) << Log();
    EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), "new\n");
}

// A read-only archive, through two upgrades: the first one's PKZIP works, the
// second one's fails. The archive of the first upgrade is the last saved
// configuration and must be what the second leaves, and no copy stays aside.
TEST_F(Export, ReadOnlyArchiveSurvivesAFailedLaterUpgrade) {
    drive.WriteFile("TV/OLD-CFG.ZIP", "first", 0444);
    PkzipWorks("second\n");
    EXPECT_EQ(script::Run([] { tv::ExportScreen('1'); }), -1);
    EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), "second\n");
    EXPECT_FALSE(drive.Exists("TV/OLD-CFG.$$$"));

    PkzipFails();
    EXPECT_EQ(script::Run([] { tv::ExportScreen('1'); }), -1);
    EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), "second\n");
    EXPECT_FALSE(drive.Exists("TV/OLD-CFG.$$$"));
}

// An upgrade that finds OLD-CFG.$$$ already there, as a run that stopped while
// its PKZIP ran leaves it, or as an earlier run that could not delete it did.
// Whatever PKZIP does, the newest archive there was stays until a newer exists.
TEST_F(Export, UpgradeStartingWithACopyAside) {
    struct Case {
        const char* what;
        const char* archive;  // content of OLD-CFG.ZIP at the start, nullptr none
        mode_t archiveMode;
        const char* saved;    // content of OLD-CFG.$$$ at the start
        mode_t savedMode;
        bool pkzipWorks;
        const char* wantArchive;
        const char* wantSaved;  // nullptr: gone
    };
    const Case cases[] = {
        {"copy alone, PKZIP fails: it gets its name back", nullptr, 0, "saved", 0644, false, "saved", nullptr},
        {"copy alone, PKZIP works", nullptr, 0, "saved", 0644, true, "new\n", nullptr},
        {"copy and a newer archive, PKZIP fails", "current", 0644, "saved", 0644, false, "current", nullptr},
        {"copy and a newer archive, PKZIP works", "current", 0644, "saved", 0644, true, "new\n", nullptr},
        {"read-only copy and an archive, PKZIP fails", "current", 0644, "saved", 0444, false, "current", "saved"},
        {"read-only copy and an archive, PKZIP works", "current", 0644, "saved", 0444, true, "new\n", "saved"},
        {"read-only copy alone, PKZIP fails", nullptr, 0, "saved", 0444, false, "saved", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive.Remove("TV/OLD-CFG.ZIP");
        drive.Remove("TV/OLD-CFG.$$$");
        unlink(log.c_str());
        if (c.archive) drive.WriteFile("TV/OLD-CFG.ZIP", c.archive, c.archiveMode);
        drive.WriteFile("TV/OLD-CFG.$$$", c.saved, c.savedMode);
        if (c.pkzipWorks) PkzipWorks(); else PkzipFails();
        EXPECT_EQ(script::Run([] { tv::ExportScreen('1'); }), -1);
        EXPECT_NE(Log().find("/c PKZIP OLD-CFG.ZIP *.AUT *.DSI >NUL"), std::string::npos) << Log();
        EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), c.wantArchive);
        if (c.wantSaved) {
            EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.$$$"), c.wantSaved);
        } else {
            EXPECT_FALSE(drive.Exists("TV/OLD-CFG.$$$"));
        }
        ExpectProgressScreen();
    }
}

// A directory under the name of the copy is no copy: it is neither renamed nor
// removed, and the archive beside it is kept until PKZIP has made a new one.
TEST_F(Export, DirectoryUnderTheCopysNameIsLeftAlone) {
    for (bool withArchive : {false, true}) {
        for (bool works : {false, true}) {
            SCOPED_TRACE(std::string(withArchive ? "archive there" : "no archive") + (works ? ", PKZIP works" : ", PKZIP fails"));
            drive.Remove("TV/OLD-CFG.ZIP");
            drive.Remove("TV/OLD-CFG.$$$");
            drive.MakeDir("TV/OLD-CFG.$$$");
            drive.WriteFile("TV/OLD-CFG.$$$/INSIDE", "inside");
            if (withArchive) drive.WriteFile("TV/OLD-CFG.ZIP", "current");
            if (works) PkzipWorks(); else PkzipFails();
            tv::RunArchiver(tv::MakeText("OLD-CFG.ZIP"), tv::MakeText("*.AUT *.DSI"));
            EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.$$$/INSIDE"), "inside");
            if (works) {
                EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), "new\n");
            } else if (withArchive) {
                EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), "current");
            } else {
                EXPECT_FALSE(drive.Exists("TV/OLD-CFG.ZIP"));
            }
        }
    }
}

// A read-only archive is the user's to keep, as DOS keeps read-only files: it is
// never set aside (a copy aside could not be deleted afterwards), and PKZIP is
// given it as it stands.
TEST_F(Export, ReadOnlyArchiveStaysInPlace) {
    for (bool works : {false, true}) {
        SCOPED_TRACE(works ? "PKZIP works" : "PKZIP fails");
        drive.Remove("TV/OLD-CFG.ZIP");
        drive.Remove("TV/OLD-CFG.$$$");
        unlink(log.c_str());
        drive.WriteFile("TV/OLD-CFG.ZIP", "protected", 0444);
        if (works) PkzipWorks(); else PkzipFails();
        tv::RunArchiver(tv::MakeText("OLD-CFG.ZIP"), tv::MakeText("*.AUT *.DSI"));
        EXPECT_NE(Log().find("OLD-CFG.ZIP was still there"), std::string::npos) << Log();
        EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), works ? "new\n" : "protected");
        EXPECT_FALSE(drive.Exists("TV/OLD-CFG.$$$"));
    }
}

TEST_F(Export, ArchiverCommandLine) {
    struct Case { const char* archive; const char* list; const char* tail; };
    const Case cases[] = {
        {"OLD-CFG.ZIP", "*.AUT *.DSI", "/c PKZIP OLD-CFG.ZIP *.AUT *.DSI >NUL"},
        {"A.ZIP", "*.X", "/c PKZIP A.ZIP *.X >NUL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        unlink(log.c_str());
        tv::RunArchiver(tv::MakeText(c.archive), tv::MakeText(c.list));
        EXPECT_EQ(Log(), drive.Path("TV") + " " + c.tail + "\n");
    }
}

// What the archiver's run does to the files, by name, in order: "fsync NAME"
// (a file or directory, by its last path component) and "unlink NAME".
std::vector<std::string> archiveCalls;

std::string LastComponent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int NotingFsync(int fd) {
    archiveCalls.push_back("fsync " + LastComponent(tvtest::PathOf(fd)));
    return fsync(fd);
}

int NotingUnlink(const char* path) {
    archiveCalls.push_back("unlink " + LastComponent(path));
    return unlink(path);
}

// PKZIP flushes nothing: the new archive, and then its directory, are flushed
// before the earlier archive is removed, so that a power cut never leaves
// neither on the disk.
TEST_F(Export, NewArchiveIsOnStableStorageBeforeTheEarlierGoes) {
    PkzipWorks();
    drive.WriteFile("TV/OLD-CFG.ZIP", "old");
    archiveCalls.clear();
    sys::table.osFsync = NotingFsync;
    sys::table.osUnlink = NotingUnlink;
    tv::RunArchiver(tv::MakeText("OLD-CFG.ZIP"), tv::MakeText("*.AUT *.DSI"));
    sys::ResetSyscalls();
    // The earlier archive's rename aside first, then the new archive, each
    // file and its directory, and only then the earlier archive goes.
    const std::vector<std::string> want = {"fsync OLD-CFG.$$$", "fsync TV", "fsync OLD-CFG.ZIP", "fsync TV",
                                           "unlink OLD-CFG.$$$"};
    EXPECT_EQ(archiveCalls, want);
    EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), "new\n");
    EXPECT_FALSE(drive.Exists("TV/OLD-CFG.$$$"));
}

// A new archive that cannot be put on stable storage is not relied on: the
// earlier archive keeps its name, as when PKZIP makes none. A host without a
// flush (EINVAL) has nothing to flush: the new archive stands.
TEST_F(Export, NewArchiveThatCannotBeFlushedLeavesTheEarlierInPlace) {
    struct Case {
        const char* what;
        long nth;  // this fsync of the run fails
        int err;
        const char* want;
        long unlinks;  // files removed: the new archive, or the earlier one; none when nothing was set aside
    };
    const Case cases[] = {
        {"the archive's flush fails", 3, EIO, "old", 1},
        {"the directory's flush fails", 4, EIO, "old", 1},
        {"the disk is full at the flush", 3, ENOSPC, "old", 1},
        {"the file system has no flush", 3, EINVAL, "new\n", 1},
        // The rename aside that cannot be committed is undone: PKZIP gets the
        // earlier archive as it stands (here it writes it anew).
        {"the earlier archive's flush fails", 1, EIO, "new\n", 0},
        {"the earlier archive's directory cannot be flushed", 2, EIO, "new\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PkzipWorks();
        drive.Remove("TV/OLD-CFG.$$$");
        drive.WriteFile("TV/OLD-CFG.ZIP", "old");
        {
            faults::Guard guard;
            faults::FailNthOf(&sys::Table::osFsync, c.nth, c.err);
            tv::RunArchiver(tv::MakeText("OLD-CFG.ZIP"), tv::MakeText("*.AUT *.DSI"));
            EXPECT_EQ(faults::Calls(&sys::Table::osUnlink), c.unlinks);
        }
        EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), c.want);
        EXPECT_FALSE(drive.Exists("TV/OLD-CFG.$$$"));
    }
}

// With no earlier archive there is nothing to give up: nothing is flushed for it.
TEST_F(Export, NoEarlierArchiveNoFlush) {
    PkzipWorks();
    faults::Guard guard;
    tv::RunArchiver(tv::MakeText("OLD-CFG.ZIP"), tv::MakeText("*.AUT *.DSI"));
    EXPECT_EQ(faults::Calls(&sys::Table::osFsync), 0);
    EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), "new\n");
}

TEST_F(Export, WithoutComspecNothingRunsAndTheUpgradeGoesOn) {
    unsetenv("COMSPEC");
    drive.WriteFile("TV/OLD-CFG.ZIP", "old");
    EXPECT_EQ(script::Run([] { tv::ExportScreen('1'); }), -1);
    EXPECT_EQ(script::ChildRuns(), 0);
    EXPECT_FALSE(drive.Exists("BIN/log"));
    EXPECT_EQ(drive.ReadFile("TV/OLD-CFG.ZIP"), "old");
    EXPECT_FALSE(drive.Exists("TV/OLD-CFG.$$$"));
    EXPECT_EQ(script::ScreenRow(5).substr(5, 48), "The software is being upgraded to version \xe1" "1062.");
    EXPECT_EQ(script::PlainOutput(), "");
    ExpectProgressScreen();
}

}  // namespace
