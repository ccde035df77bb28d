// Upgrade housekeeping: the first list before an upgrade, and the end of every
// run: the nodelist rule, the second list, the settings file, the tidied
// screen, the hand-over or the upgrade message, and the end of a run in which a
// member could not be written; what the end flushes to stable storage before it
// says so.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/container.h"
#include "container/release.h"
#include "container/format.h"
#include "dialogs/dialogs.h"
#include "installer/installer.h"
#include "platform/bios/bios.h"
#include "platform/dos/dos.h"
#include "platform/bios/kit.h"
#include "platform/script/script.h"
#include "screen/screen.h"
#include "platform/sys/syscalls.h"
#include "support/drive.h"
#include "support/faults.h"

namespace {

// Host names of the 18 program files of an earlier release (FFh is U+00A0).
const std::vector<std::string> kEarlier = {
    "TL.EXE", "TLMAILER.EXE", "TLMAILER.OVR", "TLEDIT.EXE", "TLEDIT.OVR", "TLUTIL.EXE",
    "TL00\xc2\xa0.131", "TL01\xc2\xa0.131", "TL02\xc2\xa0.131", "TL03\xc2\xa0.131",
    "TL04\xc2\xa0.131", "TL05\xc2\xa0.131", "TL00.131", "TL01.131", "TL02.131",
    "TL03.131", "TL04.131", "TL05.131",
};
const std::vector<std::string> kSecond = {
    "TL-1062V.EXE", "DATABASE.DAT", "DATABASE.IX", "TLNODEL.DAT",
    "TLNODEL.IX", "TLQUEUE.DAT", "TLQUEUE.IX",
};
// Files of an installation that no list names.
const std::vector<std::string> kKept = {
    "TOLLVAN.AUT", "OLD-CFG.ZIP", "TL.CFG", "TLHELP.TXT", "TL06.131", "DATABASE.BAK",
};

void Finish() { tv::FinishInstall(); }

class Housekeeping : public ::testing::Test {
protected:
    void SetUp() override {
        drive.Start("TV", "", colour);
        tv::ResetExtraction();
        tv::releaseDir = tv::MakeText("C:\\DOWNLOAD");
        tv::installDir = tv::MakeText("C:\\TV");
        tv::containerSize = 1;
        // The installer's own file in the install directory, open as the release.
        drive.WriteFile("TV/TL-1062V.EXE", "installer");
        tv::releaseHandle = dos::OpenHandle(tv::MakeText("TL-1062V.EXE"));
        ASSERT_GE(tv::releaseHandle, 0);
        // The progress screen as the extraction leaves it, cursor on row 2.
        tv::installMode = '0';
        tv::ExportScreen(tv::installMode);
        kit::WriteLn();
        before.clear();
        for (int r = 0; r < 25; ++r) before.push_back(script::ScreenRow(r));
    }
    void Put(const std::vector<std::string>& names) {
        for (const std::string& n : names) drive.WriteFile("TV/" + n, "data of " + n);
    }
    bool Has(const std::string& name) { return drive.Exists("TV/" + name); }

