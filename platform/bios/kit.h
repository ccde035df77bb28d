// The screen and keyboard kit: windows, the current text
// attribute, console output, fast and flexible writes, framed windows, the
// key-pressed test and keystroke stuffing. Coordinates are 1-based (columns 1-80,
// rows 1-25); attributes are raw PC attributes. Everything works on the BIOS text
// buffer (platform/bios/bios.h).
#pragma once
#include <stdint.h>

#include "platform/text/text.h"

namespace kit {

enum DisplayType : uint8_t { kMonoHerc, kCga, kMcga, kEga, kVga, kPgc };

// Start-up: the window is the whole screen, the text attribute is the one the
// screen starts with (7), the display type follows the equipment list.
void Init();

// Clear window: blanks the window in the text attribute, cursor to its top-left.
// The first clear switches the terminal from plain lines to the full screen.
void ClrScr();
// True while a key waits; takes nothing.
bool KeyPressed();
// Window-relative cursor position.
void GotoXY(uint8_t col, uint8_t row);
uint8_t WhereX();
uint8_t WhereY();
// Absolute screen position.
void GotoXYAbs(uint8_t col, uint8_t row);
// Removes the window row at the cursor, moves the rows below up, blanks the bottom.
void DelLine();
// Puts the first 16 characters of s into the keyboard buffer as typed keys.
void StuffString(const tv::Text& s);
// Frame on the rectangle's edges (0xD5 0xB8 0xD4 0xBE 0xCD 0xB3); the inside is
// untouched; an empty header draws nothing.
void FrameWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom,
                 uint8_t frameAttr, uint8_t headerAttr, const tv::Text& header);
// Unchanged on colour; a monochrome equivalent on a monochrome display.
uint8_t MapColor(uint8_t attr);
uint8_t TextAttr();
void SetTextAttr(uint8_t attr);
// Foreground 0-15 of the text attribute, background kept.
void TextColor(uint8_t colour);
// Nothing to paint on a terminal.
void SetBorder(uint8_t attr);
void Window(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
// Characters from (row, col) with the raw attribute; the cursor does not move.
void FastWrite(const tv::Text& s, uint8_t row, uint8_t col, uint8_t attr);
// As FastWrite; 0x01 switches between attrA and attrB and takes no cell.
void FlexWrite(const tv::Text& s, uint8_t row, uint8_t col, uint8_t attrA, uint8_t attrB);
DisplayType CurrentDisplay();

// Console output at the cursor in the window and text attribute: CR, LF,
// backspace and the bell (7) act; the window scrolls at its bottom. Before the
// first full-screen operation the text goes to the terminal as plain lines.
void Write(const tv::Text& s);
void Write(const char* z);
void WriteChar(uint8_t c);
void WriteLn();  // CR LF

// Back to the start-up state (tests).
void ResetKit();

}  // namespace kit
