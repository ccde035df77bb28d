// The text buffer to terminal output: only the cells that changed, the cursor
// moved as little as the terminal allows, SGR only where the look changes.
#include "platform/term/present.h"

#include <string.h>

#include "platform/text/cp437.h"

namespace present {
namespace {

constexpr size_t kCellRoom = 48;    // the most one cell can take: hide, move, SGR, glyph
constexpr size_t kCursorRoom = 24;  // the final cursor placement

// Monochrome looks, as the hardware shows an attribute.
enum MonoLook : uint8_t { kNormal, kBold, kUnderline, kBoldUnderline, kReverse, kInvisible };

MonoLook LookOf(uint8_t attr) {
    uint8_t a = attr & 0x77;
    if (a == 0x00) return kInvisible;
    if (a == 0x70) return kReverse;
    bool bold = (attr & 0x08) != 0;
    if (a == 0x01) return bold ? kBoldUnderline : kUnderline;
    return bold ? kBold : kNormal;
}

// SGR of each monochrome look.
const char kMonoSgr[6][10] = {"\x1b[0m", "\x1b[0;1m", "\x1b[0;4m", "\x1b[0;1;4m", "\x1b[0;7m", "\x1b[0m"};

// Attributes that draw the same get the same key: SGR is written when it changes.
int StyleKey(uint8_t attr, const Style& s) {
    if (s.mono) return LookOf(attr);
    return s.brightBackground ? attr : (attr & 0x7F);
}

// PC colour number to ANSI colour number: bits 0 and 2 swapped.
int Ansi(int pc) { return (pc & 2) | ((pc >> 2) & 1) | ((pc & 1) << 2); }

size_t PutNumber(char* out, unsigned v) {
    char tmp[10];
    size_t n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return n;
}

size_t PutZ(char* out, const char* z) {
    size_t n = strlen(z);
    memcpy(out, z, n);
    return n;
}

}  // namespace

size_t AttributeSgr(uint8_t attr, const Style& style, char* out) {
    if (style.mono) {
        return PutZ(out, kMonoSgr[LookOf(attr)]);
    }
    size_t n = PutZ(out, "\x1b[0;");
    int fg = Ansi(attr & 7) + ((attr & 8) ? 90 : 30);
    int bg = Ansi((attr >> 4) & 7) + ((attr & 0x80) && style.brightBackground ? 100 : 40);
    n += PutNumber(out + n, static_cast<unsigned>(fg));
    out[n++] = ';';
    n += PutNumber(out + n, static_cast<unsigned>(bg));
    out[n++] = 'm';
    return n;
}

size_t CursorTo(uint8_t row, uint8_t col, char* out) {
    size_t n = PutZ(out, "\x1b[");
    if (row != 0 || col != 0) n += PutNumber(out + n, row + 1u);
    if (col != 0) {
        out[n++] = ';';
        n += PutNumber(out + n, col + 1u);
    }
    out[n++] = 'H';
    return n;
}

void Forget(Terminal& t) {
    t.valid = false;
    t.cursorShown = true;
    t.cursorRow = t.cursorCol = 0;
}

size_t Present(const uint8_t* buf, Terminal& t, const Style& style, uint8_t row, uint8_t col,
               bool visible, bool full, char* out, size_t used, size_t cap) {
    bool known = t.valid && !full;
    // Where the terminal cursor stands (-1: not known, or waiting to wrap).
    int tr = known ? t.cursorRow : -1, tc = known ? t.cursorCol : -1;
    bool shown = known ? t.cursorShown : true;
    int sgr = -1;  // style key of the last SGR written in this call
    if (!known) {
        if (used + 16 > cap) return used;
        used += PutZ(out + used, "\x1b[0m\x1b[H\x1b[2J");
        tr = tc = 0;
    }
    for (int i = 0; i < kCells; ++i) {
        uint8_t ch = buf[i * 2], attr = buf[i * 2 + 1];
        if (known && t.cells[i * 2] == ch && t.cells[i * 2 + 1] == attr) continue;
        if (used + kCellRoom + kCursorRoom > cap) {
            t.valid = false;  // the rest next time, from a clear screen
            return used;
        }
        if (shown) {
            used += PutZ(out + used, "\x1b[?25l");
            shown = false;
        }
        int r = i / 80, c = i % 80;
        if (r != tr || c != tc) {
            if (r == tr && c > tc && tc >= 0) {
                used += PutZ(out + used, "\x1b[");
                if (c - tc > 1) used += PutNumber(out + used, static_cast<unsigned>(c - tc));
                out[used++] = 'C';
            } else {
                used += CursorTo(static_cast<uint8_t>(r), static_cast<uint8_t>(c), out + used);
            }
        }
        int key = StyleKey(attr, style);
        if (key != sgr) {
            used += AttributeSgr(attr, style, out + used);
            sgr = key;
        }
        uint8_t shownCh = style.mono && LookOf(attr) == kInvisible ? ' ' : ch;
        used += cp437::EncodeUtf8(cp437::Glyph(shownCh), out + used);
        t.cells[i * 2] = ch;
        t.cells[i * 2 + 1] = attr;
        tr = r;
        tc = c + 1;  // 80 after the last column: matches no cell, so the next one is placed afresh
    }
    if (tr != row || tc != col) used += CursorTo(row, col, out + used);
    if (visible && !shown) used += PutZ(out + used, "\x1b[?25h");
    if (!visible && shown) used += PutZ(out + used, "\x1b[?25l");
    t.valid = true;
    t.cursorShown = visible;
    t.cursorRow = row;
    t.cursorCol = col;
    return used;
}

}  // namespace present
