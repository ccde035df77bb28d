// The terms agreement and release check screen: the terms page, on which the
// user types AGREE, and the release directory page, which finds the release ZIP
// and runs the integrity test on F10.
#include <stdint.h>

#include "dialogs/dialogs.h"
#include "integrity/integrity.h"
#include "platform/dos/dos.h"
#include "platform/bios/kit.h"
#include "screen/exits.h"
#include "screen/screen.h"

namespace tv {

// ============================================================================
// State
// ============================================================================

namespace {

Text agreeInput;     // the five cells of the terms page's field after the last edit
dos::FindData found;  // the release ZIP as the last search reported it

// The release directory page's paragraph, at column 5 from row 6; its last
// line, row 11, names the release ZIP.
const char kReleaseDirText[] =
    "The integrity test verifies that the release file that you are about\0"
    "to install is unmodified and in its original form.  This ensures that\0"
    "the software is distributed exactly as the author intended.  If this\0"
    "test fails, you may continue with the installation, but it will not\0"
    "certified as an official release and we ask that you not distribute\0"
    "TL-1062V.ZIP further.\0";

// ============================================================================
// Terms page
// ============================================================================

void TermsPage() {
    DrawScreenFrame("SOFTWARE LICENSE AGREEMENT");
    ShowStatus("\x01" "AGREEMENT: ESC\x01-Cancel");
    PutText("TERMS and CONDITIONS:", 5, 2, kHighlight);
    // The rows of the terms themselves, 5 to 19 from column 25, stay empty.
    PutText("Type \"AGREE\" if you understand and accept ALL these terms: ", 21, 2, kBody);
    PutText("AGREE", 21, 8, kHighlight);
    DiscardTypeAhead();
    agreeInput = MakeText("     ");
    uint8_t exitKey;
    do EditLine(agreeInput, 5, 21, 62, kHighlight, exitKey);
    while (!SameText(UpperText(agreeInput), "AGREE") && exitKey != kKeyEsc);
    if (exitKey == kKeyEsc) CancelInstall();
}

// ============================================================================
// Release directory page
// ============================================================================

// Searches for the release ZIP in releaseDir; shows or clears the error line.
// Leaves exitKey at 0 when the file is not there, so that the page stays: the
// test runs only on what a search that succeeded left in found.
void FindReleaseZip(const Text& releaseDir, uint8_t& exitKey) {
    Text pattern = releaseDir;
    AppendByte(pattern, '\\');
    AppendZipName(pattern);
    if (dos::FindFirst(pattern, dos::kArchive, found) != 0) {
        ShowDirError(pattern, "\" not found!", exitKey);
        return;
    }
    pattern.len = 0;
    ShowDirMessage(pattern);
}

void ReleaseDirPage(Text& releaseDir) {
    DrawInstallPage("\x01INTEGRITY TEST: F10\x01-Perform test, \x01" "ESC\x01-Skip test");
    PutParagraph(kReleaseDirText, 6);
    if (EditDirField("DIRECTORY CONTAINING RELEASE \"ZIP\" FILE", releaseDir, FindReleaseZip) == kKeyF10)
        RunIntegrityTest(releaseDir, found.name, found.size);
}

}  // namespace

void AgreementScreen(Text& releaseDir) {
    TermsPage();
    ReleaseDirPage(releaseDir);
    kit::ClrScr();
    CursorOff();
}

}  // namespace tv
