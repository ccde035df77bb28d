// Keyboard: DOS function 07h over the BIOS keyboard buffer and the host's keys,
// and the kit's key-pressed test and keystroke stuffing.
#include "platform/bios/keyboard.h"

#include "platform/bios/bios.h"
#include "platform/dos/dos.h"
#include "platform/host.h"
#include "platform/bios/kit.h"

namespace {

int pendingScan = -1;  // scan code owed after function 07h returned 0 for an extended key

}  // namespace

namespace keyboard {
void ResetKeyboard() { pendingScan = -1; }
}  // namespace keyboard

namespace dos {

uint8_t ReadKeyNoEcho() {
    if (pendingScan >= 0) {
        uint8_t s = static_cast<uint8_t>(pendingScan);
        pendingScan = -1;
        return s;
    }
    uint16_t key = bios::KeyBufferEmpty() ? host::ReadKey() : bios::TakeBufferedKey();
    uint8_t ch = static_cast<uint8_t>(key & 0xFF);
    if (ch == 0) pendingScan = key >> 8;
    return ch;
}

}  // namespace dos

namespace kit {

bool KeyPressed() {
    return pendingScan >= 0 || !bios::KeyBufferEmpty() || host::KeyWaiting();
}

// The buffer takes 16 keys; what does not fit is dropped.
void StuffString(const tv::Text& s) {
    for (int i = 0; i < s.len && bios::StuffKey(s.ch[i]); ++i) {}
}

}  // namespace kit
