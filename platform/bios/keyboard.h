// The keyboard state of the platform outside the BIOS buffer: the scan code
// that DOS function 07h still owes after an extended key (keyboard.cpp).
#pragma once

namespace keyboard {

// Forgets an owed scan code (tests, at the start of each run).
void ResetKeyboard();

}  // namespace keyboard
