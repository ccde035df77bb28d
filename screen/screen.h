// The installer's own text-mode routines: the video adapter flags, direct writes
// into the text buffer at 0-based rows and columns with logical colour codes,
// boxes, the status line, cursor and keys, string layout, and the shared screen
// layouts.
#pragma once
#include <stdint.h>

#include "platform/bios/keys.h"
#include "platform/text/text.h"

namespace tv {

// Logical colour codes in use.
enum Colour : uint8_t { kPlain = 7, kBody = 131, kHighlight = 132, kEditing = 212 };

// Key codes as ReadKeyCode returns them: the character of a key word, or for an
// extended key its scan code + 128.
constexpr uint8_t CodeOfKey(uint16_t word) {
    return static_cast<uint8_t>(word & 0xFF ? word & 0xFF : (pckey::ScanOf(word) | 0x80));
}
enum KeyCode : uint8_t {
    kKeyBackspace = CodeOfKey(pckey::kBackspace),
    kKeyEnter = CodeOfKey(pckey::kEnter),
    kKeyCtrlN = CodeOfKey(pckey::kCtrlN),
    kKeyCtrlY = CodeOfKey(pckey::kCtrlY),
    kKeyEsc = CodeOfKey(pckey::kEsc),
    kKeyF1 = CodeOfKey(pckey::kF1),
    kKeyF10 = CodeOfKey(pckey::kF10),
    kKeyHome = CodeOfKey(pckey::kHome),
    kKeyUp = CodeOfKey(pckey::kUp),
    kKeyPgUp = CodeOfKey(pckey::kPgUp),
    kKeyLeft = CodeOfKey(pckey::kLeft),
    kKeyRight = CodeOfKey(pckey::kRight),
    kKeyEnd = CodeOfKey(pckey::kEnd),
    kKeyDown = CodeOfKey(pckey::kDown),
    kKeyPgDn = CodeOfKey(pckey::kPgDn),
    kKeyIns = CodeOfKey(pckey::kIns),
    kKeyDel = CodeOfKey(pckey::kDel),
};

// ---- Video adapter ----------------------------------------------------------
extern bool isMono;            // monochrome adapter detected at start-up
extern uint16_t videoSegment;  // B000h when isMono, else B800h

// Sets isMono and videoSegment from the BIOS equipment list.
void DetectVideo();
// Both flags to their values before start-up (tests).
void ResetScreenState();

// ---- Direct writes and reads (0-based) --------------------------------------
uint8_t MapColour(uint8_t code);
void PutText(const Text& text, uint8_t row, uint8_t col, uint8_t colour);
void PutText(const char* text, uint8_t row, uint8_t col, uint8_t colour);
// One line of a paragraph: the row it stands on and its text.
struct ScreenLine {
    uint8_t row;
    const char* text;
};
// Writes each of the n lines at its row, from column col, in colour.
void PutLines(const ScreenLine* lines, uint8_t n, uint8_t col, uint8_t colour);
template <uint8_t N>
void PutLines(const ScreenLine (&lines)[N], uint8_t col, uint8_t colour) {
    PutLines(lines, N, col, colour);
}
void PutCell(uint8_t ch, uint8_t row, uint8_t col, uint8_t colour);
uint8_t GetCell(int16_t row, int16_t col);
void PaintCells(uint8_t count, uint8_t row, uint8_t col, uint8_t colour);
void DrawFrame(int16_t row, int16_t col, int16_t height, int16_t width);
void DrawLabelBox(const Text& label, int16_t row, int16_t col);

// ---- Status line, cursor and keys -------------------------------------------
void ShowStatus(const Text& text);
void ShowStatus(const char* text);
void CursorOn();
void CursorOff();
uint8_t ReadKeyCode();
// While a key waits, read it with ReadKeyCode and drop it.
void DiscardTypeAhead();

// ---- String routines --------------------------------------------------------
Text UpperText(const Text& s);
Text TrimInput(const Text& s);
Text Replicate(uint8_t ch, uint8_t n);
Text PadRight(const Text& s, int16_t width);
Text CentreText(const Text& s);

// ---- Shared layouts ---------------------------------------------------------
void DrawScreenFrame(const char* title);
void DrawGauge(const char* title);
// Pre: total > 0. Paints the first done * 57 / total cells of the bar (0 to 57).
void FillGauge(int32_t done, int32_t total);

// ---- Line editor ------------------------------------------------------------
// Edits the field of len cells at (row, col) in place; s receives the len
// characters of the field, exitKey the key that ended the edit.
void EditLine(Text& s, uint8_t len, uint8_t row, uint8_t col, uint8_t colour, uint8_t& exitKey);

}  // namespace tv
