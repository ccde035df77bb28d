// BIOS state kept by the platform: text buffer, cursor, equipment list and the
// 16-key keyboard buffer.
#include "platform/bios/bios.h"

#include <string.h>

namespace bios {
namespace {

uint8_t textBuffer[kTextBufferSize];  // the adapter's page 0
bool monochrome = false;              // equipment list reports an MDA
uint8_t cursorStart = 6, cursorEnd = 7;  // last shape set through INT 10h/01h
uint8_t cursorRow = 0, cursorCol = 0;    // hardware cursor, 0-based
uint16_t keyRing[16];                 // BIOS keyboard buffer
uint8_t keyHead = 0, keyCount = 0;    // ring start and fill

}  // namespace

uint8_t* TextBuffer() { return textBuffer; }

uint16_t EquipmentList() {
    // One diskette drive present (bit 0), 80 x 25 colour (10b) or monochrome (11b).
    return static_cast<uint16_t>(0x0001 | (monochrome ? 0x0030 : 0x0020));
}

void SetMonochrome(bool mono) { monochrome = mono; }

void SetCursorShape(uint8_t start, uint8_t end) {
    cursorStart = start;
    cursorEnd = end;
}

bool CursorVisible() {
    // Bit 5 of the start line, a start line past the cell, or start > end hide it
    // (a start line with bit 5 is past the cell).
    return cursorStart <= 15 && cursorStart <= cursorEnd;
}

void SetCursorPosition(uint8_t row, uint8_t col) {
    cursorRow = row;
    cursorCol = col;
}

uint8_t CursorRow() { return cursorRow; }
uint8_t CursorCol() { return cursorCol; }

bool StuffKey(uint16_t keyWord) {
    if (keyCount == 16) return false;
    keyRing[(keyHead + keyCount) % 16] = keyWord;
    ++keyCount;
    return true;
}

bool KeyBufferEmpty() { return keyCount == 0; }

uint16_t TakeBufferedKey() {
    uint16_t k = keyRing[keyHead];
    keyHead = static_cast<uint8_t>((keyHead + 1) % 16);
    --keyCount;
    return k;
}

int BufferedKeyCount() { return keyCount; }

void ResetBios() {
    for (int i = 0; i < kTextBufferSize; i += 2) {
        textBuffer[i] = ' ';
        textBuffer[i + 1] = 7;
    }
    monochrome = false;
    cursorStart = 6;
    cursorEnd = 7;
    cursorRow = cursorCol = 0;
    keyHead = keyCount = 0;
    memset(keyRing, 0, sizeof keyRing);
}

}  // namespace bios
