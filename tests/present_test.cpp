// The presenter: its output fed into an emulated 80 x 25 terminal (libvterm)
// must show the text buffer cell for cell, glyph and colour, for screens drawn
// with the real screen routines, in colour and in monochrome; later frames
// write only what changed. A terminal that is not UTF-8 is sent nothing above
// 7Fh and still shows the frames as lines (an emulator fed the bytes as ASCII).
#include "platform/term/present.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <vterm.h>

#include <string>
#include <vector>

#include "platform/bios/bios.h"
#include "platform/text/cp437.h"
#include "screen/screen.h"
#include "support/fixture.h"

namespace {

// PC colour number -> ANSI colour number, written out rather than computed.
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// An emulated terminal of 80 x 25 that takes the presenter's output.
class Vt {
  public:
    explicit Vt(bool utf8 = true) {
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, utf8 ? 1 : 0);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = &Vt::SetProp;
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
    }
    ~Vt() { vterm_free(vt_); }
    Vt(const Vt&) = delete;
    Vt& operator=(const Vt&) = delete;

    void Feed(const std::string& s) { vterm_input_write(vt_, s.data(), s.size()); }

    VTermScreenCell Cell(int row, int col) const {
        VTermScreenCell c;
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
        return c;
    }
    uint32_t Char(int row, int col) const {
        uint32_t ch = Cell(row, col).chars[0];
        return ch == 0 ? ' ' : ch;  // an erased cell holds no character
    }
    VTermPos Cursor() const {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
        return p;
    }
    bool cursorVisible = true;

  private:
    static int SetProp(VTermProp prop, VTermValue* val, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Vt*>(user)->cursorVisible = val->boolean != 0;
        return 1;
    }
    VTerm* vt_;
    VTermScreen* screen_;
    VTermScreenCallbacks callbacks_ = {};
};

// Palette index of a colour, or -1 when it is the terminal's default.
int Index(const VTermColor& c) {
    if (!VTERM_COLOR_IS_INDEXED(&c)) return -1;
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    return c.indexed.idx;
}

// The presenter with its own shadow and output buffer, feeding one Vt.
class Presenter {
  public:
    explicit Presenter(present::Style style) : style_(style) { present::Forget(term_); }

    // Presents bios::TextBuffer() and the BIOS cursor; returns the bytes written.
    size_t Frame(Vt& vt, bool full = false, size_t cap = sizeof out_) {
        size_t n = present::Present(bios::TextBuffer(), term_, style_, bios::CursorRow(), bios::CursorCol(),
                                    bios::CursorVisible(), full, out_, 0, cap);
        EXPECT_LE(n, cap);
        vt.Feed(std::string(out_, n));
        return n;
    }
    std::string Output(size_t n) const { return std::string(out_, n); }
    present::Terminal& terminal() { return term_; }

  private:
    present::Style style_;
    present::Terminal term_;
    char out_[65536];
};

// Every cell of vt against the text buffer in colour: glyph, foreground and
// background palette index, no bold, underline or reverse.
void ExpectColourScreen(const Vt& vt, bool brightBackground) {
    int bad = 0;
    for (int r = 0; r < 25 && bad < 5; ++r) {
        for (int c = 0; c < 80 && bad < 5; ++c) {
            uint8_t ch = script::CharAt(r, c), attr = script::AttrAt(r, c);
            VTermScreenCell cell = vt.Cell(r, c);
            int fg = kAnsiOf[attr & 7] + ((attr & 8) ? 8 : 0);
            int bg = kAnsiOf[(attr >> 4) & 7] + ((attr & 0x80) && brightBackground ? 8 : 0);
            uint32_t glyph = ch == 0 ? ' ' : cp437::Glyph(ch);
            bool ok = vt.Char(r, c) == glyph && Index(cell.fg) == fg && Index(cell.bg) == bg &&
                      !cell.attrs.bold && !cell.attrs.underline && !cell.attrs.reverse && cell.width == 1;
            if (!ok) {
                ++bad;
                ADD_FAILURE() << "cell " << r << "," << c << " byte " << int(ch) << " attr " << int(attr)
                              << ": shows U+" << std::hex << vt.Char(r, c) << std::dec << " fg "
                              << Index(cell.fg) << " bg " << Index(cell.bg) << ", want U+" << std::hex
                              << glyph << std::dec << " fg " << fg << " bg " << bg;
            }
        }
    }
}

