// The install directory screen: normalisation of the typed name, acceptance on
// F10 (probe, creation, settings file, change of directory, free space), the
// keys that only normalise, and the mode that TL.EXE decides.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/container.h"
#include "container/release.h"
#include "dialogs/dialogs.h"
#include "installer/installer.h"
#include "platform/bios/bios.h"
#include "platform/dos/dos.h"
#include "platform/script/script.h"
#include "platform/sys/syscalls.h"
#include "screen/screen.h"
#include "support/faults.h"
#include "support/fixture.h"

namespace {

using tvtest::S;
using tvtest::T;

uint8_t gMode = 0;  // what the screen returned in the last run

// Rows 17 and 21 as the user saw them when each key was read.
struct Seen { std::string row17, row21; };
std::vector<Seen> gSeen;
void SeeRows(int) { gSeen.push_back({script::ScreenRow(17), script::ScreenRow(21)}); }

// ---- Host faults: a write-protected directory, a full drive ----------------------

std::string gLocked;  // host directory in which nothing can be created ("" none)
std::string gFull;    // host directory whose file system has no free space ("" none)

bool Under(const char* path, const std::string& dir) {
    return !dir.empty() && strncmp(path, dir.c_str(), dir.size()) == 0 &&
           (path[dir.size()] == '/' || path[dir.size()] == 0);
}

int LockedOpen(const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) && Under(path, gLocked)) {
        errno = EROFS;
        return -1;
    }
    return open(path, flags, mode);
}

int LockedMkdir(const char* path, mode_t mode) {
    if (Under(path, gLocked)) {
        errno = EROFS;
        return -1;
    }
    return mkdir(path, mode);
}

int FullStatvfs(const char* path, struct statvfs* st) {
    int r = statvfs(path, st);
    if (r == 0 && Under(path, gFull)) st->f_bavail = 0;
    return r;
}

void RunScreen() { gMode = tv::InstallDirScreen(tv::installDir, tv::WriteSettings); }

// The probe's name and the series it falls back on when that name is taken: as
// long as the longest name that an install creates (12 characters).
const char kProbe[] = "TE$T$$$$.$$$";
std::string ProbeName(char last) { return std::string(kProbe, sizeof kProbe - 2) + last; }

// Whether anything named like a probe (TE$T...) stands in the host directory.
bool ProbeLeft(const std::string& hostDir) {
    DIR* d = opendir(hostDir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) found = found || strncmp(e->d_name, "TE$T", 4) == 0;
    closedir(d);
    return found;
}

class InstallDir : public ::testing::Test {
protected:
    void SetUp() override {
        drive.MakeDir("DOWNLOAD");
        drive.WriteFile("DOWNLOAD/TL-1062V.EXE", std::string(4000, 'p'));
        drive.Start("DOWNLOAD", drive.Path("DOWNLOAD/TL-1062V.EXE"));
        tv::releaseDir = tv::MakeText("C:\\DOWNLOAD");
        gMode = 0;
        gLocked.clear();
        gFull.clear();
        sys::table.osOpen = LockedOpen;
        sys::table.osMkdir = LockedMkdir;
        sys::table.osStatvfs = FullStatvfs;
    }
    void TearDown() override { sys::ResetSyscalls(); }
    // Nothing can be created in the host directory rel, as on a write-protected disk.
    void MakeUnwritable(const std::string& rel) { gLocked = drive.Path(rel); }
    // Runs the screen on installDir = start with the keys typed after it appeared.
    int Run(const std::string& start, const std::vector<uint16_t>& keys) {
        tv::installDir = T(start);
        script::PushPause();
        for (uint16_t k : keys) script::PushKey(k);
        return script::Run(RunScreen);
    }
    static std::vector<uint16_t> Typed(const std::string& s, std::vector<uint16_t> then) {
        std::vector<uint16_t> keys;
        for (unsigned char c : s) keys.push_back(c);
        keys.insert(keys.end(), then.begin(), then.end());
        return keys;
    }
    std::string Settings(const std::string& rel) { return drive.ReadFile(rel + "/TOLLVAN.INS"); }
    static std::string Cwd() { return S(dos::CurrentDirectory()); }

    tvtest::TempDrive drive;
};

