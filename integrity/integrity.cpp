// The integrity test of the release ZIP: the test screen with its gauge, the
// trailer, the scan of the covered part, the verdict and the warning screen.
// The arithmetic is in integrity/checks.cpp.
#include "integrity/integrity.h"

#include "integrity/checks.h"
#include "platform/dos/dos.h"
#include "platform/bios/kit.h"
#include "screen/exits.h"
#include "screen/screen.h"

namespace tv {

// ============================================================================
// State
// ============================================================================

namespace {

// The working record of one test run.
struct ScanState {
    dos::Handle handle;               // the release file
    uint8_t trailer[kTrailerRead];    // the 67 bytes from size - 70
    int32_t coveredLength;            // leading bytes to cover
    int32_t remaining;                // covered bytes not yet read
    uint16_t accumulator[kAccumulatorCount];
};

uint8_t scanBuffer[kScanChunk];       // one chunk of the release file
void (*scanObserver)() = nullptr;     // tests: called after each chunk

}  // namespace

void SetScanObserver(void (*observer)()) { scanObserver = observer; }

// ============================================================================
// The scan
// ============================================================================

namespace {

const uint8_t* ReadChunk(void* context, uint16_t ask, uint16_t* n) {
    ScanState* s = static_cast<ScanState*>(context);
    uint16_t got = dos::ReadHandle(s->handle, ask, scanBuffer);
    *n = dos::LastCallFailed() ? 0 : got;
    return scanBuffer;
}

void ShowProgress(void* context, int32_t remaining, int32_t total) {
    ScanState* s = static_cast<ScanState*>(context);
    s->remaining = remaining;
    FillGauge(total - remaining, total);
    if (scanObserver) scanObserver();
}

// Reads the covered bytes chunk by chunk into the four accumulators, moving the
// gauge once per chunk. False when a read came up short and the scan ended early.
bool ScanRelease(ScanState& s) {
    s.remaining = s.coveredLength;
    dos::SeekHandle(s.handle, 0);
    ChunkSource source = {ReadChunk, ShowProgress, &s};
    return ScanChecks(source, s.coveredLength, s.accumulator);
}

// Opens the file, reads the trailer and scans. True when every step succeeded
// and the four values match the trailer.
bool TestRelease(const Text& dir, const Text& name, int32_t foundSize) {
    ScanState s;
    Text path = dir;
    AppendByte(path, '\\');
    AppendText(path, name);
    s.handle = dos::OpenHandle(path);
    if (s.handle <= 0) return false;
    // A file shorter than the trailer has none (and its size must not be
    // taken below the start of the file).
    uint16_t got = 0;
    if (foundSize >= kTrailerSize) {
        dos::SeekHandle(s.handle, foundSize - kTrailerSize);
        got = dos::ReadHandle(s.handle, kTrailerRead, s.trailer);
        if (dos::LastCallFailed()) got = 0;
    }
    if (got != kTrailerRead) {
        dos::CloseHandle(s.handle);
        return false;
    }
    s.coveredLength = CoveredLength(s.trailer, foundSize);
    bool complete = ScanRelease(s);
    dos::CloseHandle(s.handle);
    return complete && FirstMismatch(s.trailer, s.accumulator) == 0;
}


// ============================================================================
// Screens
// ============================================================================

// The paragraphs of the two screens, at column 5, from row 5 and row 7. The
// test screen's third line, row 7, names the release ZIP; two words of the
// warning are written over in the highlight colour.
const char kTestText[] =
    "The release is now being tested for modifications.  Tollvane should\0"
    "always be distributed in its original form.  This test was designed\0"
    "to discourage modifications or additions to TL-1062V.ZIP.\0";
const char kFailedText[] =
    "The release has FAILED the integrity test.  This means that it has\0"
    "been modified by someone and is not the original release that left\0"
    "the author's system.  This could indicate any number of things,\0"
    "including the possibility that a VIRUS has been introduced to this\0"
    "copy.\0";

void DrawTestScreen() {
    DrawInstallPage("\x01INTEGRITY TEST: \x01Please wait!");
    PutParagraph(kTestText, 5);
    DrawGauge("INTEGRITY TEST");
}

// The warning screen after a failed test; returns on F10, cancels on ESC.
void WarnFailed() {
    DrawInstallPage("\x01RELEASE FILE CORRUPT: F10\x01-Install anyway, \x01" "ESC\x01-Cancel");
    PutText("WARNING!", 5, 5, kHighlight);
    PutParagraph(kFailedText, 7);
    PutText("FAILED", 7, 21, kHighlight);
    PutText("VIRUS", 10, 38, kHighlight);
    DrawLabelBox(MakeText("Do you wish to continue with the installation anyway?"), 16, 10);
    // Keys typed during the scan never answer the question.
    DiscardTypeAhead();
    for (;;) {
        uint8_t key = ReadKeyCode();
        if (key == kKeyEsc) CancelInstall();
        if (key == kKeyF10) return;
    }
}

}  // namespace

void RunIntegrityTest(const Text& dir, const Text& name, int32_t foundSize) {
    DrawTestScreen();
    if (!TestRelease(dir, name, foundSize)) WarnFailed();
    kit::ClrScr();
    CursorOff();
}

void DrawInstallPage(const char* status) {
    DrawScreenFrame("SOFTWARE INSTALLATION");
    ShowStatus(status);
}

void PutParagraph(const char* lines, uint8_t row) {
    for (const char* p = lines; *p != 0; ++row) {
        Text line = MakeText(p);
        PutText(line, row, 5, kBody);
        p += line.len + 1;
    }
}

void AppendZipName(Text& t) { AppendText(t, "TL-1062V.ZIP"); }

}  // namespace tv