// How a monochrome cell must look.
struct MonoLook {
    bool bold, underline, reverse, blank;
};

MonoLook MonoLookOf(uint8_t attr) {
    switch (attr & 0x77) {
        case 0x00: return {false, false, false, true};
        case 0x70: return {false, false, true, false};
        case 0x01: return {(attr & 8) != 0, true, false, false};
        default: return {(attr & 8) != 0, false, false, false};
    }
}

void ExpectMonoScreen(const Vt& vt) {
    int bad = 0;
    for (int r = 0; r < 25 && bad < 5; ++r) {
        for (int c = 0; c < 80 && bad < 5; ++c) {
            uint8_t ch = script::CharAt(r, c), attr = script::AttrAt(r, c);
            VTermScreenCell cell = vt.Cell(r, c);
            MonoLook want = MonoLookOf(attr);
            uint32_t glyph = ch == 0 || want.blank ? ' ' : cp437::Glyph(ch);
            bool ok = vt.Char(r, c) == glyph && bool(cell.attrs.bold) == want.bold &&
                      bool(cell.attrs.underline) == want.underline && bool(cell.attrs.reverse) == want.reverse &&
                      Index(cell.fg) == -1 && Index(cell.bg) == -1;
            if (!ok) {
                ++bad;
                ADD_FAILURE() << "mono cell " << r << "," << c << " byte " << int(ch) << " attr " << int(attr)
                              << ": shows U+" << std::hex << vt.Char(r, c) << std::dec << " bold "
                              << cell.attrs.bold << " underline " << cell.attrs.underline << " reverse "
                              << cell.attrs.reverse << " fg " << Index(cell.fg);
            }
        }
    }
}

// A dialog screen as the installer draws it.
void DrawDialog() {
    tv::DrawScreenFrame("SOFTWARE INSTALLATION");
    tv::ShowStatus("\x01INSTALLATION: F10\x01-Continue, \x01" "ESC\x01-Cancel");
    tv::DrawGauge("INSTALLATION PROGRESS");
    tv::FillGauge(500, 1000);
    tv::PutText(tv::MakeText("C:\\TOLLVANE         "), 8, 20, tv::kEditing);
    tv::PutText(tv::MakeText("Install directory:"), 8, 2, tv::kHighlight);
}

class PresentTest : public ScreenTest {};

TEST_F(PresentTest, DialogInColourCellForCell) {
    DrawDialog();
    Vt vt;
    vt.Feed("junk left by the shell\r\n$ ");
    Presenter p({false, true});
    p.Frame(vt);
    ExpectColourScreen(vt, true);
    // A few landmarks, so that a wrong oracle cannot hide a wrong screen.
    EXPECT_EQ(vt.Char(2, 0), 0x250Cu);   // ┌
    EXPECT_EQ(vt.Char(1, 67), 0x00DFu);  // ß of the release label
    EXPECT_EQ(Index(vt.Cell(2, 0).fg), 6);           // colour 131: cyan
    EXPECT_EQ(Index(vt.Cell(15, 12).bg), 7);         // filled gauge: on light grey
    EXPECT_EQ(Index(vt.Cell(15, 12 + 28).fg), 11);   // unfilled gauge: yellow
    EXPECT_EQ(Index(vt.Cell(15, 12 + 28).bg), 0);
    EXPECT_EQ(vt.Char(15, 12 + 28), 0x25A0u);         // ■ at cell 28
    EXPECT_EQ(vt.Char(15, 13), 0x2219u);              // ∙
    EXPECT_EQ(Index(vt.Cell(0, 0).fg), 11);          // status highlight: attribute 14
}

TEST_F(PresentTest, DialogInMonochromeAsTheHardwareShowsIt) {
    UseMono();
    DrawDialog();
    Vt vt;
    Presenter p({true, true});
    p.Frame(vt);
    ExpectMonoScreen(vt);
    EXPECT_TRUE(vt.Cell(8, 20).attrs.reverse);  // 212: reverse video
    EXPECT_TRUE(vt.Cell(8, 2).attrs.bold);      // 132: bright
    EXPECT_FALSE(vt.Cell(2, 0).attrs.bold);     // 131: normal
    EXPECT_TRUE(vt.Cell(15, 12).attrs.reverse); // filled gauge
}

