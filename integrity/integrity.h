// The integrity test of the release ZIP: four check values over its covered
// part, compared with the trailer in its last 70 bytes. The arithmetic lives in
// integrity/checks.h, shared with the release tool.
#pragma once
#include <stdint.h>

#include "platform/text/text.h"

namespace tv {

// Tests releaseDir + "\" + foundName. Returns when the test passed, or failed and
// the user pressed F10; cancels the installation on ESC. On return the screen is
// cleared and the cursor hidden.
void RunIntegrityTest(const Text& releaseDir, const Text& foundName, int32_t foundSize);

// Appends "TL-1062V.ZIP", the program's name with the ZIP extension, to t.
void AppendZipName(Text& t);

// Draws the lines, each ended by NUL and the last by an empty one, on the rows
// from row down, at column 5 in the body colour.
void PutParagraph(const char* lines, uint8_t row);
// Clears the screen to the "SOFTWARE INSTALLATION" frame with status on the
// status line.
void DrawInstallPage(const char* status);

// Tests: observer called after each chunk of the scan has reached the gauge
// (nullptr for none).
void SetScanObserver(void (*observer)());

}  // namespace tv
