// The screen kit over the BIOS text buffer: the window, the current text
// attribute, console output, fast and flexible writes and framed windows.
// The key-pressed test and keystroke stuffing live in platform/bios/keyboard.cpp.
//
// Contents: state, cells and the cursor, windows and clearing, direct writes,
// colours and the display, console output.
//
// The hardware cursor (bios::SetCursorPosition, 0-based absolute) is the one
// record of the cursor: every move here updates it, and WhereX/WhereY read it
// back relative to the window.
#include "platform/bios/kit.h"

#include <string.h>

#include "platform/bios/bios.h"
#include "platform/host.h"
#include "platform/text/bytes.h"

namespace {

// ---- State ------------------------------------------------------------------

uint8_t winLeft = 1, winTop = 1;       // window's top-left cell, 1-based absolute
uint8_t winRight = 80, winBottom = 25; // window's bottom-right cell, 1-based absolute
uint8_t textAttr = 7;                  // attribute of clear window, delete line, console output
kit::DisplayType display = kit::kVga;  // adapter class detected by Init

// ---- Cells and the cursor ---------------------------------------------------

// The cell at 0-based (row, col). Every caller stays inside the window, and
// Window accepts only windows inside the 80 x 25 screen.
uint8_t* CellAt(int row, int col) { return bios::TextBuffer() + row * 160 + col * 2; }

// Blanks the cells of 1-based row `row` from column `left` to `right`.
void BlankRow(uint8_t row, uint8_t left, uint8_t right) {
    uint8_t* p = CellAt(row - 1, left - 1);
    for (int c = left; c <= right; ++c, p += 2) {
        p[0] = ' ';
        p[1] = textAttr;
    }
}

// Moves the window's rows `from`+1 to the bottom up by one and blanks the bottom.
void ScrollUpFrom(uint8_t from) {
    size_t width = static_cast<size_t>(winRight - winLeft + 1) * 2;
    for (int r = from; r < winBottom; ++r)
        memmove(CellAt(r - 1, winLeft - 1), CellAt(r, winLeft - 1), width);
    BlankRow(winBottom, winLeft, winRight);
}

// 1-based absolute cursor column and row, pulled inside the window.
uint8_t CursorX() {
    int x = bios::CursorCol() + 1;
    if (x < winLeft) x = winLeft;
    if (x > winRight) x = winRight;
    return static_cast<uint8_t>(x);
}

uint8_t CursorY() {
    int y = bios::CursorRow() + 1;
    if (y < winTop) y = winTop;
    if (y > winBottom) y = winBottom;
    return static_cast<uint8_t>(y);
}

void PlaceCursor(int x, int y) {
    bios::SetCursorPosition(static_cast<uint8_t>(y - 1), static_cast<uint8_t>(x - 1));
}

// Writes s from 1-based (row, col); 0x01 toggles between attrA and attrB when
// flexible. Text past column 80 goes on in the next row; the buffer's end stops it.
void WriteCells(const tv::Text& s, uint8_t row, uint8_t col, uint8_t attrA, uint8_t attrB,
                bool flexible) {
    int offset = (row - 1) * 160 + (col - 1) * 2;
    if (row < 1 || col < 1) return;
    uint8_t attr = attrA;
    uint8_t* buf = bios::TextBuffer();
    for (int i = 0; i < s.len; ++i) {
        if (flexible && s.ch[i] == 0x01) {
            attr = attr == attrA ? attrB : attrA;
            continue;
        }
        if (offset >= bios::kTextBufferSize) return;
        buf[offset] = s.ch[i];
        buf[offset + 1] = attr;
        offset += 2;
    }
}

// A line feed at 1-based absolute row y: the next row, or a scroll at the bottom.
int LineFeed(int y) {
    if (y < winBottom) return y + 1;
    ScrollUpFrom(winTop);
    return y;
}

}  // namespace