// Attribute -> what the terminal shows, one row per attribute.
struct AttrCase {
    uint8_t attr;
    int fg, bg;      // colour: palette indexes (bright background terminal)
    int bgPlain;     // colour: background where the terminal has no bright backgrounds
    bool bold, underline, reverse, blank;  // monochrome
};

const AttrCase kAttrCases[] = {
    {0x07, 7, 0, 0, false, false, false, false},
    {0x03, 6, 0, 0, false, false, false, false},
    {0x0E, 11, 0, 0, true, false, false, false},
    {0x0F, 15, 0, 0, true, false, false, false},
    {0x70, 0, 7, 7, false, false, true, false},
    {0x78, 8, 7, 7, false, false, true, false},
    {0x01, 4, 0, 0, false, true, false, false},
    {0x09, 12, 0, 0, true, true, false, false},
    {0x1F, 15, 4, 4, true, false, false, false},
    {0x4C, 9, 1, 1, true, false, false, false},
    {0x25, 5, 2, 2, false, false, false, false},
    {0x9F, 15, 12, 4, true, false, false, false},
    {0xF0, 0, 15, 7, false, false, true, false},
    {0x00, 0, 0, 0, false, false, false, true},
    {0x08, 8, 0, 0, false, false, false, true},
    {0x80, 0, 8, 0, false, false, false, true},
    {0x88, 8, 8, 0, false, false, false, true},
};

TEST_F(PresentTest, AttributesInColourAndMonochrome) {
    int col = 0;
    for (const AttrCase& a : kAttrCases) {
        tv::PutCell('X', 5, static_cast<uint8_t>(col), 0);
        bios::TextBuffer()[5 * 160 + col * 2 + 1] = a.attr;
        col += 2;
    }
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode == 0 ? "colour, bright backgrounds" : mode == 1 ? "colour, no bright backgrounds" : "mono");
        Vt vt;
        Presenter p({mode == 2, mode == 0});
        p.Frame(vt);
        col = 0;
        for (const AttrCase& a : kAttrCases) {
            SCOPED_TRACE("attribute " + std::to_string(a.attr));
            VTermScreenCell cell = vt.Cell(5, col);
            if (mode < 2) {
                EXPECT_EQ(vt.Char(5, col), uint32_t('X'));
                EXPECT_EQ(Index(cell.fg), a.fg);
                EXPECT_EQ(Index(cell.bg), mode == 0 ? a.bg : a.bgPlain);
                EXPECT_FALSE(cell.attrs.bold || cell.attrs.underline || cell.attrs.reverse);
            } else {
                EXPECT_EQ(vt.Char(5, col), a.blank ? uint32_t(' ') : uint32_t('X'));
                EXPECT_EQ(bool(cell.attrs.bold), a.bold);
                EXPECT_EQ(bool(cell.attrs.underline), a.underline);
                EXPECT_EQ(bool(cell.attrs.reverse), a.reverse);
                EXPECT_EQ(Index(cell.fg), -1);
                EXPECT_EQ(Index(cell.bg), -1);
            }
            col += 2;
        }
    }
}

TEST_F(PresentTest, EveryGlyphOfTheCodePage) {
    // All 256 bytes, byte 0 included, in changing attributes.
    for (int b = 0; b < 256; ++b) {
        bios::TextBuffer()[b * 2] = static_cast<uint8_t>(b);
        bios::TextBuffer()[b * 2 + 1] = static_cast<uint8_t>(0x10 + (b & 0x0F) + ((b & 0x30) << 1));
    }
    Vt vt;
    Presenter p({false, true});
    p.Frame(vt);
    ExpectColourScreen(vt, true);
    EXPECT_EQ(vt.Char(0, 0), uint32_t(' '));    // byte 0 shows as a blank
    EXPECT_EQ(vt.Char(0, 1), 0x263Au);          // ☺
    EXPECT_EQ(vt.Char(3, 15), 0x00A0u);       // byte FF
}

