// The PC BIOS and hardware pieces that the installer uses: the text buffer, the
// cursor, the equipment list and the keyboard buffer. Kept by the platform; the
// presenter shows them in the terminal.
#pragma once
#include <stdint.h>

namespace bios {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kTextBufferSize = kColumns * kRows * 2;  // 4,000 bytes

// The text buffer: character at row * 160 + col * 2, attribute in the byte after.
uint8_t* TextBuffer();

// INT 11h. Bits 4-5 of the low byte are 11b for an 80 x 25 monochrome adapter
// (when the terminal cannot show colour, or NO_COLOR is set), 10b otherwise.
uint16_t EquipmentList();
void SetMonochrome(bool mono);  // decided at start-up by the host backend

// INT 10h function 01h. A start line above the end line (colour: 9..0) or a start
// line past the cell (mono: 20..20) hides the cursor.
void SetCursorShape(uint8_t start, uint8_t end);
bool CursorVisible();
// Hardware cursor, 0-based absolute screen position.
void SetCursorPosition(uint8_t row, uint8_t col);
uint8_t CursorRow();
uint8_t CursorCol();

// The 16-key keyboard buffer. A key word holds the character in its low byte and
// the scan code in its high byte. StuffKey returns false (and drops the key) when
// the buffer is full.
bool StuffKey(uint16_t keyWord);
bool KeyBufferEmpty();
uint16_t TakeBufferedKey();  // Pre: !KeyBufferEmpty()
int BufferedKeyCount();

// Back to the start-up state: blank buffer in attribute 7, cursor at the top-left
// and visible, empty keyboard buffer.
void ResetBios();

}  // namespace bios
