// Whole runs of the installer in-process, with scripted keys through every
// screen: the refusal of parameters, a fresh install of the sample release into
// a temporary drive, an upgrade over it, both over hard links to a backup of
// the directory, and the files an interrupted run left.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/format.h"
#include "installer/installer.h"
#include "platform/bios/bios.h"
#include "platform/dos/dos.h"
#include "platform/script/script.h"
#include "platform/sys/syscalls.h"
#include "support/drive.h"
#include "support/faults.h"
#include "support/flushlog.h"

namespace {

using tvtest::PushDialogKeys;
using tvtest::ReadHost;
using tvtest::S;
using tvtest::WriteHost;

const std::string kRelease = std::string(TV_BUILD_DIR) + "/release";

void RunWhole() { tv::RunInstaller(); }

class Sequence : public ::testing::Test {
protected:
    void SetUp() override {
        drive.MakeDir("DOWNLOAD");
        const std::string container = ReadHost(kRelease + "/TL-1062V.EXE");
        ASSERT_GT(container.size(), 46298u) << "the sample release is missing: " << kRelease;
        drive.WriteFile("DOWNLOAD/TL-1062V.EXE", container);
        drive.MakeDir("BIN");
        drive.WriteFile("BIN/command.sh", "#!/bin/sh\necho \"$PWD $*\" >> '" + drive.Path("BIN/log") + "'\n",
                        0755);
        setenv("COMSPEC", drive.Path("BIN/command.sh").c_str(), 1);
    }
    void TearDown() override { unsetenv("COMSPEC"); }

    void Start(int argc = 0, const char* const* args = nullptr) {
        drive.Start("DOWNLOAD", drive.Path("DOWNLOAD/TL-1062V.EXE"), true, argc, args);
    }
    void ExpectInstalledRelease(const std::string& dir) {
        for (const char* name : tv::kBuiltInNames) {
            SCOPED_TRACE(name);
            std::string path = drive.Path(dir + "/" + name);
            EXPECT_EQ(ReadHost(path), ReadHost(kRelease + "/members/" + name));
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            struct tm t;
            localtime_r(&st.st_mtime, &t);
            EXPECT_EQ(t.tm_year + 1900, 1992);
            EXPECT_EQ(t.tm_mon + 1, 3);
            EXPECT_EQ(t.tm_mday, 21);
            EXPECT_EQ(t.tm_hour, 1);
            EXPECT_EQ(t.tm_min, 1);
            EXPECT_EQ(t.tm_sec, 0);
        }
    }

    // Makes C:\rel a hard link of a new file beside the drive holding bytes, as
    // a backup of the directory made with links (cp -al) leaves it.
    void Link(const std::string& rel, const std::string& bytes) {
        std::string outside = drive.Beside("backup-" + std::to_string(kept.size()));
        WriteHost(outside, bytes);
        EXPECT_EQ(link(outside.c_str(), drive.Path(rel).c_str()), 0) << rel;
        kept.push_back(bytes);
    }
    // Every outside file still holds its bytes and is no longer linked to anything.
    void ExpectBackupsKept() {
        for (size_t i = 0; i < kept.size(); ++i) {
            SCOPED_TRACE("backup " + std::to_string(i) + ": " + kept[i]);
            std::string path = drive.Beside("backup-" + std::to_string(i));
            EXPECT_EQ(ReadHost(path), kept[i]);
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_nlink, 1u);
        }
    }

    tvtest::TempDrive drive;
    std::vector<std::string> kept;  // the bytes of each outside file made by Link
};