TEST_F(PresentTest, LaterFramesWriteOnlyWhatChanged) {
    DrawDialog();
    Vt vt;
    Presenter p({false, true});
    size_t first = p.Frame(vt);
    ASSERT_GT(first, 2000u);
    // Nothing changed: nothing to write.
    EXPECT_EQ(p.Frame(vt), 0u);
    // A few changes: the gauge grows, a field changes, the status text changes.
    tv::FillGauge(600, 1000);
    tv::PutText(tv::MakeText("D:\\MAIL"), 8, 20, tv::kEditing);
    tv::ShowStatus("\x01" "EXPORT: ESC\x01-Cancel");
    size_t second = p.Frame(vt);
    EXPECT_GT(second, 0u);
    EXPECT_LT(second * 10, first) << "second frame " << second << " bytes, first " << first;
    ExpectColourScreen(vt, true);
}

TEST_F(PresentTest, GaugeRepaintedThousandsOfTimesCostsLittle) {
    DrawDialog();
    Vt vt;
    Presenter p({false, true});
    size_t first = p.Frame(vt);
    size_t total = 0;
    for (int i = 0; i <= 5000; ++i) {
        tv::FillGauge(i, 5000);
        total += p.Frame(vt);
    }
    // 57 cells change once each (at most a cursor move, an SGR and a glyph).
    EXPECT_LT(total, 57u * 30) << "first frame " << first;
    ExpectColourScreen(vt, true);
}

TEST_F(PresentTest, CursorPlacedShownAndHidden) {
    DrawDialog();
    Vt vt;
    Presenter p({false, true});
    struct Step {
        uint8_t row, col;
        bool on;
    };
    const Step steps[] = {{8, 20, true}, {8, 25, true}, {0, 0, true}, {24, 79, false}, {3, 7, true}, {3, 7, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.row) + "," + std::to_string(s.col) + (s.on ? " on" : " off"));
        bios::SetCursorPosition(s.row, s.col);
        if (s.on) tv::CursorOn();
        else tv::CursorOff();
        p.Frame(vt);
        EXPECT_EQ(vt.Cursor().row, s.row);
        EXPECT_EQ(vt.Cursor().col, s.col);
        EXPECT_EQ(vt.cursorVisible, s.on);
    }
    ExpectColourScreen(vt, true);
}

TEST_F(PresentTest, FullRepaintAfterTheTerminalWasWrittenOn) {
    DrawDialog();
    Vt vt;
    Presenter p({false, true});
    p.Frame(vt);
    vt.Feed("\x1b[0m\x1b[H\x1b[2Ja child program wrote here\r\n\x1b[31mred");
    size_t n = p.Frame(vt, true);
    EXPECT_GT(n, 2000u);
    ExpectColourScreen(vt, true);
}

TEST_F(PresentTest, ShortOutputBufferCatchesUpNextTime) {
    DrawDialog();
    Vt vt;
    Presenter p({false, true});
    size_t n = p.Frame(vt, false, 1500);
    EXPECT_LE(n, 1500u);
    EXPECT_FALSE(p.terminal().valid);
    p.Frame(vt);
    ExpectColourScreen(vt, true);
    EXPECT_TRUE(p.terminal().valid);
}

TEST_F(PresentTest, LastCellDoesNotScroll) {
    // Writing the bottom-right cell must not scroll the screen up.
    DrawDialog();
    tv::PutCell('Z', 24, 79, tv::kHighlight);
    tv::PutCell('A', 24, 0, tv::kHighlight);
    Vt vt;
    Presenter p({false, true});
    p.Frame(vt);
    ExpectColourScreen(vt, true);
    tv::PutCell('Y', 24, 78, tv::kHighlight);
    tv::PutCell('B', 0, 0, tv::kHighlight);
    p.Frame(vt);
    ExpectColourScreen(vt, true);
}

