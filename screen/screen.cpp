// The installer's own text-mode routines: the video adapter flags, direct writes
// into the text buffer with logical colour codes, boxes, the status line, cursor
// and keys, string layout, and the two shared layouts (the dialog frame and the
// progress gauge).
//
// Contents: video adapter, direct writes and reads, boxes, status line, cursor
// and keys, string routines, shared layouts.
//
// Positions are 0-based rows and columns at row * 160 + col * 2; text that runs
// past column 79 goes on at column 0 of the next row, as the buffer does. Cells
// past the end of the buffer are not written.
#include "screen/screen.h"

#include <string.h>

#include "platform/bios/bios.h"
#include "platform/dos/dos.h"
#include "platform/bios/kit.h"
#include "platform/text/bytes.h"

namespace {

constexpr uint8_t kGaugeRow = 15;    // row of the gauge bar
constexpr uint8_t kGaugeCol = 12;    // first column of the gauge bar
constexpr int32_t kGaugeCells = 57;  // cells of the gauge bar

// Offset of the cell (row, col) in the text buffer, or -1 past its end.
int CellOffset(int row, int col, int i) {
    int offset = row * 160 + (col + i) * 2;
    return offset >= 0 && offset < bios::kTextBufferSize ? offset : -1;
}

// One line of a box: left corner, n copies of fill, right corner.
tv::Text BoxLine(uint8_t left, uint8_t fill, int n, uint8_t right) {
    if (n > 253) n = 253;
    if (n < 0) n = 0;
    tv::Text t = tv::Replicate(fill, static_cast<uint8_t>(n + 1));
    t.ch[0] = left;
    tv::AppendByte(t, right);
    return t;
}

}  // namespace