TEST_F(Sequence, AnyParameterIsRefusedBeforeAnything) {
    const std::vector<std::vector<const char*>> cases = {{"x"}, {"/?"}, {"C:\\TV", "now"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        drive.WriteFile("DOWNLOAD/TOLLVAN.INS", "C:\\A\r\nC:\\B\r\n");
        Start(static_cast<int>(args.size()), args.data());
        EXPECT_EQ(script::Run(RunWhole), 200);
        EXPECT_EQ(script::PlainOutput(), "No parameters are applicable\r\n");
        EXPECT_FALSE(script::FullScreen());
        EXPECT_EQ(drive.ReadFile("DOWNLOAD/TOLLVAN.INS"), "C:\\A\r\nC:\\B\r\n");
    }
}

TEST_F(Sequence, EscOnTheTermsCancels) {
    Start();
    script::PushPause();
    script::PushKey(script::kEnter);
    script::PushPause();
    script::PushPause();
    script::PushKey(script::kEsc);
    EXPECT_EQ(script::Run(RunWhole), 0);
    EXPECT_EQ(script::ScreenRow(0).substr(0, 33), "Tollvane installation cancelled. ");
    for (int r = 1; r < 25; ++r) EXPECT_EQ(script::ScreenRow(r), std::string(80, ' ')) << r;
    EXPECT_TRUE(bios::CursorVisible());
    EXPECT_FALSE(drive.Exists("DOWNLOAD/TOLLVAN.INS"));
}

TEST_F(Sequence, FreshInstallThenUpgrade) {
    // ---- Fresh install into C:\TV: no TL.EXE there, so the files of an older
    // release that it holds are not removed before the extraction.
    drive.MakeDir("TV");
    drive.WriteFile("TV/TLMAILER.EXE", "old mailer");
    Start();
    PushDialogKeys("c:\\tv\\");
    ASSERT_EQ(script::Run(RunWhole), 0);
    EXPECT_EQ(script::KeysLeft(), 0);
    ExpectInstalledRelease("TV");
    EXPECT_EQ(drive.ReadFile("TV/TOLLVAN.INS"), "C:\\DOWNLOAD\r\nC:\\TV\r\n");
    EXPECT_EQ(drive.ReadFile("DOWNLOAD/TOLLVAN.INS"), "C:\\DOWNLOAD\r\nC:\\TV\r\n");
    EXPECT_TRUE(drive.Exists("DOWNLOAD/TL-1062V.EXE"));  // only the install directory is cleaned
    EXPECT_FALSE(drive.Exists("TV/TOLLVAN.FCN"));
    EXPECT_EQ(drive.ReadFile("TV/TLMAILER.EXE"), "old mailer");
    EXPECT_FALSE(drive.Exists("BIN/log"));              // nothing to export on a fresh install
    EXPECT_EQ(S(dos::CurrentDirectory()), "C:\\TV");
    ASSERT_EQ(bios::BufferedKeyCount(), 3);
    EXPECT_EQ(bios::TakeBufferedKey() & 0xFF, 'T');
    EXPECT_EQ(bios::TakeBufferedKey() & 0xFF, 'L');
    EXPECT_EQ(bios::TakeBufferedKey() & 0xFF, '\r');
    EXPECT_NE(script::ScreenRow(5).find("The software is being installed."), std::string::npos);
    // The gauge ended full.
    EXPECT_EQ(script::AttrAt(15, 12), 112);
    EXPECT_EQ(script::AttrAt(15, 68), 112);

    // ---- Upgrade: the settings file proposes C:\TV, which holds TL.EXE now.
    drive.WriteFile("TV/TL00.131", "old overlay");
    drive.WriteFile("TV/TOLLVAN.AUT", "configuration");
    drive.WriteFile("TV/TL.EXE", "older product");
    Start();
    PushDialogKeys("");
    ASSERT_EQ(script::Run(RunWhole), 0);
    EXPECT_EQ(script::KeysLeft(), 0);
    ExpectInstalledRelease("TV");
    EXPECT_FALSE(drive.Exists("TV/TLMAILER.EXE"));
    EXPECT_FALSE(drive.Exists("TV/TL00.131"));
    EXPECT_EQ(drive.ReadFile("TV/TOLLVAN.AUT"), "configuration");
    EXPECT_TRUE(drive.Exists("TV/TOLLVAN.FCN"));
    const std::string tv = drive.Path("TV");
    EXPECT_EQ(drive.ReadFile("BIN/log"), tv + " /c TL EXPORT TOLLVAN.AUT >NUL\n" +
                                             tv + " /c PKZIP OLD-CFG.ZIP *.AUT *.DSI >NUL\n");
    const std::string done = "Upgrade to \xe1" "1062 is complete.  Type \"TL\" to run Tollvane.";
    EXPECT_EQ(script::ScreenRow(21), done + std::string(80 - done.size(), ' '));
    EXPECT_EQ(bios::BufferedKeyCount(), 0);
    EXPECT_TRUE(bios::CursorVisible());
}

// The install directory and the start directory are hard links of a backup
// made elsewhere: the run replaces each name it writes (members, TOLLVAN.INS,
// TOLLVAN.FCN) and the backup keeps every byte.
TEST_F(Sequence, HardLinksOfABackupAreReplacedNeverWrittenThrough) {
    const std::string settings = "C:\\DOWNLOAD\r\nC:\\TV\r\nthe backup's third line\r\n";
    drive.MakeDir("TV");
    Link("DOWNLOAD/TOLLVAN.INS", settings);
    Link("TV/TLHELP.TXT", "the backup's help");
    Link("TV/TOLLVAN.INS", settings);
    // ---- Fresh install: no TL.EXE.
    Start();
    PushDialogKeys("");
    ASSERT_EQ(script::Run(RunWhole), 0);
    ExpectInstalledRelease("TV");
    EXPECT_EQ(drive.ReadFile("TV/TOLLVAN.INS"), "C:\\DOWNLOAD\r\nC:\\TV\r\n");
    EXPECT_EQ(drive.ReadFile("DOWNLOAD/TOLLVAN.INS"), "C:\\DOWNLOAD\r\nC:\\TV\r\n");
    ExpectBackupsKept();

    // ---- Upgrade over links again: TL.EXE is removed first, the others replaced.
    for (const char* name : {"TL.EXE", "MCFILES.ZIP", "TOLLVAN.INS", "TOLLVAN.FCN", "TL01.131"}) {
        drive.Remove(std::string("TV/") + name);
        Link(std::string("TV/") + name, std::string("the backup's ") + name);
    }
    Start();
    PushDialogKeys("");
    ASSERT_EQ(script::Run(RunWhole), 0);
    ExpectInstalledRelease("TV");
    EXPECT_EQ(drive.ReadFile("TV/TOLLVAN.INS"), "C:\\DOWNLOAD\r\nC:\\TV\r\n");
    EXPECT_EQ(drive.ReadFile("TV/TOLLVAN.FCN"), "");
    const std::string done = "Upgrade to \xe1" "1062 is complete.  Type \"TL\" to run Tollvane.";
    EXPECT_EQ(script::ScreenRow(21), done + std::string(80 - done.size(), ' '));
    ExpectBackupsKept();
}

// An interrupted run left its temporary files in the install directory and in
// the start directory, where it wrote TOLLVAN.INS: the next run removes them,
// and only them.
TEST_F(Sequence, ARunRemovesWhatAnInterruptedRunLeft) {
    drive.MakeDir("TV");
    drive.MakeDir("OTHER");
    for (const char* dir : {"TV", "DOWNLOAD", "OTHER"}) drive.WriteFile(std::string(dir) + "/.tv-Half01", "half");
    drive.WriteFile("TV/.tv-Half012", "a lookalike");
    drive.WriteFile("TV/TL01.131", "a member as an interrupted run left it");
    Start();
    PushDialogKeys("c:\\tv");
    ASSERT_EQ(script::Run(RunWhole), 0);
    ExpectInstalledRelease("TV");
    EXPECT_FALSE(drive.Exists("TV/.tv-Half01"));
    EXPECT_FALSE(drive.Exists("DOWNLOAD/.tv-Half01"));
    EXPECT_EQ(drive.ReadFile("OTHER/.tv-Half01"), "half");
    EXPECT_EQ(drive.ReadFile("TV/.tv-Half012"), "a lookalike");
}

// What a run flushes: each new file once, after the writeback of all that wait
// with it was waited for and before it takes its name; then, before the run
// ends, each directory that names went into. The members, and the files
// written after them that replace none, go in together in a few rounds; a file
// that goes in on its own is one that replaces another of over 64 KB. So the
// disk writes a run's files together, and the run never waits on what other
// programs write.
TEST_F(Sequence, TheFilesOfARunAreFlushedEachBeforeItsName) {
    drive.MakeDir("TV");
    for (bool upgrade : {false, true}) {
        SCOPED_TRACE(upgrade ? "upgrade" : "fresh install");
        if (upgrade) drive.WriteFile("TV/TOLLVAN.FCN", "from the last upgrade");
        Start();
        PushDialogKeys(upgrade ? "" : "c:\\tv");
        tvtest::RecordFlushes();
        faults::Install();
        ASSERT_EQ(script::Run(RunWhole), 0);
        faults::Restore();
        ExpectInstalledRelease("TV");
        EXPECT_TRUE(tvtest::Temporaries(drive.Path("TV")).empty());
        EXPECT_TRUE(tvtest::Temporaries(drive.Path("DOWNLOAD")).empty());
        EXPECT_EQ(tvtest::FlushOrderFault(), "");
        const std::vector<std::string> log = tvtest::FlushLog();
        long flushes = 0, renames = 0, rounds = 0;
        std::vector<std::string> dirs;
        for (size_t i = 0; i < log.size(); ++i) {
            const std::string& e = log[i];
            flushes += e.compare(0, 6, "fsync ") == 0;
            renames += e.compare(0, 7, "rename ") == 0;
            rounds += e.compare(0, 5, "wait ") == 0 && (i == 0 || log[i - 1].compare(0, 5, "wait ") != 0);
            if (e.compare(0, 4, "dir ") == 0) dirs.push_back(e.substr(4));
        }
        EXPECT_EQ(flushes, renames) << "each new file flushed once";
        std::sort(dirs.begin(), dirs.end());
        EXPECT_EQ(dirs, (std::vector<std::string>{drive.Path("DOWNLOAD"), drive.Path("TV")}))
            << "the install and start directories, at the disk reset";
        for (size_t i = log.size() - dirs.size(); i < log.size(); ++i)
            EXPECT_EQ(log[i].compare(0, 4, "dir "), 0) << "nothing after the directories: " << log[i];
        if (!upgrade) {
            // One round after the first member, the product's program (and the
            // settings saved from the install directory screen, which waited);
            // one for the thirteen other members and both settings files, at
            // the disk reset.
            EXPECT_EQ(renames, 16);
            EXPECT_EQ(rounds, 2);
        } else {
            // The export first puts the saved settings in place. Eight members
            // replace files of the fresh install; three of those files are over
            // 64 KB (USA-EAST.COS, TLNET.066, TLHELP.TXT): those members go in
            // on their own, each after those that wait (two of them after
            // some). The other five, the settings files and the marker wait
            // with the new members, for the disk reset.
            EXPECT_EQ(rounds, 5 + 3);
        }
    }
}

// Someone who can write the install directory swaps a member that waits under
// its temporary name for a file of his own while the run flushes: his file
// takes no name, nor does any file of that batch, and the run ends "Unable to
// write" instead of saying complete.
int waits = 0;
std::string swapIn;  // the file put under the temporary name of the fourth waiting file
int SwappingSyncFileRange(int fd, off_t from, off_t n, unsigned flags) {
    if ((flags & SYNC_FILE_RANGE_WAIT_BEFORE) && ++waits == 4) {
        const std::string temp = tvtest::PathOf(fd);
        rename(swapIn.c_str(), temp.c_str());
    }
    return sync_file_range(fd, from, n, flags);
}

TEST_F(Sequence, AMemberSwappedWhileItWaitsEndsTheRunUnwritten) {
    drive.MakeDir("TV");
    Start();
    PushDialogKeys("c:\\tv");
    waits = 0;
    swapIn = drive.Path("TV/his-own");
    drive.WriteFile("TV/his-own", "not a member");
    sys::table.osSyncFileRange = SwappingSyncFileRange;
    EXPECT_EQ(script::Run(RunWhole), 200);
    sys::ResetSyscalls();
    ASSERT_GE(waits, 4);
    EXPECT_EQ(script::ScreenRow(21).compare(0, 16, "Unable to write "), 0) << script::ScreenRow(21);
    // The product's program went in before the other members were extracted;
    // of the batch with the swapped file, nothing.
    EXPECT_TRUE(drive.Exists("TV/TL.EXE"));
    for (const char* name : tv::kBuiltInNames)
        if (std::string(name) != "TL.EXE") EXPECT_FALSE(drive.Exists(std::string("TV/") + name)) << name;
    const std::vector<std::string> left = tvtest::Temporaries(drive.Path("TV"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(drive.ReadFile("TV/" + left[0]), "not a member");
}

}  // namespace