TEST(PresentSequences, CursorAndSgrTexts) {
    char buf[32];
    struct Pos {
        uint8_t row, col;
        const char* want;
    };
    for (const Pos& c : {Pos{0, 0, "\x1b[H"}, Pos{4, 0, "\x1b[5H"}, Pos{0, 9, "\x1b[1;10H"}, Pos{24, 79, "\x1b[25;80H"}}) {
        size_t n = present::CursorTo(c.row, c.col, buf);
        EXPECT_EQ(std::string(buf, n), c.want) << int(c.row) << "," << int(c.col);
    }
    struct Sgr {
        uint8_t attr;
        bool mono, bright;
        const char* want;
    };
    for (const Sgr& c : {Sgr{0x03, false, true, "\x1b[0;36;40m"}, Sgr{0x1E, false, true, "\x1b[0;93;44m"},
                         Sgr{0xCF, false, true, "\x1b[0;97;101m"}, Sgr{0xCF, false, false, "\x1b[0;97;41m"},
                         Sgr{0x70, true, true, "\x1b[0;7m"}, Sgr{0x0F, true, true, "\x1b[0;1m"},
                         Sgr{0x01, true, true, "\x1b[0;4m"}, Sgr{0x07, true, true, "\x1b[0m"}}) {
        size_t n = present::AttributeSgr(c.attr, present::Style{c.mono, c.bright}, buf);
        EXPECT_EQ(std::string(buf, n), c.want) << "attribute " << int(c.attr);
    }
}

// ---- A terminal that is not UTF-8 ---------------------------------------------------

