// The line editor: edits a one-line field in place on the screen. The field's
// cells are the editor's only buffer; the result is read back from them when
// an exit key ends the edit.
#include <stdint.h>

#include "platform/bios/kit.h"
#include "screen/screen.h"

namespace tv {
namespace {

// The keys that end an edit, as bits: Enter, ESC, Ctrl+N and Ctrl+Y by their
// code; F1-F10, Up, Down, PgUp and PgDn by their distance from F1.
constexpr uint32_t Bit(int n) { return 1u << n; }
constexpr uint32_t kLowExits = Bit(kKeyEnter) | Bit(kKeyEsc) | Bit(kKeyCtrlN) | Bit(kKeyCtrlY);
constexpr uint32_t kHighExits = (Bit(kKeyF10 - kKeyF1 + 1) - 1) | Bit(kKeyUp - kKeyF1) | Bit(kKeyDown - kKeyF1) |
                                Bit(kKeyPgUp - kKeyF1) | Bit(kKeyPgDn - kKeyF1);
static_assert(kKeyEsc < 32 && kKeyPgDn - kKeyF1 < 32 && kKeyPgUp > kKeyF10, "exit keys fit the masks");

bool IsExitKey(uint8_t key) {
    if (key < 32) return (kLowExits >> key) & 1;
    unsigned k = key - kKeyF1;
    return k < 32 && ((kHighExits >> k) & 1);
}

// The len characters of the field at (row, col), into t.
void ReadField(Text& t, uint8_t len, uint8_t row, uint8_t col) {
    t.len = len;
    for (int i = 0; i < len; ++i) t.ch[i] = GetCell(row, static_cast<int16_t>(col + i));
}

// Cell i of the field at (row, col), read and written in the editing colour.
__attribute__((noinline)) uint8_t At(uint8_t row, uint8_t col, int i) {
    return GetCell(row, static_cast<int16_t>(col + i));
}
__attribute__((noinline)) void Set(uint8_t row, uint8_t col, int i, uint8_t ch) {
    PutCell(ch, row, static_cast<uint8_t>(col + i), kEditing);
}

// Moves the cells between from and to one place towards from (each cell takes
// its neighbour's character on the side of to), then puts ch into cell to.
void Shift(uint8_t row, uint8_t col, int from, int to, uint8_t ch) {
    int step = from < to ? 1 : -1;
    for (int i = from; i != to; i += step) Set(row, col, i, At(row, col, i + step));
    Set(row, col, to, ch);
}

}  // namespace

// The field position p runs from 0 to len; p = len only after a character went
// into the last cell in overwrite mode, and means the field is full. Insert mode
// starts off, Ins switches it on, Left, Right and Del switch it off.
void EditLine(Text& s, uint8_t len, uint8_t row, uint8_t col, uint8_t colour, uint8_t& exitKey) {
    int p = 0;
    bool insert = false;
    const int last = len - 1;  // index of the last cell
    PaintCells(len, row, col, kEditing);
    kit::GotoXY(static_cast<uint8_t>(col + 1), static_cast<uint8_t>(row + 1));
    CursorOn();

    uint8_t key;
    for (;;) {
        key = ReadKeyCode();
        if (IsExitKey(key)) break;
        switch (key) {
            case kKeyEnd:
                p = len;
                while (p > 0 && (At(row, col, p - 1) == ' ' || At(row, col, p - 1) == '_')) --p;
                if (p > last) p = last;
                if (p < 0) p = 0;
                break;
            case kKeyHome: p = 0; break;
            case kKeyLeft:
                insert = false;
                if (p > 0) --p;
                break;
            case kKeyRight:
                insert = false;
                if (p < last) ++p;
                break;
            case kKeyBackspace:
                // On the last cell a character there goes first; the cursor stays.
                if (p == last && At(row, col, p) != ' ') {
                    Set(row, col, p, ' ');
                } else if (p > 0) {
                    Set(row, col, --p, ' ');
                }
                break;
            case kKeyIns: insert = true; break;
            case kKeyDel:
                insert = false;
                if (p < len) Shift(row, col, p, last, ' ');
                break;
            default:
                if (key < 32 || key > 126) break;  // not named: ignored without a sound
                if (p >= len) {
                    kit::WriteChar(7);
                } else if (!insert) {
                    Set(row, col, p++, key);
                } else {
                    // Taken only while the last cell is free; what stood there is lost.
                    uint8_t end = At(row, col, last);
                    if (end != ' ' && end != '_') break;
                    Shift(row, col, last, p, key);
                    if (p < last) ++p;
                }
        }
        kit::GotoXY(static_cast<uint8_t>(col + p + 1), static_cast<uint8_t>(row + 1));
    }

    ReadField(s, len, row, col);
    exitKey = key;
    PaintCells(len, row, col, colour);
    CursorOff();
}

}  // namespace tv
