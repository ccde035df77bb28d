// PC key words, as the BIOS keyboard delivers them: the character in the low
// byte and the scan code in the high byte. Extended keys (function and cursor
// keys, Alt with a letter) have character 0 and only their scan code. Every
// part of the program that names a key names it here: the terminal's decoder,
// the terminal backend, the scripted backend of the tests, the key-code tool
// and the screen kit's one-byte key codes.
#pragma once
#include <stdint.h>

namespace pckey {

// The scan code of an extended key as a key word.
constexpr uint16_t Extended(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }
// The scan code of a key word.
constexpr uint8_t ScanOf(uint16_t word) { return static_cast<uint8_t>(word >> 8); }

enum Word : uint16_t {
    // Keys with a character.
    kBackspace = 0x0E08,
    kTab = 0x0F09,
    kEnter = 0x1C0D,
    kEsc = 0x011B,
    kSpace = 0x3920,
    kCtrlC = 0x2E03,
    kCtrlN = 0x310E,
    kCtrlY = 0x1519,
    kCtrlZ = 0x2C1A,
    // Extended keys.
    kShiftTab = Extended(15),
    kF1 = Extended(59),
    kF2 = Extended(60),
    kF3 = Extended(61),
    kF4 = Extended(62),
    kF5 = Extended(63),
    kF6 = Extended(64),
    kF7 = Extended(65),
    kF8 = Extended(66),
    kF9 = Extended(67),
    kF10 = Extended(68),
    kHome = Extended(71),
    kUp = Extended(72),
    kPgUp = Extended(73),
    kLeft = Extended(75),
    kRight = Extended(77),
    kEnd = Extended(79),
    kDown = Extended(80),
    kPgDn = Extended(81),
    kIns = Extended(82),
    kDel = Extended(83),
    kAltMinus = Extended(130),
    kAltEquals = Extended(131),
    kF11 = Extended(133),
    kF12 = Extended(134),
};

// Function key n (1 to 10) as the PC numbers them: F1-F10 have scan codes 59-68.
constexpr uint16_t FunctionKey(int n) { return Extended(static_cast<uint8_t>(ScanOf(kF1) + n - 1)); }

}  // namespace pckey
