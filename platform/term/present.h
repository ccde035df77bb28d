// The text buffer to terminal output. A pure presenter: it compares the 4,000-byte
// text buffer with a shadow of what the terminal shows and appends to an output
// buffer the escape sequences and UTF-8 glyphs for the cells that changed, then
// places and shows or hides the cursor. It does no I/O.
//
// Colours: the PC's colour numbers (black blue green cyan red magenta brown grey)
// become the 16 ANSI colours (black red green yellow blue magenta cyan white) by
// swapping bits 0 and 2; the intensity bit gives the bright foreground (90-97);
// the blink bit gives a bright background (100-107) where the terminal has them,
// and is ignored elsewhere. Monochrome is drawn as monochrome hardware shows it:
// 0x70 reverse video, foreground 1 underlined, the intensity bit bold, the
// attributes 0x00, 0x08, 0x80 and 0x88 invisible, everything else normal.
//
// Character set: a UTF-8 terminal gets each cell's code page 437 glyph. Any other
// terminal is sent nothing above 7Fh: lines, corners and the shades go through
// the VT100 line-drawing set (ESC ( 0 ... ESC ( B), a full block is a blank in
// reverse video, and every other glyph is a plain ASCII stand-in (an accented
// letter its base letter).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace present {

constexpr int kCells = 80 * 25;

// What the terminal shows, as far as the presenter knows.
struct Terminal {
    uint8_t cells[kCells * 2];  // character and attribute of each cell as last drawn
    bool valid;                 // false: nothing known, the next present draws every cell
    bool cursorShown;           // the terminal cursor is visible
    uint8_t cursorRow;          // where the terminal cursor was left
    uint8_t cursorCol;
};

struct Style {
    bool mono;              // draw as a monochrome adapter
    bool brightBackground;  // the terminal has SGR 100-107
    bool ascii;             // the terminal's character set is not UTF-8: only bytes below 80h
};

// True when the locale's character set is UTF-8. The locale is the first
// non-empty one of LC_ALL, LC_CTYPE and LANG (any may be null); its name is
// UTF-8 when its codeset (after the '.', up to an '@') or the whole name is
// UTF-8 or UTF8 in any letter case. No locale at all is not UTF-8.
bool Utf8Locale(const char* lcAll, const char* lcCtype, const char* lang);

// Appends the glyph of the code page 437 byte ch as plain text, without escape
// sequences: UTF-8, or with ascii its ASCII stand-in (lines as - | +). Returns
// the length; out needs room for 4 bytes.
size_t PlainGlyph(uint8_t ch, bool ascii, char* out);

// Forgets what the terminal shows (the next present is full).
void Forget(Terminal& t);

// Appends to out (capacity cap, from used on) what brings the terminal from t to
// the text buffer buf (kCells * 2 bytes) with the cursor at (row, col), visible
// or not; full clears the terminal first and draws every cell. Updates t and
// returns the new length of out. When out runs short, what fits is appended and
// t is marked not valid, so the next present draws everything.
size_t Present(const uint8_t* buf, Terminal& t, const Style& style, uint8_t row, uint8_t col,
               bool visible, bool full, char* out, size_t used, size_t cap);

// The SGR sequence for attribute attr in style (e.g. "\x1b[0;36;40m"); returns
// its length. out needs room for 24 bytes.
size_t AttributeSgr(uint8_t attr, const Style& style, char* out);

// Appends the text z, or the decimal digits of v; each returns its length.
size_t PutZ(char* out, const char* z);
size_t PutNumber(char* out, unsigned v);

// Appends the cursor position sequence for the 0-based (row, col); returns its
// length. out needs room for 12 bytes.
size_t CursorTo(uint8_t row, uint8_t col, char* out);

}  // namespace present
