// The two ways a run ends early: the cancel on ESC and the fatal error. Both
// write on the console and end the program; neither returns.
#pragma once

#include "platform/text/text.h"

namespace tv {

// Clears the screen, shows the cursor, writes "Tollvane installation cancelled."
// and a line end, and ends with exit code 0.
[[noreturn]] void CancelInstall();
// Writes text and a line end at the console cursor, the screen left as it is,
// and ends with exit code 200.
[[noreturn]] void FatalExit(const char* text);
[[noreturn]] void FatalExit(const Text& text);

}  // namespace tv