    tvtest::TempDrive drive;
    bool colour = true;               // colour or monochrome adapter
    std::vector<std::string> before;  // the screen before FinishInstall
};

TEST_F(Housekeeping, RemoveEarlierReleaseTakesTheFirstListOnly) {
    Put(kEarlier);
    Put(kKept);
    drive.WriteFile("TV/TL01\xc2\xa0.13", "not in the list");
    EXPECT_EQ(script::Run(tv::RemoveEarlierRelease), -1);
    // TL.EXE stays until the new member takes its name over it (see
    // PowerCut.FoundFindingsStayMended): the directory is never without one.
    for (const std::string& n : kEarlier) EXPECT_EQ(Has(n), n == "TL.EXE") << n;
    for (const std::string& n : kKept) EXPECT_TRUE(Has(n)) << n;
    EXPECT_TRUE(Has("TL01\xc2\xa0.13"));
    // Missing names are passed over: a second run changes nothing and does not stop.
    EXPECT_EQ(script::Run(tv::RemoveEarlierRelease), -1);
    for (const std::string& n : kKept) EXPECT_TRUE(Has(n)) << n;
}

TEST_F(Housekeeping, NodelistRule) {
    struct Case {
        const char* what; bool nodelist, tlnl; uint8_t mode; const char* note;
        bool nodelistAfter; std::string tlnlAfter;
    };
    const Case cases[] = {
        {"neither", false, false, '0', "", false, ""},
        {"old name only, fresh", true, false, '0', "--- NOTE: NODELIST.AUT renamed to TLNL.AUT", false,
         "data of NODELIST.AUT"},
        {"old name only, upgrade", true, false, '1', "--- NOTE: NODELIST.AUT renamed to TLNL.AUT", false,
         "data of NODELIST.AUT"},
        {"both", true, true, '1', "--- NOTE: NODELIST.AUT should be deleted", true, "data of TLNL.AUT"},
        {"new name only", false, true, '0', "", false, "data of TLNL.AUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive.Remove("TV");
        SetUp();
        if (c.nodelist) Put({"NODELIST.AUT"});
        if (c.tlnl) Put({"TLNL.AUT"});
        tv::installMode = c.mode;
        EXPECT_EQ(script::Run(Finish), 0);
        std::string note = c.note;
        if (!note.empty()) {
            EXPECT_EQ(script::ScreenRow(1).substr(0, note.size()), note);
        } else {
            EXPECT_EQ(script::ScreenRow(1), before[1]);
        }
        EXPECT_EQ(Has("NODELIST.AUT"), c.nodelistAfter);
        if (c.tlnlAfter.empty()) {
            EXPECT_FALSE(Has("TLNL.AUT"));
        } else {
            EXPECT_EQ(drive.ReadFile("TV/TLNL.AUT"), c.tlnlAfter);
        }
        if (c.nodelistAfter) {
            EXPECT_EQ(drive.ReadFile("TV/NODELIST.AUT"), "data of NODELIST.AUT");
        }
    }
}

TEST_F(Housekeeping, SecondListAndSettingsOnEveryRun) {
    for (uint8_t mode : {uint8_t{'0'}, uint8_t{'1'}}) {
        SCOPED_TRACE(mode);
        drive.Remove("TV");
        SetUp();
        Put(kSecond);
        Put(kKept);
        tv::installMode = mode;
        dos::Handle release = tv::releaseHandle;
        EXPECT_EQ(script::Run(Finish), 0);
        for (const std::string& n : kSecond) EXPECT_FALSE(Has(n)) << n;
        for (const std::string& n : kKept) EXPECT_TRUE(Has(n)) << n;
        EXPECT_EQ(drive.ReadFile("TV/TOLLVAN.INS"), "C:\\DOWNLOAD\r\nC:\\TV\r\n");
        // The release handle was closed.
        uint8_t byte;
        dos::ReadHandle(release, 1, &byte);
        EXPECT_TRUE(dos::LastCallFailed());
        EXPECT_EQ(Has("TOLLVAN.FCN"), mode == '1');
    }
}

// Rows 19 to 22 (1-based) go: the frame's last two rows move up to 19 and 20.
TEST_F(Housekeeping, FreshInstallTidiesAndHandsOver) {
    EXPECT_EQ(script::Run(Finish), 0);
    for (int r = 0; r < 18; ++r) EXPECT_EQ(script::ScreenRow(r), before[r]) << "row " << r;
    EXPECT_EQ(script::ScreenRow(18), before[22]);
    EXPECT_EQ(script::ScreenRow(19), before[23]);
    EXPECT_NE(before[23], std::string(80, ' '));  // the frame's bottom edge really moved
    for (int r = 20; r < 25; ++r) EXPECT_EQ(script::ScreenRow(r), std::string(80, ' ')) << "row " << r;
    // "TL" and Enter wait in the keyboard buffer, the cursor hidden at row 23.
    ASSERT_EQ(bios::BufferedKeyCount(), 3);
    EXPECT_EQ(bios::TakeBufferedKey(), 'T');
    EXPECT_EQ(bios::TakeBufferedKey(), 'L');
    EXPECT_EQ(bios::TakeBufferedKey(), 0x0D);
    EXPECT_FALSE(bios::CursorVisible());
    EXPECT_EQ(bios::CursorRow(), 22);
    EXPECT_EQ(bios::CursorCol(), 0);
    EXPECT_FALSE(Has("TOLLVAN.FCN"));
}

TEST_F(Housekeeping, UpgradeMessageAndMarker) {
    for (bool isColour : {true, false}) {
        SCOPED_TRACE(isColour ? "colour" : "monochrome");
        colour = isColour;
        drive.Remove("TV");
        SetUp();
        Put({"TOLLVAN.FCN"});  // an old marker is emptied
        tv::installMode = '1';
        EXPECT_EQ(script::Run(Finish), 0);
        const std::string first = "Upgrade to \xe1" "1062 is complete.  Type \"";
        const std::string line = first + "TL\" to run Tollvane.";
        EXPECT_EQ(script::ScreenRow(21), line + std::string(80 - line.size(), ' '));
        const uint8_t white = kit::MapColor(15), yellow = kit::MapColor(14);
        if (isColour) {
            EXPECT_EQ(white, 15);
            EXPECT_EQ(yellow, 14);
        }
        for (size_t c = 0; c < line.size(); ++c) {
            bool tl = c == first.size() || c == first.size() + 1;
            EXPECT_EQ(script::AttrAt(21, static_cast<int>(c)), tl ? yellow : white) << "column " << c;
        }
        EXPECT_EQ(script::ScreenRow(18), before[22]);
        EXPECT_EQ(script::ScreenRow(20), std::string(80, ' '));
        struct stat st;
        ASSERT_EQ(stat(drive.Path("TV/TOLLVAN.FCN").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_TRUE(bios::CursorVisible());
        EXPECT_EQ(bios::BufferedKeyCount(), 0);
        EXPECT_EQ(bios::CursorRow(), 22);  // the line end after the message
    }
}

// A member that could not be written: no success, no hand-over, and the
// installer's own file (maybe the only copy of the release) and the data files
// stay; the settings are still saved.
TEST_F(Housekeeping, FailedMemberEndsWithoutSuccess) {
    for (uint8_t mode : {uint8_t{'0'}, uint8_t{'1'}}) {
        SCOPED_TRACE(mode);
        drive.Remove("TV");
        SetUp();
        Put(kSecond);
        Put({"NODELIST.AUT"});
        drive.MakeDir("TV/TLUTIL.EXE");  // member 2 cannot be created
        tv::ExtractMember(1);
        tv::ExtractMember(2);
        tv::ExtractMember(3);
        ASSERT_FALSE(tv::ExtractionSucceeded());
        tv::installMode = mode;
        EXPECT_EQ(script::Run(Finish), 200);
        const std::string msg = "Unable to write TLUTIL.EXE: the installation is incomplete.";
        EXPECT_EQ(script::ScreenRow(21), msg + std::string(80 - msg.size(), ' '));
        for (const std::string& n : kSecond) EXPECT_TRUE(Has(n)) << n;
        EXPECT_EQ(drive.ReadFile("TV/TL-1062V.EXE"), "data of TL-1062V.EXE");
        EXPECT_TRUE(Has("NODELIST.AUT"));
        EXPECT_FALSE(Has("TLNL.AUT"));
        EXPECT_FALSE(Has("TOLLVAN.FCN"));
        EXPECT_EQ(drive.ReadFile("TV/TOLLVAN.INS"), "C:\\DOWNLOAD\r\nC:\\TV\r\n");
        EXPECT_EQ(bios::BufferedKeyCount(), 0);
        EXPECT_TRUE(bios::CursorVisible());
        EXPECT_EQ(script::ScreenRow(1), before[1]);  // no note
    }
}

// A release file shorter than its directory says: the run ends as after a
// member that could not be written, but the message names the release file,
// also when a member could not be written as well.
TEST_F(Housekeeping, ShortReleaseFileEndsWithoutSuccess) {
    for (bool alsoUnwritable : {false, true}) {
        SCOPED_TRACE(alsoUnwritable ? "and a member that cannot be created" : "alone");
        drive.Remove("TV");
        SetUp();
        Put(kSecond);
        if (alsoUnwritable) drive.MakeDir("TV/TL.EXE");  // member 1 cannot be created
        // Member 2 is said to be 100 bytes from offset 3 of the release file,
        // which is much shorter.
        tv::PutInt32(tv::headBuffer + tv::SizeFieldPosition(2), 100);
        tv::PutInt32(tv::headBuffer + tv::OffsetFieldPosition(2), 3);
        tv::installMode = '1';
        for (int k = 1; k <= tv::kMemberCount; ++k) tv::ExtractMember(k);
        ASSERT_TRUE(tv::ReleaseFileDamaged());
        // What could be read of it did not take its name.
        EXPECT_FALSE(Has("TLUTIL.EXE"));
        EXPECT_TRUE(tvtest::Temporaries(drive.Path("TV")).empty());
        EXPECT_EQ(script::Run(Finish), 200);
        const std::string msg = "Release file invalid";
        EXPECT_EQ(script::ScreenRow(21), msg + std::string(80 - msg.size(), ' '));
        for (const std::string& n : kSecond) EXPECT_TRUE(Has(n)) << n;
        EXPECT_FALSE(Has("TOLLVAN.FCN"));
        EXPECT_EQ(drive.ReadFile("TV/TOLLVAN.INS"), "C:\\DOWNLOAD\r\nC:\\TV\r\n");
        EXPECT_EQ(bios::BufferedKeyCount(), 0);
        EXPECT_TRUE(bios::CursorVisible());
        EXPECT_EQ(script::ScreenRow(19), before[23]);  // tidied as usual
    }
}

// ---- Stable storage before the end ----------------------------------------------

// Each flush of a directory, and what stood at that moment: the completion
// line, the hand-over keys, the files the end writes.
struct DirectoryFlush {
    std::string dir;
    std::string row22;
    int keys;
    std::string settings;
    bool marker;
};
std::vector<DirectoryFlush> dirFlushes;
long fileFlushes = 0;
bool failDirectoryFlush = false;
const tvtest::TempDrive* flushDrive = nullptr;

int WatchingFsync(int fd) {
    if (!tvtest::IsDirectory(fd)) {
        ++fileFlushes;
        return fsync(fd);
    }
    dirFlushes.push_back({tvtest::PathOf(fd), script::ScreenRow(21), bios::BufferedKeyCount(),
                          flushDrive->ReadFile("TV/TOLLVAN.INS"), flushDrive->Exists("TV/TOLLVAN.FCN")});
    if (failDirectoryFlush) {
        errno = EIO;
        return -1;
    }
    return fsync(fd);
}

class Durability : public Housekeeping {
protected:
    void Watch() {
        dirFlushes.clear();
        fileFlushes = 0;
        failDirectoryFlush = false;
        flushDrive = &drive;
        sys::table.osFsync = WatchingFsync;
        faults::Install();
    }
    void TearDown() override { faults::Restore(); }
};

TEST_F(Durability, TheInstallDirectoryIsFlushedBeforeTheRunSaysComplete) {
    for (uint8_t mode : {uint8_t{'0'}, uint8_t{'1'}}) {
        SCOPED_TRACE(mode);
        drive.Remove("TV");
        SetUp();
        tv::installMode = mode;
        Watch();
        EXPECT_EQ(script::Run(Finish), 0);
        // The settings file (and on an upgrade the marker) flushed, then their
        // directory, while neither the completion line nor the keys were there.
        EXPECT_EQ(fileFlushes, mode == '1' ? 2 : 1);
        ASSERT_EQ(dirFlushes.size(), 1u);
        const DirectoryFlush& f = dirFlushes[0];
        EXPECT_EQ(f.dir, drive.Path("TV"));
        EXPECT_EQ(f.row22, std::string(80, ' '));
        EXPECT_EQ(f.keys, 0);
        EXPECT_EQ(f.settings, "C:\\DOWNLOAD\r\nC:\\TV\r\n");
        EXPECT_EQ(f.marker, mode == '1');
        EXPECT_EQ(faults::Calls(&sys::Table::osFsync), fileFlushes + 1);
        if (mode == '1') {
            EXPECT_NE(script::ScreenRow(21).find("is complete"), std::string::npos);
        } else {
            EXPECT_EQ(bios::BufferedKeyCount(), 3);
        }
        faults::Restore();
    }
}

// What cannot be flushed is not complete: the message names the directory, no
// hand-over, exit code 200.
TEST_F(Durability, AnInstallThatCannotBeFlushedIsIncomplete) {
    for (uint8_t mode : {uint8_t{'0'}, uint8_t{'1'}}) {
        SCOPED_TRACE(mode);
        drive.Remove("TV");
        SetUp();
        tv::installMode = mode;
        Watch();
        failDirectoryFlush = true;
        EXPECT_EQ(script::Run(Finish), 200);
        EXPECT_EQ(dirFlushes.size(), 1u);
        const std::string msg = "Unable to write C:\\TV: the installation is incomplete.";
        EXPECT_EQ(script::ScreenRow(21), msg + std::string(80 - msg.size(), ' '));
        EXPECT_EQ(bios::BufferedKeyCount(), 0);
        EXPECT_TRUE(bios::CursorVisible());
        faults::Restore();
    }
}

// A member that could not be put in place, whatever step failed: the earlier
// file under its name stays whole, nothing of the attempt is left, and the run
// ends as incomplete.
TEST_F(Durability, AMemberThatCannotBePutInPlaceLeavesTheEarlierFile) {
    struct Case {
        const char* what;
        size_t entry;
        int err;
    };
    const Case cases[] = {
        {"flush", faults::IndexOf(&sys::Table::osFsync), EIO},
        {"rename", faults::IndexOf(&sys::Table::osRename), EIO},
        {"date", faults::IndexOf(&sys::Table::osFutimens), EPERM},
        {"close", faults::IndexOf(&sys::Table::osClose), EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive.Remove("TV");
        SetUp();
        Put({"TLUTIL.EXE"});
        tv::ExtractMember(1);
        faults::Install();
        faults::FailEvery(c.entry, c.err);
        tv::ExtractMember(2);
        faults::Restore();
        tv::ExtractMember(3);
        EXPECT_FALSE(tv::ExtractionSucceeded());
        EXPECT_EQ(drive.ReadFile("TV/TLUTIL.EXE"), "data of TLUTIL.EXE");
        EXPECT_TRUE(Has("TL.EXE"));
        EXPECT_TRUE(Has("TL01.131"));
        EXPECT_TRUE(tvtest::Temporaries(drive.Path("TV")).empty());
        EXPECT_EQ(script::Run(Finish), 200);
        const std::string msg = "Unable to write TLUTIL.EXE: the installation is incomplete.";
        EXPECT_EQ(script::ScreenRow(21), msg + std::string(80 - msg.size(), ' '));
    }
}

}  // namespace