namespace ascii {

// The lines a glyph of the box-drawing block joins: up, down, left, right.
enum : int { kUp = 1, kDown = 2, kLeft = 4, kRight = 8 };

// Box-drawing code points of code page 437 and the directions they join,
// single and double alike (a VT100 has single lines only).
struct Joins {
    uint32_t glyph;
    int joins;
};
const Joins kBoxJoins[] = {
    {0x2500, kLeft | kRight}, {0x2502, kUp | kDown}, {0x250C, kDown | kRight}, {0x2510, kDown | kLeft},
    {0x2514, kUp | kRight}, {0x2518, kUp | kLeft}, {0x251C, kUp | kDown | kRight},
    {0x2524, kUp | kDown | kLeft}, {0x252C, kDown | kLeft | kRight}, {0x2534, kUp | kLeft | kRight},
    {0x253C, kUp | kDown | kLeft | kRight}, {0x2550, kLeft | kRight}, {0x2551, kUp | kDown},
    {0x2552, kDown | kRight}, {0x2553, kDown | kRight}, {0x2554, kDown | kRight}, {0x2555, kDown | kLeft},
    {0x2556, kDown | kLeft}, {0x2557, kDown | kLeft}, {0x2558, kUp | kRight}, {0x2559, kUp | kRight},
    {0x255A, kUp | kRight}, {0x255B, kUp | kLeft}, {0x255C, kUp | kLeft}, {0x255D, kUp | kLeft},
    {0x255E, kUp | kDown | kRight}, {0x255F, kUp | kDown | kRight}, {0x2560, kUp | kDown | kRight},
    {0x2561, kUp | kDown | kLeft}, {0x2562, kUp | kDown | kLeft}, {0x2563, kUp | kDown | kLeft},
    {0x2564, kDown | kLeft | kRight}, {0x2565, kDown | kLeft | kRight}, {0x2566, kDown | kLeft | kRight},
    {0x2567, kUp | kLeft | kRight}, {0x2568, kUp | kLeft | kRight}, {0x2569, kUp | kLeft | kRight},
    {0x256A, kUp | kDown | kLeft | kRight}, {0x256B, kUp | kDown | kLeft | kRight},
    {0x256C, kUp | kDown | kLeft | kRight},
};

int JoinsOf(uint32_t glyph) {
    for (const Joins& j : kBoxJoins)
        if (j.glyph == glyph) return j.joins;
    return 0;
}

// The single-line glyph that joins the same directions as glyph (0: none).
uint32_t SingleLine(uint32_t glyph) {
    int joins = JoinsOf(glyph);
    if (joins == 0) return 0;
    for (const Joins& j : kBoxJoins)
        if (j.glyph < 0x2550 && j.joins == joins) return j.glyph;
    return 0;
}

// Accented letters and their base letters.
const char32_t kAccented[] = U"ÇüéâäàåçêëèïîìÄÅÉôöòûùÿÖÜáíóúñÑ";
const char kBase[] = "CueaaaaceeeiiiAAEooouuyOUaioun";

// What a terminal fed the bytes as ASCII must show for the code page 437 byte
// ch: reverse is set for a full block (a blank in reverse video); a result of 0
// means any printable ASCII character will do.
uint32_t Shown(uint8_t ch, bool* reverse) {
    *reverse = false;
    uint32_t g = cp437::Glyph(ch);
    if (ch >= 0x20 && ch < 0x7F) return ch;
    if (ch == 0) return ' ';
    if (uint32_t line = SingleLine(g)) return line;
    for (size_t i = 0; kAccented[i]; ++i)
        if (kAccented[i] == g) return static_cast<uint8_t>(kBase[i]);
    switch (g) {
        case 0x2591: case 0x2592: case 0x2593: return 0x2592;  // shades: the VT100's checkerboard
        case 0x2588: *reverse = true; return ' ';              // full block
        case 0x2580: return 0x23BA;                            // upper half: the top scan line
        case 0x2584: return 0x23BD;                            // lower half: the bottom scan line
        case 0x258C: case 0x2590: return 0x2502;               // left and right halves
        case 0x2666: case 0x25A0: return 0x25C6;               // diamond, and the square as one
        case 0x00B0: case 0x00B1: case 0x03C0: case 0x00A3: return g;
        case 0x2219: case 0x00B7: return 0x00B7;               // the dots
        case 0x2264: return 0x2A7D;                            // ≤ and ≥ as this emulator draws them
        case 0x2265: return 0x2A7E;
        case 0x00A0: return ' ';
        default: return 0;
    }
}

void ExpectScreen(const Vt& vt, bool mono) {
    int bad = 0;
    for (int r = 0; r < 25 && bad < 5; ++r) {
        for (int c = 0; c < 80 && bad < 5; ++c) {
            uint8_t ch = script::CharAt(r, c), attr = script::AttrAt(r, c);
            bool reverse;
            uint32_t want = Shown(ch, &reverse);
            VTermScreenCell cell = vt.Cell(r, c);
            uint32_t got = vt.Char(r, c);
            bool glyphOk = want ? got == want : got >= 0x21 && got < 0x7F;
            bool looksOk;
            if (mono) {
                bool blank = MonoLookOf(attr).blank;
                if (blank) glyphOk = got == ' ', reverse = false;
                looksOk = bool(cell.attrs.reverse) == (MonoLookOf(attr).reverse != reverse) &&
                          bool(cell.attrs.bold) == MonoLookOf(attr).bold;
            } else {
                looksOk = Index(cell.fg) == kAnsiOf[attr & 7] + ((attr & 8) ? 8 : 0) &&
                          Index(cell.bg) == kAnsiOf[(attr >> 4) & 7] + ((attr & 0x80) ? 8 : 0) &&
                          bool(cell.attrs.reverse) == reverse;
            }
            if (!glyphOk || !looksOk) {
                ++bad;
                ADD_FAILURE() << "cell " << r << "," << c << " byte " << int(ch) << " attr " << int(attr)
                              << ": shows U+" << std::hex << got << " reverse " << cell.attrs.reverse
                              << ", want " << (want ? "U+" : "printable ASCII ") << want << std::dec
                              << (reverse ? " reversed" : "");
            }
        }
    }
}

// No byte above 7Fh in what the presenter wrote.
void ExpectSevenBit(const std::string& out) {
    for (size_t i = 0; i < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) >= 0x80) {
            ADD_FAILURE() << "byte " << std::hex << int(static_cast<unsigned char>(out[i])) << " at " << std::dec
                          << i;
            return;
        }
    }
}

}  // namespace ascii

