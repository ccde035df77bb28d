// The install directory screen: the user names the directory to install into;
// on F10 it is created if needed, probed for writing, saved in the settings file,
// made current and tested for free space. Whether the product's main program is
// already there decides between a fresh install and an upgrade.
#include "container/container.h"
#include "container/format.h"
#include "dialogs/dialogs.h"
#include "integrity/integrity.h"
#include "platform/dos/dos.h"
#include "screen/exits.h"
#include "screen/screen.h"

namespace tv {

namespace {

constexpr uint8_t kFieldRow = 17;
constexpr uint8_t kFieldCol = 12;
constexpr uint8_t kFieldWidth = 56;
constexpr uint8_t kMessageRow = 21;
constexpr uint8_t kMessageCol = 5;
constexpr uint8_t kMessageWidth = 72;

// The probe file's name within a directory. It is as long as the longest name
// that the install creates there (the members' names; the settings, marker and
// archive names are shorter), so that where the probe can be created every one
// of them can, also when the directory's path is near the longest DOS takes.
// Its last character is the one that changes when a file of that name is
// already there.
const char kProbeName[] = "\\TE$T$$$$.$$$";
static_assert(sizeof kProbeName - 2 >= kNameMaxLength, "the probe is as long as a member's name");
const char kProbeAlternates[] = "$0123456789";

// The field and the message line: text blank-padded or cut to their width.
void PutPadded(const Text& text, uint8_t row, uint8_t col, uint8_t width) {
    PutText(PadRight(text, width), row, col, kHighlight);
}
void DrawField(const Text& dir) { PutPadded(dir, kFieldRow, kFieldCol, kFieldWidth); }

// Trailing blanks and underscores go, letters become capitals, and one trailing
// backslash is dropped (so a drive root "C:\" becomes "C:").
void NormaliseDir(Text& dir) {
    dir = UpperText(TrimInput(dir));
    if (dir.len > 0 && dir.ch[dir.len - 1] == '\\') --dir.len;
}

void (*saveInstallDir)(const Text& installDir);  // InstallDirScreen's saveSettings

// The acceptance steps of an F10; exitKey becomes 0 when the directory can
// neither be written nor created, which keeps the user in the field.
void AcceptInstallDir(const Text& installDir, uint8_t& exitKey) {
    if (!TestWritable(installDir)) {
        dos::MakeDirectory(installDir);
        if (TestWritable(installDir)) {
            Text blank;
            blank.len = 0;
            ShowDirMessage(blank);
        } else {
            ShowDirError(installDir, "\" cannot be created", exitKey);
        }
    }
    // Every F10 saves the name tried, in the directory current at this moment.
    saveInstallDir(installDir);
    // Everything after this screen works in the current directory: a directory
    // that cannot be made current keeps the user in the field, or the install
    // would land wherever DOS happened to stand.
    if (installDir.len > 0 && dos::ChangeDirectory(installDir) != 0 && exitKey == kKeyF10)
        ShowDirError(installDir, "\" cannot be made current", exitKey);
    SumReclaimable();
    CheckDiskSpace(ProgramFileSize(), true);
}

}  // namespace

void ShowDirMessage(const Text& text) { PutPadded(text, kMessageRow, kMessageCol, kMessageWidth); }

void ShowDirError(const Text& name, const char* what, uint8_t& exitKey) {
    ShowDirMessage(JoinText("ERROR: \"", name, what));
    exitKey = 0;
}

uint8_t EditDirField(const char* title, Text& dir, void (*accept)(const Text& dir, uint8_t& exitKey)) {
    DrawFrame(15, 10, 3, 58);
    PutText(title, 15, 11, kBody);
    DrawField(dir);
    uint8_t exitKey;
    do {
        EditLine(dir, kFieldWidth, kFieldRow, kFieldCol, kHighlight, exitKey);
        NormaliseDir(dir);
        DrawField(dir);
        if (exitKey == kKeyF10) accept(dir, exitKey);
    } while (exitKey != kKeyEsc && exitKey != kKeyF10);
    return exitKey;
}

// Whether a file can be created in dir (empty: the root of the current drive).
// A file that is already there under the probe's name must survive the probe:
// creating it again would truncate it. The probe then takes the next free name
// of the series TE$T$$$$.$$0 to TE$T$$$$.$$9, so the directory counts as
// writable only when a file could be created anew in it, and the probe leaves
// nothing behind. A name that the search passes over but that cannot be
// created either (a dangling link, a directory, a FIFO) is taken in the same
// way; in a directory that cannot be written every name of the series fails,
// and where the directory is missing the first one ends the series.
bool FileThere(const Text& name) {
    dos::FindData found;
    return dos::FindFirst(name, dos::kArchive, found) == 0;
}

bool TestWritable(const Text& dir) {
    Text probe = dir;
    AppendText(probe, kProbeName);
    if (probe.len != dir.len + sizeof kProbeName - 1) return false;  // name too long
    for (const char* c = kProbeAlternates; *c; ++c) {
        probe.ch[probe.len - 1] = static_cast<uint8_t>(*c);
        dos::FindData found;
        int16_t err = dos::FindFirst(probe, dos::kArchive, found);
        if (err == 0) continue;
        // No directory to search is no directory to create a file in: the
        // rest of the series would fail alike, a look-up and a create each.
        if (err == dos::kPathNotFound) return false;
        dos::Handle h = dos::CreateHandle(probe);
        if (h < 0) continue;
        // Made is enough: the probe is dropped without ever taking its name.
        dos::DiscardHandle(h);
        return true;
    }
    return false;
}

uint8_t InstallDirScreen(Text& installDir, void (*saveSettings)(const Text& installDir)) {
    DrawInstallPage("\x01INSTALLATION: F10\x01-Continue, \x01" "ESC\x01-Cancel");
    DiscardTypeAhead();
    PutText("Tollvane will be installed in the specified directory.", 6, 5, kBody);
    saveInstallDir = saveSettings;
    uint8_t exitKey = EditDirField("DIRECTORY TO INSTALL TOLLVANE", installDir, AcceptInstallDir);
    if (exitKey == kKeyEsc) CancelInstall();
    return FileThere(MakeText("TL.EXE")) ? '1' : '0';
}

}  // namespace tv
