// The export and progress screen: the two command lines through COMSPEC, in
// order, in the install directory; the earlier OLD-CFG.ZIP kept until a new one
// exists; nothing at all on a fresh install or without COMSPEC.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "dialogs/dialogs.h"
#include "platform/bios/bios.h"
#include "platform/dos/dos.h"
#include "platform/script/script.h"
#include "screen/screen.h"
#include "support/fixture.h"

namespace {

// COMSPEC is a small shell script that logs "$PWD $*" and, for PKZIP, whether the
// archive stood there when it started; it writes a new archive only when the file
// PKZIP-WORKS exists next to the log.
class Export : public ::testing::Test {
protected:
    void SetUp() override {
        drive.MakeDir("BIN");
        log = drive.Path("BIN/log");
        comspec = drive.Path("BIN/command.sh");
        drive.WriteFile("BIN/command.sh",
                        "#!/bin/sh\n"
                        "echo \"$PWD $*\" >> '" + log + "'\n"
                        "if [ \"$2\" = PKZIP ]; then\n"
                        "  if [ -e \"$3\" ]; then echo \"$3 was still there\" >> '" + log + "'; fi\n"
                        "  if [ -e '" + drive.Path("BIN/PKZIP-WORKS") + "' ]; then echo new > \"$3\"; fi\n"
                        "fi\n",
                        0755);
        setenv("COMSPEC", comspec.c_str(), 1);
        drive.Start("TV");
    }
    void TearDown() override { unsetenv("COMSPEC"); }

    void PkzipWorks() { drive.WriteFile("BIN/PKZIP-WORKS", ""); }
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