TEST(PresentLocale, CharacterSetFromTheFirstLocaleVariableSet) {
    struct Case {
        const char *lcAll, *lcCtype, *lang;
        bool utf8;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "C.UTF-8", true},
        {nullptr, nullptr, "en_US.utf8", true},
        {nullptr, nullptr, "de_DE.Utf-8@euro", true},
        {nullptr, nullptr, "UTF-8", true},
        {nullptr, nullptr, "en_US.ISO-8859-1", false},
        {nullptr, nullptr, "de_DE@euro", false},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, nullptr, "en_US.UTF-16", false},
        {nullptr, nullptr, "en_US.UTF-80", false},
        {nullptr, nullptr, "en_US.UTF", false},
        {nullptr, nullptr, "en_US.UTF_8", false},
        {nullptr, nullptr, "ja_JP.eucJP", false},
        {nullptr, "C.UTF-8", nullptr, true},
        {nullptr, "en_GB.ISO-8859-15", "en_GB.UTF-8", false},
        {"C", "C.UTF-8", "C.UTF-8", false},
        {"C.UTF-8", "C", "C", true},
        {"", "C.UTF-8", "C", true},
        {"", "", "en_US.UTF-8", true},
        {"", "", "", false},
        {"", "C", "en_US.UTF-8", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(present::Utf8Locale(c.lcAll, c.lcCtype, c.lang), c.utf8)
            << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)") << " LC_CTYPE=" << (c.lcCtype ? c.lcCtype : "(unset)")
            << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
}

TEST_F(PresentTest, NotUtf8DialogSevenBitWithLinesAndColours) {
    DrawDialog();
    Vt vt(false);
    Presenter p({false, true, true});
    size_t n = p.Frame(vt);
    ascii::ExpectSevenBit(p.Output(n));
    ascii::ExpectScreen(vt, false);
    // Landmarks written out, so that a wrong oracle cannot hide a wrong screen.
    EXPECT_EQ(vt.Char(2, 0), 0x250Cu);   // ┌
    EXPECT_EQ(vt.Char(2, 79), 0x2510u);  // ┐
    EXPECT_EQ(vt.Char(3, 0), 0x2502u);   // │
    EXPECT_EQ(vt.Char(23, 1), 0x2500u);  // ─
    EXPECT_EQ(vt.Char(15, 12 + 28), 0x25C6u);  // the gauge's ■ as ◆
    EXPECT_EQ(vt.Char(15, 13), 0x00B7u);       // ∙ as ·
    std::string status;
    for (int c = 0; c < 38; ++c) status += static_cast<char>(vt.Char(0, c));
    EXPECT_EQ(status, "INSTALLATION: F10-Continue, ESC-Cancel");
    std::string release;
    for (int c = 67; c < 80; ++c) release += static_cast<char>(vt.Char(1, c));
    EXPECT_EQ(release, "B1062/Install");
    // The frame leaves G0 as ASCII: text written after it is text.
    vt.Feed("\x1b[25;1Hlqkx");
    EXPECT_EQ(vt.Char(24, 0), uint32_t('l'));
    EXPECT_EQ(vt.Char(24, 3), uint32_t('x'));
}

TEST_F(PresentTest, NotUtf8EveryGlyphOfTheCodePage) {
    for (int mono = 0; mono < 2; ++mono) {
        SCOPED_TRACE(mono ? "mono" : "colour");
        if (mono) UseMono();
        for (int b = 0; b < 256; ++b) {
            bios::TextBuffer()[b * 2] = static_cast<uint8_t>(b);
            bios::TextBuffer()[b * 2 + 1] = static_cast<uint8_t>(0x10 + (b & 0x0F) + ((b & 0x30) << 1));
        }
        // Full blocks in the looks that a monochrome screen tells apart.
        const uint8_t looks[] = {0x07, 0x70, 0x0F, 0x01, 0x00, 0x9F};
        for (size_t i = 0; i < sizeof looks; ++i) {
            bios::TextBuffer()[(400 + i) * 2] = 0xDB;
            bios::TextBuffer()[(400 + i) * 2 + 1] = looks[i];
        }
        Vt vt(false);
        Presenter p({mono == 1, true, true});
        size_t n = p.Frame(vt);
        ascii::ExpectSevenBit(p.Output(n));
        ascii::ExpectScreen(vt, mono == 1);
    }
}

