// Upgrade housekeeping: the removal of an earlier release before the members are
// written, and the end of every run after them (nodelist rule, removals, the
// settings file, the tidied screen, then the hand-over or the upgrade message).
// Everything works in the current directory, which is the install directory.
#include "container/container.h"
#include "dialogs/dialogs.h"
#include "installer/installer.h"
#include "platform/dos/dos.h"
#include "platform/bios/kit.h"
#include "screen/exits.h"
#include "screen/screen.h"

namespace tv {

namespace {

// The lists of names: each name ended by NUL, the list by an empty name.

// Program files of an earlier release, removed before an upgrade writes its own.
// Names 7 to 12 carry the byte FFh between the stem and the dot.
const char kEarlierRelease[] =
    "TL.EXE\0" "TLMAILER.EXE\0" "TLMAILER.OVR\0" "TLEDIT.EXE\0" "TLEDIT.OVR\0" "TLUTIL.EXE\0"
    "TL00\xff.131\0" "TL01\xff.131\0" "TL02\xff.131\0" "TL03\xff.131\0" "TL04\xff.131\0" "TL05\xff.131\0"
    "TL00.131\0" "TL01.131\0" "TL02.131\0" "TL03.131\0" "TL04.131\0" "TL05.131\0";

// Removed after the extraction on every run: the installer's own file first,
// then the files that the new release rebuilds.
const char kAfterInstall[] =
    "TL-1062V.EXE\0" "DATABASE.DAT\0" "DATABASE.IX\0" "TLNODEL.DAT\0" "TLNODEL.IX\0" "TLQUEUE.DAT\0"
    "TLQUEUE.IX\0";

constexpr uint8_t kWhite = 15;   // bright white on black
constexpr uint8_t kYellow = 14;  // yellow on black

void Delete(const Text& name) { dos::DeleteFile(name); }

void DeleteAll(const char* names) { ForEachName(names, Delete); }

void Note(const char* text) {
    kit::Write(text);
    kit::WriteLn();
}

void WriteInAttr(const char* text, uint8_t attr) {
    kit::SetTextAttr(kit::MapColor(attr));
    kit::Write(text);
}

// An old nodelist file gets its new name, unless a file of the new name is
// already there; either way a note on the console says what happened.
void ApplyNodelistRule() {
    Text old = MakeText("NODELIST.AUT");
    Text renamed = MakeText("TLNL.AUT");
    if (!FileThere(old)) return;
    kit::Write("--- NOTE: NODELIST.AUT");
    if (FileThere(renamed)) {
        Note(" should be deleted");
        return;
    }
    Note(" renamed to TLNL.AUT");
    dos::RenameFile(old, renamed);
}

// Rows 19 to 22 of the progress screen go; the frame's bottom moves up under them.
void TidyScreen() {
    kit::GotoXYAbs(1, 19);
    for (int i = 0; i < 4; ++i) kit::DelLine();
}

}  // namespace

// Every name of the first list but its first, TL.EXE: the new member takes
// that name over the earlier file in one rename, so it never stands empty. A
// power cut after a removal had reached the disk and before the new file did
// would leave no TL.EXE, and the next run would take the directory for a fresh
// install, with the earlier release's other program files left in it.
void RemoveEarlierRelease() {
    DeleteAll(kEarlierRelease + sizeof "TL.EXE");
}

// A member that could not be written in full leaves an install that does not
// work, so the run must not end as a success. The clean-up is then cut down to
// what is harmless: the release file is closed and the settings saved, so that
// the next run proposes the same directories. The nodelist rule and the second
// list are skipped: the installer's own file may be the user's only copy of the
// release, and the configuration and data files stay as the earlier release
// left them, for the next attempt. No marker file, no hand-over; exit code 200.
// The message names the member, or the release file when that fell short.
// The same end, naming the install directory, when what was written there
// cannot be flushed to stable storage: the run says complete only once it is.
void FinishInstall() {
    bool complete = ExtractionSucceeded();
    Text failed = FailedMemberName();
    if (complete) ApplyNodelistRule();
    CloseRelease();
    if (complete) DeleteAll(kAfterInstall);
    WriteSettings(installDir);
    TidyScreen();
    if (complete && installMode != '0') {
        dos::Handle marker = dos::CreateHandle(MakeText("TOLLVAN.FCN"));
        if (marker >= 0) dos::CloseHandle(marker);
    }
    if (complete && !dos::DiskReset()) {
        complete = false;
        failed = dos::CurrentDirectory();
    }

    if (!complete) {
        kit::GotoXYAbs(1, 22);
        kit::SetTextAttr(kit::MapColor(kWhite));
        CursorOn();
        // A release file shorter than its directory says is what needs mending
        // first, whatever else failed: it is named as at start-up.
        if (ReleaseFileDamaged()) FatalExit("Release file invalid");
        FatalExit(JoinText("Unable to write ", failed, ": the installation is incomplete."));
    }

    if (installMode == '0') {
        // Fresh install: the command interpreter starts the product for the user.
        kit::GotoXYAbs(1, 23);
        CursorOff();
        kit::StuffString(MakeText("TL\r"));
        dos::Exit(0);
    }

    kit::GotoXYAbs(1, 22);
    WriteInAttr("Upgrade to \xe1" "1062 is complete.  Type \"", kWhite);
    WriteInAttr("TL", kYellow);
    WriteInAttr("\" to run Tollvane.", kWhite);
    kit::WriteLn();
    CursorOn();
    dos::Exit(0);
}

}  // namespace tv
