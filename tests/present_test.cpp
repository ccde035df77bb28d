// The presenter: its output fed into an emulated 80 x 25 terminal (libvterm)
// must show the text buffer cell for cell, glyph and colour, for screens drawn
// with the real screen routines, in colour and in monochrome; later frames
// write only what changed.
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
    Vt() {
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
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

}  // namespace
