// The text buffer to terminal output: only the cells that changed, the cursor
// moved as little as the terminal allows, SGR only where the look changes.
#include "platform/term/present.h"

#include <string.h>

#include "platform/text/cp437.h"
#include "platform/text/bytes.h"

namespace present {
namespace {

constexpr size_t kCellRoom = 48;    // the most one cell can take: hide, move, SGR, charset, glyph
constexpr size_t kCursorRoom = 24;  // the final charset, cursor placement and visibility

// ---- The character set of a terminal that is not UTF-8 ----------------------
// One entry per code page 437 byte that is not plain ASCII (00h-1Fh, then
// 7Fh-FFh): the ASCII stand-in, or Dec(letter) for the letter that shows the
// glyph in the VT100 line-drawing set, or kSolid for a full block.
constexpr uint8_t Dec(char letter) { return static_cast<uint8_t>(0x80 | letter); }
constexpr uint8_t kSolid = 0x80;  // a blank in reverse video

constexpr uint8_t kStandIn[161] = {
    // 00h-1Fh: blank, faces, suits, bullets, music, arrows, triangles
    ' ', 'o', 'o', '*', Dec('`'), '*', '*', '*', '#', 'o', '#', '*', '+', 'd', 'd', '*',
    '>', '<', '|', '!', 'P', 'S', '_', '|', '^', 'v', '>', '<', 'L', '-', '^', 'v',
    // 7Fh: the house
    '^',
    // 80h-9Fh: accented letters, currency signs
    'C', 'u', 'e', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'i', 'i', 'i', 'A', 'A',
    'E', 'a', 'A', 'o', 'o', 'o', 'u', 'u', 'y', 'O', 'U', 'c', Dec('}'), 'Y', 'P', 'f',
    // A0h-AFh: accented letters, ordinals, inverted marks, negation, fractions, guillemets
    'a', 'i', 'o', 'u', 'n', 'N', 'a', 'o', '?', '-', '-', '/', '/', '!', '<', '>',
    // B0h-BFh: shades; single, double and mixed lines
    Dec('a'), Dec('a'), Dec('a'), Dec('x'), Dec('u'), Dec('u'), Dec('u'), Dec('k'),
    Dec('k'), Dec('u'), Dec('x'), Dec('k'), Dec('j'), Dec('j'), Dec('j'), Dec('k'),
    // C0h-CFh
    Dec('m'), Dec('v'), Dec('w'), Dec('t'), Dec('q'), Dec('n'), Dec('t'), Dec('t'),
    Dec('m'), Dec('l'), Dec('v'), Dec('w'), Dec('t'), Dec('q'), Dec('n'), Dec('v'),
    // D0h-DFh: lines; full, lower, left, right and upper blocks
    Dec('v'), Dec('w'), Dec('w'), Dec('m'), Dec('m'), Dec('l'), Dec('l'), Dec('n'),
    Dec('n'), Dec('j'), Dec('l'), kSolid, Dec('s'), Dec('x'), Dec('x'), Dec('o'),
    // E0h-EFh: Greek letters, infinity, intersection
    'a', 'B', 'G', Dec('{'), 'S', 's', 'u', 't', 'F', 'O', 'O', 'd', '8', 'f', 'e', 'n',
    // F0h-FFh: maths signs, dots, root, superscripts, square, no-break space
    '=', Dec('g'), Dec('z'), Dec('y'), '(', ')', '/', '~', Dec('f'), Dec('~'), Dec('~'), 'v', 'n', '2',
    Dec('`'), ' ',
};

// The plain stand-in of each line-drawing letter from ` (60h) to ~ (7Eh).
constexpr char kDecPlain[] = "*#????o+??+++++-?-?_++++|<>n#L.";

// The entry of byte ch: itself when plain ASCII, else its kStandIn entry.
uint8_t AsciiForm(uint8_t ch) {
    if (ch >= 0x20 && ch < 0x7F) return ch;
    return kStandIn[ch < 0x20 ? ch : ch - 0x7F + 0x20];
}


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

// Attributes that draw the same get the same key: SGR is written when it changes.
// reverse: the cell is a full block drawn as a blank in reverse video.
int StyleKey(uint8_t attr, const Style& s, bool reverse) {
    int key = s.mono ? LookOf(attr) : s.brightBackground ? attr : (attr & 0x7F);
    return reverse ? key | 0x100 : key;
}

// The ANSI colour digit of each PC colour number: bits 0 and 2 swapped.
constexpr char kAnsiDigit[] = "04261537";

// The SGR of attr, with reverse video toggled when reverse. A colour is always
// two digits (30-37, 90-97, 40-47) or three (100-107).
__attribute__((noinline)) size_t Sgr(uint8_t attr, const Style& style, bool reverse, char* out) {
    char* o = out + PutZ(out, "\x1b[0");
    if (style.mono) {
        MonoLook look = LookOf(attr);
        if (look <= kBoldUnderline) {
            if (look & kBold) o += PutZ(o, ";1");
            if (look & kUnderline) o += PutZ(o, ";4");
        }
        if (look == kReverse) reverse = !reverse;
    } else {
        *o++ = ';';
        *o++ = (attr & 8) ? '9' : '3';
        *o++ = kAnsiDigit[attr & 7];
        *o++ = ';';
        if ((attr & 0x80) && style.brightBackground) {
            *o++ = '1';
            *o++ = '0';
        } else {
            *o++ = '4';
        }
        *o++ = kAnsiDigit[(attr >> 4) & 7];
    }
    if (reverse) o += PutZ(o, ";7");
    *o++ = 'm';
    return static_cast<size_t>(o - out);
}

const char kAsciiG0[] = "\x1b(B";  // G0 back to ASCII from the line-drawing set

}  // namespace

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

bool Utf8Locale(const char* lcAll, const char* lcCtype, const char* lang) {
    const char* name = lcAll && *lcAll ? lcAll : lcCtype && *lcCtype ? lcCtype : lang;
    if (!name) return false;
    const char* dot = tv::FirstByte(name, '.');
    const char* p = dot ? dot + 1 : name;
    for (const char* u = "utf"; *u; ++u, ++p)
        if ((*p | 0x20) != *u) return false;  // letters in either case
    if (*p == '-') ++p;
    return p[0] == '8' && (p[1] == 0 || p[1] == '@');
}

size_t PlainGlyph(uint8_t ch, bool ascii, char* out) {
    if (!ascii) return cp437::EncodeUtf8(cp437::Glyph(ch), out);
    uint8_t form = AsciiForm(ch);
    if (form == kSolid) form = '#';
    else if (form > 0x80) form = static_cast<uint8_t>(kDecPlain[form - Dec('`')]);
    out[0] = static_cast<char>(form);
    return 1;
}

size_t AttributeSgr(uint8_t attr, const Style& style, char* out) { return Sgr(attr, style, false, out); }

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
    bool graphics = false;  // G0 is the line-drawing set; every present leaves it ASCII
    int sgr = -1;           // style key of the last SGR written in this call
    char* o = out + used;
    char* const end = out + cap;
    if (!known) {
        if (used + 20 > cap) return used;
        // A child program may have left the line-drawing set in G0.
        if (style.ascii) o += PutZ(o, kAsciiG0);
        o += PutZ(o, "\x1b[0m\x1b[H\x1b[2J");
        tr = tc = 0;
    }
    int r = 0, c = 0;
    for (int i = 0; i < kCells * 2; i += 2, c = c == 79 ? (++r, 0) : c + 1) {
        uint8_t ch = buf[i], attr = buf[i + 1];
        if (known && t.cells[i] == ch && t.cells[i + 1] == attr) continue;
        if (end - o < static_cast<ptrdiff_t>(kCellRoom + kCursorRoom)) {
            t.valid = false;  // the rest next time, from a clear screen
            if (graphics) o += PutZ(o, kAsciiG0);
            return static_cast<size_t>(o - out);
        }
        if (shown) {
            o += PutZ(o, "\x1b[?25l");
            shown = false;
        }
        if (r != tr || c != tc) {
            if (r == tr && c > tc && tc >= 0) {
                o += PutZ(o, "\x1b[");
                if (c - tc > 1) o += PutNumber(o, static_cast<unsigned>(c - tc));
                *o++ = 'C';
            } else {
                o += CursorTo(static_cast<uint8_t>(r), static_cast<uint8_t>(c), o);
            }
        }
        uint8_t shownCh = style.mono && LookOf(attr) == kInvisible ? ' ' : ch;
        uint8_t form = style.ascii ? AsciiForm(shownCh) : 0;
        bool line = form > kSolid;
        if (line != graphics) {
            o += PutZ(o, line ? "\x1b(0" : kAsciiG0);
            graphics = line;
        }
        int key = StyleKey(attr, style, form == kSolid);
        if (key != sgr) {
            o += Sgr(attr, style, form == kSolid, o);
            sgr = key;
        }
        if (!style.ascii) o += cp437::EncodeUtf8(cp437::Glyph(shownCh), o);
        else *o++ = static_cast<char>(form == kSolid ? ' ' : form & 0x7F);
        t.cells[i] = ch;
        t.cells[i + 1] = attr;
        tr = r;
        tc = c + 1;  // 80 after the last column: matches no cell, so the next one is placed afresh
    }
    if (graphics) o += PutZ(o, kAsciiG0);
    if (tr != row || tc != col) o += CursorTo(row, col, o);
    if (visible != shown) o += PutZ(o, visible ? "\x1b[?25h" : "\x1b[?25l");
    t.valid = true;
    t.cursorShown = visible;
    t.cursorRow = row;
    t.cursorCol = col;
    return static_cast<size_t>(o - out);
}

}  // namespace present