namespace kit {

// ---- Start-up ---------------------------------------------------------------

void Init() {
    host::Open();
    winLeft = winTop = 1;
    winRight = 80;
    winBottom = 25;
    textAttr = 7;
    // Bits 4-5 of the equipment list: 11b is the 80 x 25 monochrome adapter.
    display = (bios::EquipmentList() & 0x30) == 0x30 ? kMonoHerc : kVga;
}

void ResetKit() {
    winLeft = winTop = 1;
    winRight = 80;
    winBottom = 25;
    textAttr = 7;
    display = kVga;
}

// ---- Windows, clearing and the cursor ---------------------------------------

void ClrScr() {
    host::EnterFullScreen();
    for (int r = winTop; r <= winBottom; ++r) BlankRow(static_cast<uint8_t>(r), winLeft, winRight);
    PlaceCursor(winLeft, winTop);
}

// An impossible rectangle is ignored; otherwise the cursor goes to its top-left.
void Window(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
    if (left < 1 || top < 1 || right > 80 || bottom > 25 || left > right || top > bottom) return;
    winLeft = left;
    winTop = top;
    winRight = right;
    winBottom = bottom;
    PlaceCursor(left, top);
}

// A position outside the window is ignored.
void GotoXY(uint8_t col, uint8_t row) {
    int x = winLeft + col - 1, y = winTop + row - 1;
    if (col < 1 || row < 1 || x > winRight || y > winBottom) return;
    PlaceCursor(x, y);
}

uint8_t WhereX() { return static_cast<uint8_t>(CursorX() - winLeft + 1); }
uint8_t WhereY() { return static_cast<uint8_t>(CursorY() - winTop + 1); }

// A position off the screen is ignored.
void GotoXYAbs(uint8_t col, uint8_t row) {
    if (col < 1 || row < 1 || col > 80 || row > 25) return;
    PlaceCursor(col, row);
}

void DelLine() { ScrollUpFrom(CursorY()); }

// ---- Direct writes ----------------------------------------------------------

void FastWrite(const tv::Text& s, uint8_t row, uint8_t col, uint8_t attr) {
    WriteCells(s, row, col, attr, attr, false);
}

void FlexWrite(const tv::Text& s, uint8_t row, uint8_t col, uint8_t attrA, uint8_t attrB) {
    WriteCells(s, row, col, attrA, attrB, true);
}

// The header, when there is one, stands centred on the top edge.
void FrameWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t frameAttr,
                 uint8_t headerAttr, const tv::Text& header) {
    if (left < 1 || top < 1 || right > 80 || bottom > 25 || left >= right || top >= bottom) return;
    tv::Text edge;
    edge.len = static_cast<uint8_t>(right - left + 1);
    memset(edge.ch, 0xCD, edge.len);
    edge.ch[0] = 0xD5;
    edge.ch[edge.len - 1] = 0xB8;
    FastWrite(edge, top, left, frameAttr);
    edge.ch[0] = 0xD4;
    edge.ch[edge.len - 1] = 0xBE;
    FastWrite(edge, bottom, left, frameAttr);
    tv::Text bar;
    bar.len = 1;
    bar.ch[0] = 0xB3;
    for (int r = top + 1; r < bottom; ++r) {
        FastWrite(bar, static_cast<uint8_t>(r), left, frameAttr);
        FastWrite(bar, static_cast<uint8_t>(r), right, frameAttr);
    }
    if (header.len == 0) return;
    int inner = right - left - 1;
    tv::Text h = tv::LeftText(header, static_cast<uint8_t>(inner));
    FastWrite(h, top, static_cast<uint8_t>(left + 1 + (inner - h.len) / 2), headerAttr);
}

// ---- Colours and the display ------------------------------------------------

// Monochrome: any background is reverse video (0x70), a bright foreground on
// black is bright (0x0F), black on black stays invisible, the rest is normal
// (0x07); the blink bit is kept.
uint8_t MapColor(uint8_t attr) {
    if (display != kMonoHerc) return attr;
    uint8_t blink = attr & 0x80, fg = attr & 0x0F;
    if (attr & 0x70) return static_cast<uint8_t>(blink | 0x70);
    if (fg == 0) return blink;
    return static_cast<uint8_t>(blink | ((fg & 0x08) ? 0x0F : 0x07));
}

uint8_t TextAttr() { return textAttr; }
void SetTextAttr(uint8_t attr) { textAttr = attr; }
void TextColor(uint8_t colour) {
    textAttr = static_cast<uint8_t>((textAttr & 0xF0) | (colour & 0x0F));
}
void SetBorder(uint8_t) {}
DisplayType CurrentDisplay() { return display; }

// ---- Console output ---------------------------------------------------------

void WriteChar(uint8_t c) {
    if (c == 7) {
        host::Beep();
        return;
    }
    if (!host::InFullScreen()) {
        host::PlainWrite(&c, 1);
        return;
    }
    int x = CursorX(), y = CursorY();
    switch (c) {
        case 13: x = winLeft; break;
        case 10: y = LineFeed(y); break;
        case 8:
            if (x > winLeft) --x;
            break;
        default: {
            uint8_t* p = CellAt(y - 1, x - 1);
            p[0] = c;
            p[1] = textAttr;
            if (++x > winRight) {
                x = winLeft;
                y = LineFeed(y);
            }
        }
    }
    PlaceCursor(x, y);
}

// Plain lines go to the terminal in runs between bells, not byte by byte.
void Write(const tv::Text& s) {
    int i = 0;
    while (i < s.len) {
        int j = i;
        if (!host::InFullScreen())
            while (j < s.len && s.ch[j] != 7) ++j;
        if (j > i) {
            host::PlainWrite(s.ch + i, static_cast<size_t>(j - i));
            i = j;
        } else {
            WriteChar(s.ch[i++]);
        }
    }
}

// Written in pieces of up to 255 bytes, so that a longer text is not cut.
void Write(const char* z) {
    for (size_t n; (n = tv::BoundedLength(z, 255)) > 0; z += n) Write(tv::MakeText(z, n));
}

void WriteLn() {
    WriteChar(13);
    WriteChar(10);
}

}  // namespace kit