// The name is cleaned before anything else looks at it. Enter, F1-F9 and the
// cursor keys that end the editor only normalise and redraw the field: nothing
// is created or saved, and ESC then cancels. The field is checked as the user
// saw it when the ESC was read (ESC normalises once more: one backslash a pass).
TEST_F(InstallDir, OtherExitKeysOnlyNormalise) {
    struct Case { const char* typed; uint16_t key; const char* stored; };
    const Case cases[] = {
        {"c:\\tollvane\\   ", script::kEnter, "C:\\TOLLVANE"},
        {"c:\\", script::kF1, "C:"},
        {"c:\\tv\\\\", script::kF9, "C:\\TV\\"},
        {"d:\\a_b__  ", script::kUp, "D:\\A_B"},
        {"c:\\x\\ ", script::kDown, "C:\\X"},
        {"c:\\x\\ ", script::kPgUp, "C:\\X"},
        {"c:\\x\\ ", script::kPgDn, "C:\\X"},
        {"c:\\x\\ ", script::kCtrlN, "C:\\X"},
        {"c:\\x\\ ", script::kCtrlY, "C:\\X"},
        {"c:\\x\\_", static_cast<uint16_t>(60 << 8), "C:\\X"},
        {"   ", script::kEnter, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " then key " + std::to_string(c.key));
        SetUp();
        gSeen.clear();
        script::SetReadHook(SeeRows);
        EXPECT_EQ(Run("", Typed(c.typed, {c.key, script::kEsc})), 0);
        ASSERT_FALSE(gSeen.empty());
        EXPECT_EQ(gSeen.back().row17.substr(12, 56), Padded(c.stored, 56));
        EXPECT_FALSE(drive.Exists("DOWNLOAD/TOLLVAN.INS"));
        EXPECT_FALSE(drive.Exists("X"));
        EXPECT_FALSE(drive.Exists("TOLLVANE"));
        EXPECT_EQ(Cwd(), "C:\\DOWNLOAD");
        EXPECT_EQ(script::ScreenRow(0).substr(0, 32), Padded("Tollvane installation cancelled.", 32));
    }
}

TEST_F(InstallDir, LayoutBeforeTheFirstKey) {
    EXPECT_EQ(Run("c:\\old\\dir", {script::kEsc}), 0);  // cancelled: the screen is gone
    // Run again, this time leaving with F10 in an existing directory.
    SetUp();
    drive.MakeDir("OLD");
    EXPECT_EQ(Run("c:\\old", {script::kF10}), -1);
    EXPECT_NE(script::ScreenRow(0).find("INSTALLATION: F10-Continue, ESC-Cancel"), std::string::npos)
        << script::ScreenRow(0);
    // The highlight toggles: "INSTALLATION: F10" and "ESC" stand out (attribute 14).
    const std::string lit = "hhhhhhhhhhhhhhhhh...........hhh.......";
    for (size_t c = 0; c < lit.size(); ++c)
        EXPECT_EQ(script::AttrAt(0, static_cast<int>(c)), lit[c] == 'h' ? 14 : 3) << "status column " << c;
    EXPECT_EQ(script::ScreenRow(6).substr(5, 54), "Tollvane will be installed in the specified directory.");
    EXPECT_EQ(tv::MapColour(131), script::AttrAt(6, 5));
    EXPECT_EQ(script::ScreenRow(15).substr(11, 29), "DIRECTORY TO INSTALL TOLLVANE");
    EXPECT_EQ(script::AttrAt(15, 11), tv::MapColour(131));
    // The frame's corners: rows 15-19, columns 10-69.
    EXPECT_NE(script::CharAt(15, 10), ' ');
    EXPECT_NE(script::CharAt(19, 69), ' ');
    EXPECT_EQ(script::CharAt(17, 9), ' ');
    // The field shows the normalised name, 56 cells in colour 132.
    EXPECT_EQ(script::ScreenRow(17).substr(12, 56), Padded("C:\\OLD", 56));
    for (int col : {12, 40, 67}) EXPECT_EQ(script::AttrAt(17, col), tv::MapColour(132)) << col;
}