namespace tv {

// ---- Video adapter ----------------------------------------------------------

bool isMono = false;
uint16_t videoSegment = 0xB800;

void DetectVideo() {
    // Bits 4-5 of the equipment list: 11b is the 80 x 25 monochrome adapter.
    isMono = (bios::EquipmentList() & 0x30) == 0x30;
    videoSegment = isMono ? 0xB000 : 0xB800;
}

void ResetScreenState() {
    isMono = false;
    videoSegment = 0xB800;
}

// ---- Direct writes and reads ------------------------------------------------

// 131 body, 132 highlight and 213 on a colour and a monochrome adapter; 212
// editing is black on white on both.
uint8_t MapColour(uint8_t code) {
    static constexpr uint8_t kLooks[2][3] = {{3, 14, 213}, {7, 15, 7}};
    if (code == 212) return 112;
    unsigned i = code == 213 ? 2u : code - 131u;
    return i < 3 ? kLooks[isMono][i] : code;
}

namespace {

// n cells from (row, col) on in colour, with the characters at ch (nullptr:
// the characters stay).
__attribute__((noinline)) void WriteCells(const uint8_t* ch, int n, uint8_t row, uint8_t col, uint8_t colour) {
    uint8_t attr = MapColour(colour);
    uint8_t* buf = bios::TextBuffer();
    for (int i = 0; i < n; ++i) {
        int offset = CellOffset(row, col, i);
        if (offset < 0) return;
        if (ch) buf[offset] = ch[i];
        buf[offset + 1] = attr;
    }
}

}  // namespace

void PutText(const Text& text, uint8_t row, uint8_t col, uint8_t colour) {
    WriteCells(text.ch, text.len, row, col, colour);
}

void PutText(const char* text, uint8_t row, uint8_t col, uint8_t colour) {
    WriteCells(reinterpret_cast<const uint8_t*>(text), static_cast<int>(BoundedLength(text, 255)), row, col, colour);
}

void PutLines(const ScreenLine* lines, uint8_t n, uint8_t col, uint8_t colour) {
    for (uint8_t i = 0; i < n; ++i) PutText(lines[i].text, lines[i].row, col, colour);
}

void PutCell(uint8_t ch, uint8_t row, uint8_t col, uint8_t colour) { WriteCells(&ch, 1, row, col, colour); }

// A cell outside the buffer reads as 0.
uint8_t GetCell(int16_t row, int16_t col) {
    int offset = CellOffset(row, col, 0);
    return offset < 0 ? 0 : bios::TextBuffer()[offset];
}

void PaintCells(uint8_t count, uint8_t row, uint8_t col, uint8_t colour) {
    WriteCells(nullptr, count, row, col, colour);
}

// ---- Boxes ------------------------------------------------------------------

namespace {

// The corners and edges of a frame's top, inner and bottom rows.
constexpr uint8_t kBoxRows[3][3] = {{0xDA, 0xC4, 0xBF}, {0xB3, ' ', 0xB3}, {0xC0, 0xC4, 0xD9}};

// One row of a frame, from its kBoxRows entry.
__attribute__((noinline)) void BoxRow(const uint8_t* box, int16_t width, int row, uint8_t col) {
    PutText(BoxLine(box[0], box[1], width, box[2]), static_cast<uint8_t>(row), col, kBody);
}

}  // namespace

void DrawFrame(int16_t row, int16_t col, int16_t height, int16_t width) {
    uint8_t c = static_cast<uint8_t>(col);
    BoxRow(kBoxRows[0], width, row, c);
    for (int i = 1; i <= height; ++i) BoxRow(kBoxRows[1], width, row + i, c);
    BoxRow(kBoxRows[2], width, row + height + 1, c);
}

// A frame of one row round the label, one blank either side of it.
void DrawLabelBox(const Text& label, int16_t row, int16_t col) {
    DrawFrame(row, col, 1, static_cast<int16_t>(label.len + 2));
    PutText(label, static_cast<uint8_t>(row + 1), static_cast<uint8_t>(col + 2), kHighlight);
}

// ---- Status line, cursor and keys -------------------------------------------

// Columns 68-79 of row 0 are never written: a text of more than 68 visible
// characters is cut after the 68th.
void ShowStatus(const Text& text) {
    Text shown = text;
    int visible = 0, i = 0;
    for (; i < text.len && visible < 68; ++i)
        if (text.ch[i] != 0x01) ++visible;
    shown.len = static_cast<uint8_t>(i);
    kit::FlexWrite(shown, 1, 1, 3, 14);
    if (visible < 68)
        kit::FastWrite(Replicate(' ', static_cast<uint8_t>(68 - visible)), 1,
                       static_cast<uint8_t>(visible + 1), 7);
}

void ShowStatus(const char* text) { ShowStatus(MakeText(text)); }

// The cursor's start and end scan lines, on a colour or a monochrome adapter.
void CursorOn() { bios::SetCursorShape(isMono ? 11 : 6, isMono ? 13 : 7); }

void CursorOff() { bios::SetCursorShape(isMono ? 20 : 9, isMono ? 20 : 0); }

uint8_t ReadKeyCode() {
    uint8_t b = dos::ReadKeyNoEcho();
    if (b != 0) return b;
    uint8_t scan = dos::ReadKeyNoEcho();
    return scan < 128 ? static_cast<uint8_t>(scan + 128) : 0;
}

void DiscardTypeAhead() {
    while (kit::KeyPressed()) ReadKeyCode();
}

// ---- String routines --------------------------------------------------------

Text UpperText(const Text& s) {
    Text r = s;
    for (int i = 0; i < r.len; ++i)
        if (r.ch[i] >= 'a' && r.ch[i] <= 'z') r.ch[i] = static_cast<uint8_t>(r.ch[i] - 32);
    return r;
}

Text TrimInput(const Text& s) {
    Text r = s;
    while (r.len > 0 && (r.ch[r.len - 1] == ' ' || r.ch[r.len - 1] == '_')) --r.len;
    return r;
}

Text Replicate(uint8_t ch, uint8_t n) {
    Text r;
    r.len = n;
    memset(r.ch, ch, n);
    return r;
}

// A width of 0 or below gives the empty string; above 255, 255 characters.
Text PadRight(const Text& s, int16_t width) {
    if (width < 0) width = 0;
    if (width > 255) width = 255;
    Text r = s;
    if (r.len < width) memset(r.ch + r.len, ' ', static_cast<size_t>(width - r.len));
    r.len = static_cast<uint8_t>(width);
    return r;
}

// The trailing blanks are shared out, the odd one going to the left. An empty
// or all-blank string comes back as it went in.
Text CentreText(const Text& s) {
    int e = s.len;
    while (e > 0 && s.ch[e - 1] == ' ') --e;
    int trailing = s.len - e;
    int left = (trailing + 1) / 2;
    Text r = Replicate(' ', s.len);
    memcpy(r.ch + left, s.ch, static_cast<size_t>(e));
    return r;
}

// ---- Shared layouts ---------------------------------------------------------

void DrawScreenFrame(const char* title) {
    kit::ClrScr();
    CursorOff();
    PutText("Tollvane", 0, 72, kPlain);
    PutText("\xe1" "1062/Install", 1, 67, kPlain);
    DrawFrame(2, 0, 20, 78);
    PutText(title, 2, 1, kBody);
}

void DrawGauge(const char* title) {
    DrawFrame(12, 10, 4, 59);
    PutText(title, 12, 11, kBody);
    PutText("0%           25%           50%           75%         100%", 14, kGaugeCol, kBody);
    Text bar;  // a mark at each quarter, dots between
    bar.len = kGaugeCells;
    for (int i = 0; i < kGaugeCells; ++i) bar.ch[i] = i % 14 ? 0xF9 : 0xFE;
    PutText(bar, kGaugeRow, kGaugeCol, kHighlight);
}

// The product done * 57 is formed in 64 bits, so that a container above
// 37,675,151 bytes cannot overflow it; the count stays within the bar. A total
// of 0 or below paints nothing.
void FillGauge(int32_t done, int32_t total) {
    int64_t k = total > 0 ? static_cast<int64_t>(done) * kGaugeCells / total : 0;
    if (k < 0) k = 0;
    if (k > kGaugeCells) k = kGaugeCells;
    PaintCells(static_cast<uint8_t>(k), kGaugeRow, kGaugeCol, kEditing);
}

}  // namespace tv