TEST_F(PresentTest, NotUtf8LineDrawingSetSwitchedPerRunOfLines) {
    // A row of lines is one switch to the line-drawing set and one back.
    tv::PutText(tv::MakeText("\xda\xc4\xc4\xc4\xc4\xc4\xc4\xbf ok \xdb"), 3, 10, tv::kBody);
    Vt vt(false);
    Presenter p({false, true, true});
    std::string out = p.Output(p.Frame(vt));
    size_t in = out.find("\x1b(0");
    ASSERT_NE(in, std::string::npos) << out;
    EXPECT_NE(out.find("lqqqqqqk\x1b(B ok ", in), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b(0", in + 1), std::string::npos) << "a second switch: " << out;
    EXPECT_TRUE(vt.Cell(3, 22).attrs.reverse);  // the full block
    EXPECT_EQ(vt.Char(3, 22), uint32_t(' '));
    EXPECT_FALSE(vt.Cell(3, 21).attrs.reverse);
    // A later frame that changes one line cell switches again and back.
    tv::PutCell(0xC5, 3, 13, tv::kBody);
    out = p.Output(p.Frame(vt));
    in = out.find("\x1b(0");
    ASSERT_NE(in, std::string::npos) << out;
    EXPECT_EQ(out.find("n\x1b(B", in), out.size() - 4 - 9) << out;  // then only the cursor home and shown
    EXPECT_EQ(vt.Char(3, 13), 0x253Cu);
    ascii::ExpectScreen(vt, false);
}

TEST_F(PresentTest, NotUtf8ShortOutputBufferEndsInAscii) {
    DrawDialog();
    // Cut at many points: whatever was cut off, G0 is ASCII afterwards, and the
    // next frame catches up.
    for (size_t cap = 120; cap < 4000; cap += 97) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        Vt vt(false);
        Presenter p({false, true, true});
        size_t n = p.Frame(vt, false, cap);
        std::string out = p.Output(n);
        size_t in = out.rfind("\x1b(0"), back = out.rfind("\x1b(B");
        EXPECT_TRUE(in == std::string::npos || (back != std::string::npos && back > in)) << "left in graphics";
        p.Frame(vt);
        ascii::ExpectScreen(vt, false);
    }
}

TEST_F(PresentTest, NotUtf8FullRepaintPutsAsciiBackFirst) {
    // A child program may leave the line-drawing set in G0.
    DrawDialog();
    Vt vt(false);
    Presenter p({false, true, true});
    p.Frame(vt);
    vt.Feed("\x1b(0");
    std::string out = p.Output(p.Frame(vt, true));
    EXPECT_EQ(out.rfind("\x1b(B", 0), 0u) << "starts with " << out.substr(0, 12);
    ascii::ExpectScreen(vt, false);
}

TEST(PresentPlain, GlyphsAsPlainText) {
    char buf[8];
    for (int b = 0; b < 256; ++b) {
        uint8_t ch = static_cast<uint8_t>(b);
        size_t n = present::PlainGlyph(ch, false, buf);
        char want[8];
        size_t wn = cp437::EncodeUtf8(cp437::Glyph(ch), want);
        EXPECT_EQ(std::string(buf, n), std::string(want, wn)) << "UTF-8, byte " << b;
        n = present::PlainGlyph(ch, true, buf);
        ASSERT_EQ(n, 1u) << "byte " << b;
        EXPECT_TRUE(buf[0] >= 0x20 && buf[0] < 0x7F) << "byte " << b << " gives " << int(buf[0]);
        if (b >= 0x20 && b < 0x7F) EXPECT_EQ(buf[0], static_cast<char>(b));
        bool reverse;
        uint32_t shown = ascii::Shown(ch, &reverse);
        if (ascii::JoinsOf(cp437::Glyph(ch)) != 0) {
            int j = ascii::JoinsOf(cp437::Glyph(ch));
            char line = j == (ascii::kLeft | ascii::kRight) ? '-' : j == (ascii::kUp | ascii::kDown) ? '|' : '+';
            EXPECT_EQ(buf[0], line) << "byte " << b;
        } else if (shown >= 'A' && shown <= 'z') {
            EXPECT_EQ(buf[0], static_cast<char>(shown)) << "byte " << b;  // accented letters
        }
    }
    present::PlainGlyph(0xDB, true, buf);
    EXPECT_EQ(buf[0], '#');
    present::PlainGlyph(0xFE, true, buf);
    EXPECT_EQ(buf[0], '*');
}

}  // namespace