TEST_F(InstallDir, TypedNameIsCreatedSavedAndMadeCurrent) {
    EXPECT_EQ(Run("", Typed("c:\\tollvane\\  ", {script::kF10})), -1);
    EXPECT_EQ(gMode, '0');
    EXPECT_EQ(S(tv::installDir), "C:\\TOLLVANE");
    struct stat st;
    ASSERT_EQ(stat(drive.Path("TOLLVANE").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(Cwd(), "C:\\TOLLVANE");
    // Saved in the directory current at the F10, before the change.
    EXPECT_EQ(Settings("DOWNLOAD"), "C:\\DOWNLOAD\r\nC:\\TOLLVANE\r\n");
    EXPECT_FALSE(drive.Exists("TOLLVANE/TOLLVAN.INS"));
    EXPECT_FALSE(drive.Exists("TOLLVANE/TE$T.$$$"));
    EXPECT_FALSE(ProbeLeft(drive.Path("TOLLVANE")));
    EXPECT_EQ(script::ScreenRow(17).substr(12, 56), Padded("C:\\TOLLVANE", 56));
    // The directory had to be created, so the message line was blanked.
    EXPECT_EQ(script::ScreenRow(21).substr(5, 72), std::string(72, ' '));
    EXPECT_EQ(script::AttrAt(21, 5), tv::MapColour(132));
    EXPECT_EQ(script::AttrAt(21, 76), tv::MapColour(132));
}

// The settings file gets the directory that the screen edits, whatever the
// sequence's own copy holds: the screen hands its name to the writer.
TEST_F(InstallDir, SettingsHoldTheDirectoryTheScreenEdits) {
    tv::installDir = tv::MakeText("C:\\STALE");
    static tv::Text edited;
    edited = tv::MakeText("");
    script::PushPause();
    for (unsigned char c : std::string("c:\\given")) script::PushKey(c);
    script::PushKey(script::kF10);
    EXPECT_EQ(script::Run([] { gMode = tv::InstallDirScreen(edited, tv::WriteSettings); }), -1);
    EXPECT_EQ(S(edited), "C:\\GIVEN");
    EXPECT_EQ(Settings("DOWNLOAD"), "C:\\DOWNLOAD\r\nC:\\GIVEN\r\n");
    EXPECT_EQ(S(tv::installDir), "C:\\STALE");
}

TEST_F(InstallDir, TypeAheadIsDiscarded) {
    drive.MakeDir("TV");
    tv::installDir = tv::MakeText("C:\\TV");
    script::PushText("zzz");  // typed before the screen appeared
    script::PushPause();
    script::PushKey(script::kF10);
    EXPECT_EQ(script::Run(RunScreen), -1);
    EXPECT_EQ(S(tv::installDir), "C:\\TV");
    EXPECT_EQ(Cwd(), "C:\\TV");
}

TEST_F(InstallDir, DriveRootOnlySelectsTheDrive) {
    EXPECT_EQ(Run("", Typed("c:\\", {script::kF10})), -1);
    EXPECT_EQ(S(tv::installDir), "C:");
    EXPECT_EQ(Cwd(), "C:\\DOWNLOAD");  // the current directory of drive C: stays
    EXPECT_FALSE(drive.Exists("TE$T.$$$"));
    EXPECT_FALSE(ProbeLeft(drive.Path()));
    EXPECT_EQ(Settings("DOWNLOAD"), "C:\\DOWNLOAD\r\nC:\r\n");
}

TEST_F(InstallDir, EmptyFieldInstallsIntoTheCurrentDirectory) {
    EXPECT_EQ(Run("", {script::kF10}), -1);
    EXPECT_EQ(S(tv::installDir), "");
    EXPECT_EQ(Cwd(), "C:\\DOWNLOAD");
    EXPECT_FALSE(drive.Exists("TE$T.$$$"));
    EXPECT_FALSE(ProbeLeft(drive.Path()));
    EXPECT_EQ(Settings("DOWNLOAD"), "C:\\DOWNLOAD\r\n\r\n");
}

// The parent does not exist: one level is not enough, the error names the full
// name, and the user stays in the field. A later F10 that is accepted at once
// leaves the message standing.
TEST_F(InstallDir, MissingParentShowsTheErrorAndStaysInTheField) {
    std::vector<uint16_t> keys = Typed("c:\\no\\such", {script::kF10});
    for (int i = 0; i < 12; ++i) keys.push_back(script::kDel);  // clears the field from the left
    keys = Typed("", keys);
    for (unsigned char c : std::string("c:\\download")) keys.push_back(c);
    keys.push_back(script::kF10);
    EXPECT_EQ(Run("", keys), -1);
    EXPECT_EQ(script::ScreenRow(21).substr(5, 72), Padded("ERROR: \"C:\\NO\\SUCH\" cannot be created", 72));
    EXPECT_EQ(script::ScreenRow(21).substr(1, 4), "    ");
    EXPECT_EQ(script::AttrAt(21, 5), tv::MapColour(132));
    EXPECT_EQ(script::AttrAt(21, 76), tv::MapColour(132));
    EXPECT_FALSE(drive.Exists("NO"));
    EXPECT_EQ(S(tv::installDir), "C:\\DOWNLOAD");
    EXPECT_EQ(Settings("DOWNLOAD"), "C:\\DOWNLOAD\r\nC:\\DOWNLOAD\r\n");
}

// After a failed F10 that still selected another drive, the next F10 saves the
// settings there: the file lands wherever DOS stands at that moment.
TEST_F(InstallDir, SettingsWrittenOnEveryF10InTheThenCurrentDirectory) {
    drive.MapDrive('D', drive.MakeDir("DDRIVE"));
    SetUp();
    std::vector<uint16_t> keys = Typed("d:\\no\\such", {script::kF10});
    for (int i = 0; i < 12; ++i) keys.push_back(script::kDel);
    for (unsigned char c : std::string("c:\\fresh\\ ")) keys.push_back(c);
    keys.push_back(script::kF10);
    EXPECT_EQ(Run("", keys), -1);
    // First F10: saved in the start directory; the drive change to D: stood.
    EXPECT_EQ(Settings("DOWNLOAD"), "C:\\DOWNLOAD\r\nD:\\NO\\SUCH\r\n");
    // Second F10: saved on D:, where DOS then stood, before the change to C:\FRESH.
    EXPECT_EQ(Settings("DDRIVE"), "C:\\DOWNLOAD\r\nC:\\FRESH\r\n");
    EXPECT_EQ(Cwd(), "C:\\FRESH");
    EXPECT_TRUE(drive.Exists("FRESH"));
}

// An existing directory that cannot be written to: the error line although it
// exists, and the user stays in the field.
TEST_F(InstallDir, UnwritableDirectoryIsRefused) {
    drive.MakeDir("LOCKED");
    MakeUnwritable("LOCKED");
    gSeen.clear();
    script::SetReadHook(SeeRows);
    // F10, then the script runs out: the next key is ESC, which cancels.
    EXPECT_EQ(Run("", Typed("c:\\locked", {script::kF10})), 0);
    ASSERT_GE(gSeen.size(), 2u);
    const std::string error = Padded("ERROR: \"C:\\LOCKED\" cannot be created", 72);
    EXPECT_EQ(gSeen.back().row21.substr(5, 72), error);        // shown, back in the field
    EXPECT_EQ(gSeen.back().row17.substr(12, 56), Padded("C:\\LOCKED", 56));
    EXPECT_EQ(gSeen[gSeen.size() - 2].row21.substr(1, 78), std::string(78, ' '));  // not before the F10
    EXPECT_EQ(S(tv::installDir), "C:\\LOCKED");
    EXPECT_EQ(Settings("DOWNLOAD"), "C:\\DOWNLOAD\r\nC:\\LOCKED\r\n");
    EXPECT_EQ(Cwd(), "C:\\LOCKED");  // the change of directory ran all the same
    EXPECT_FALSE(drive.Exists("LOCKED/TE$T.$$$"));
    EXPECT_FALSE(ProbeLeft(drive.Path("LOCKED")));
}

// C:\ is sticky and anyone may write there; another user has planted
// C:\TOLLVANE as a link to a directory of someone else's. The link is not
// followed: the screen shows the error line that a directory which cannot be
// created gets, the user stays in the field, and nothing behind the link is
// written or made current. The same link made by the installer's own user is
// followed (as the kernel's protection of such links allows). Setting another
// user's ownership needs root (as CI runs); elsewhere the case is skipped.
TEST_F(InstallDir, AnotherUsersLinkInAStickyDirectoryIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "setting another user's ownership needs root";
    const std::string victim = drive.MakeDir("HOME/VICTIM");
    drive.WriteFile("HOME/VICTIM/TL.EXE", "the victim's program");
    ASSERT_EQ(chmod(drive.Path().c_str(), 01777), 0);
    const std::string link = drive.Path("TOLLVANE");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    struct Case { const char* what; uid_t owner; bool followed; };
    const Case cases[] = {{"another user's link", 4242, false}, {"the installer's own link", geteuid(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_EQ(lchown(link.c_str(), c.owner, 0), 0);
        gSeen.clear();
        script::SetReadHook(SeeRows);
        // F10, then the script runs out: the next key is ESC, which cancels.
        int code = Run("", Typed("c:\\tollvane", {script::kF10}));
        if (c.followed) {
            EXPECT_EQ(code, -1);
            EXPECT_EQ(gMode, '1');
            EXPECT_EQ(Cwd(), "C:\\TOLLVANE");
            continue;
        }
        EXPECT_EQ(code, 0);
        ASSERT_GE(gSeen.size(), 2u);
        EXPECT_EQ(gSeen.back().row21.substr(5, 72), Padded("ERROR: \"C:\\TOLLVANE\" cannot be created", 72));
        EXPECT_EQ(gSeen.back().row17.substr(12, 56), Padded("C:\\TOLLVANE", 56));
        EXPECT_EQ(Cwd(), "C:\\DOWNLOAD");
        EXPECT_EQ(Settings("DOWNLOAD"), "C:\\DOWNLOAD\r\nC:\\TOLLVANE\r\n");
        EXPECT_EQ(tvtest::ReadHost(victim + "/TL.EXE"), "the victim's program");
        EXPECT_FALSE(ProbeLeft(victim));
        EXPECT_TRUE(tvtest::Temporaries(victim).empty());
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

// The free space is that of the install drive, as it stands after the change.
TEST_F(InstallDir, DiskSpaceIsTestedOnTheInstallDrive) {
    struct Case { const char* full; int exitCode; };
    const Case cases[] = {{"DDRIVE", 200}, {"DOWNLOAD", -1}, {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("full: ") + c.full);
        drive.MapDrive('D', drive.MakeDir("DDRIVE"));
        SetUp();
        if (*c.full) gFull = drive.Path(c.full);
        EXPECT_EQ(Run("", Typed("d:\\", {script::kF10})), c.exitCode);
        // The settings were saved before the test, in the start directory.
        EXPECT_EQ(Settings("DOWNLOAD"), "C:\\DOWNLOAD\r\nD:\r\n");
        if (c.exitCode == 200) {
            // (4,000 + 65,536) div 1,024 = 67; nothing free, nothing reclaimable.
            const std::string msg = "Insufficient disk space, an additional 67k is required.";
            EXPECT_EQ(script::ScreenRow(0), msg + std::string(80 - msg.size(), ' '));
            for (int r = 2; r < 25; ++r) EXPECT_EQ(script::ScreenRow(r), std::string(80, ' ')) << r;
            EXPECT_TRUE(bios::CursorVisible());
        } else {
            EXPECT_EQ(Cwd(), "D:\\");
        }
    }
}

TEST_F(InstallDir, TlExeDecidesTheModeAndReclaimableIsTakenThere) {
    struct File { const char* name; size_t size; };
    struct Case { const char* what; std::vector<File> files; uint8_t mode; int32_t reclaimable; };
    const Case cases[] = {
        {"empty directory", {}, '0', 0},
        {"TL.EXE", {{"TL.EXE", 100}}, '1', 100},
        {"tl.exe in small letters", {{"tl.exe", 10}}, '1', 10},
        {"other product files only", {{"TLMAILER.EXE", 50}, {"TL01.131", 7}, {"TL03\xc2\xa0.131", 3}}, '0', 60},
        {"files not in the list", {{"TLUTIL.EXE", 50}, {"TL00.131", 9}}, '0', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive.Remove("TV");
        SetUp();
        drive.MakeDir("TV");
        for (const File& f : c.files) drive.WriteFile(std::string("TV/") + f.name, std::string(f.size, 'x'));
        drive.WriteFile("DOWNLOAD/TL.EXE", std::string(999, 'x'));  // the start directory does not count
        tv::reclaimableBytes = 12345;
        EXPECT_EQ(Run("c:\\tv", {script::kF10}), -1);
        EXPECT_EQ(gMode, c.mode);
        EXPECT_EQ(tv::reclaimableBytes, c.reclaimable);
    }
    // A directory named TL.EXE is no installed product.
    drive.Remove("TV");
    SetUp();
    drive.MakeDir("TV/TL.EXE");
    EXPECT_EQ(Run("c:\\tv", {script::kF10}), -1);
    EXPECT_EQ(gMode, '0');
}

TEST_F(InstallDir, EscCancels) {
    EXPECT_EQ(Run("c:\\tv", Typed("x", {script::kEsc})), 0);
    EXPECT_EQ(script::ScreenRow(0).substr(0, 32), "Tollvane installation cancelled.");
    EXPECT_FALSE(drive.Exists("DOWNLOAD/TOLLVAN.INS"));
    EXPECT_FALSE(drive.Exists("TV"));
}

// ---- TestWritable ---------------------------------------------------------------

TEST_F(InstallDir, TestWritableLeavesNothingBehind) {
    drive.MakeDir("TV");
    struct Case { const char* dir; bool writable; };
    const Case cases[] = {
        {"C:\\TV", true}, {"c:\\tv", true}, {"", true}, {"C:", true},
        {"C:\\NONE", false}, {"C:\\NONE\\DEEPER", false}, {"Q:\\TV", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(tv::TestWritable(tv::MakeText(c.dir)), c.writable);
        EXPECT_FALSE(drive.Exists("TV/TE$T.$$$"));
        EXPECT_FALSE(drive.Exists("TE$T.$$$"));
        EXPECT_FALSE(drive.Exists("DOWNLOAD/TE$T.$$$"));
        for (const char* rel : {"TV", "", "DOWNLOAD"}) EXPECT_FALSE(ProbeLeft(drive.Path(rel))) << rel;
    }
}

// A directory that is not there is found missing once: no name of the series
// is tried in it.
TEST_F(InstallDir, TestWritableOfAMissingDirectoryLooksOnce) {
    faults::Guard counting;
    EXPECT_FALSE(tv::TestWritable(tv::MakeText("C:\\NONE")));
    EXPECT_EQ(faults::Calls(&sys::Table::osOpen), 0);
    EXPECT_EQ(faults::Calls(&sys::Table::osLstat), 1) << faults::Trace();
}

// A file of the probe's name is the user's: it survives with its content, and
// the probe uses a name of its own. So does a file of the short name TE$T.$$$.
TEST_F(InstallDir, ExistingProbeFileSurvives) {
    drive.MakeDir("TV");
    drive.WriteFile("TV/" + ProbeName('$'), "keep me");
    drive.WriteFile("TV/TE$T.$$$", "mine too");
    EXPECT_TRUE(tv::TestWritable(tv::MakeText("C:\\TV")));
    EXPECT_EQ(drive.ReadFile("TV/" + ProbeName('$')), "keep me");
    EXPECT_EQ(drive.ReadFile("TV/TE$T.$$$"), "mine too");
    for (char c = '0'; c <= '9'; ++c) EXPECT_FALSE(drive.Exists("TV/" + ProbeName(c))) << c;

    // Every name of the series taken: refused rather than overwriting one.
    for (char c = '0'; c <= '9'; ++c) drive.WriteFile("TV/" + ProbeName(c), std::string(1, c));
    EXPECT_FALSE(tv::TestWritable(tv::MakeText("C:\\TV")));
    EXPECT_EQ(drive.ReadFile("TV/" + ProbeName('$')), "keep me");
    for (char c = '0'; c <= '9'; ++c)
        EXPECT_EQ(drive.ReadFile("TV/" + ProbeName(c)), std::string(1, c)) << c;
}

// Something under the probe's name that is no file the probe could create (a
// link, dangling or not, a directory, a FIFO) is passed over like a file: the
// probe takes the next name, and what stood there is left as it was. Nothing is
// ever created through a link.
TEST_F(InstallDir, ProbeNameTakenByWhatIsNoFile) {
    const std::string dir = drive.MakeDir("TV");
    const std::string probe = dir + "/" + ProbeName('$');
    const std::string target = drive.Beside("target");
    struct Case { const char* what; void (*make)(const std::string& at, const std::string& target); };
    const Case cases[] = {
        {"dangling link", [](const std::string& at, const std::string& t) { ASSERT_EQ(symlink(t.c_str(), at.c_str()), 0); }},
        {"link to a file", [](const std::string& at, const std::string& t) {
             tvtest::WriteHost(t, "outside");
             ASSERT_EQ(symlink(t.c_str(), at.c_str()), 0);
         }},
        {"directory", [](const std::string& at, const std::string&) { ASSERT_EQ(mkdir(at.c_str(), 0777), 0); }},
        {"FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive.Remove("TV/" + ProbeName('$'));
        unlink(target.c_str());
        c.make(probe, target);
        struct stat before;
        ASSERT_EQ(lstat(probe.c_str(), &before), 0);
        const std::string outside = tvtest::ReadHost(target);
        EXPECT_TRUE(tv::TestWritable(tv::MakeText("C:\\TV")));
        struct stat after;
        ASSERT_EQ(lstat(probe.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(tvtest::ReadHost(target), outside);
        struct stat st;
        if (outside.empty()) EXPECT_NE(lstat(target.c_str(), &st), 0) << "created through the link";
        for (char k = '0'; k <= '9'; ++k) EXPECT_FALSE(drive.Exists("TV/" + ProbeName(k))) << k;
    }
    // The whole screen accepts such a directory.
    drive.Remove("TV/" + ProbeName('$'));
    ASSERT_EQ(symlink(target.c_str(), probe.c_str()), 0);
    unlink(target.c_str());
    EXPECT_EQ(Run("c:\\tv", {script::kF10}), -1);
    EXPECT_EQ(Cwd(), "C:\\TV");
    EXPECT_EQ(script::ScreenRow(21).substr(5, 72), std::string(72, ' '));
}

// The probe proves that the install's own names fit: in a directory whose path
// is so long that a 12-character name would pass the longest path DOS takes,
// the probe fails too, for every length around that edge.
TEST_F(InstallDir, ProbeFailsWhereTheLongestNameCannotBeCreated) {
    int accepted = 0, refused = 0;
    for (size_t len = 234; len <= 246; ++len) {
        // A directory whose path from the root is len bytes: parts of 60 and the rest.
        std::string rel;
        while (rel.size() < len) {
            if (!rel.empty()) rel += '/';
            size_t part = std::min<size_t>(60, len - rel.size());
            if (len - rel.size() - part == 1) --part;  // no part of length 0 after a separator
            rel += std::string(part, static_cast<char>('A' + rel.size() % 26));
        }
        ASSERT_EQ(rel.size(), len);
        drive.MakeDir(rel);
        std::string dos = "C:\\" + rel;
        for (char& ch : dos)
            if (ch == '/') ch = '\\';
        SCOPED_TRACE("path of " + std::to_string(len) + " bytes");
        // The members are created as the extraction creates them: by name alone,
        // in the install directory made current.
        ASSERT_EQ(dos::ChangeDirectory(T(dos)), 0);
        bool allFit = true;
        for (const char* name : tv::kBuiltInNames) {
            dos::Handle h = dos::CreateHandle(tv::MakeText(name));
            if (h < 0) {
                allFit = false;
                continue;
            }
            dos::CloseHandle(h);
            dos::DeleteFile(tv::MakeText(name));
        }
        ASSERT_EQ(dos::ChangeDirectory(tv::MakeText("C:\\DOWNLOAD")), 0);
        EXPECT_EQ(tv::TestWritable(T(dos)), allFit);
        EXPECT_FALSE(ProbeLeft(drive.Path(rel)));
        (allFit ? accepted : refused) += 1;
        drive.Remove(rel.substr(0, rel.find('/')));
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// The same on the screen: started deep down, a name typed relative to there
// leads to a directory in which the release's names do not fit. The directory
// is created, but the error line stands and the user stays in the field.
TEST_F(InstallDir, TooDeepADirectoryIsRefusedOnTheScreen) {
    std::string rel = std::string(60, 'A') + "/" + std::string(60, 'B') + "/" + std::string(60, 'C') + "/" +
                      std::string(57, 'D');  // 240 bytes; with "\TV" 243
    drive.MakeDir(rel);
    drive.Start(rel, drive.Path("DOWNLOAD/TL-1062V.EXE"));
    tv::releaseDir = tv::MakeText("C:\\DOWNLOAD");
    gSeen.clear();
    script::SetReadHook(SeeRows);
    EXPECT_EQ(Run("", Typed("tv", {script::kF10})), 0);  // then ESC, as the script runs out
    ASSERT_GE(gSeen.size(), 2u);
    EXPECT_EQ(gSeen.back().row21.substr(5, 72), Padded("ERROR: \"TV\" cannot be created", 72));
    EXPECT_TRUE(drive.Exists(rel + "/TV"));
    EXPECT_FALSE(ProbeLeft(drive.Path(rel + "/TV")));
}

}  // namespace
