// The screen kit: console output in windows, the plain lines before the full
// screen, clearing, deleting lines, the direct writes, framed windows, colours,
// the cursor and keystroke stuffing.
#include <stdint.h>

#include <string>

#include "platform/bios/bios.h"
#include "platform/bios/kit.h"
#include "screen/screen.h"
#include "support/fixture.h"

namespace {

using tv::MakeText;

// Fills the screen with 'x' in attribute 0x1F, so that untouched cells show.
void Scribble() {
    // The text buffer holds two bytes per cell, the character and then its attribute, so the index
    // steps by 2 to stay on character bytes.
    for (int i = 0; i < bios::kTextBufferSize; i += 2) {
        bios::TextBuffer()[i] = 'x';
        bios::TextBuffer()[i + 1] = 0x1F;
    }
}

// The full screen, cleared, with the cursor at the top-left.
class Kit : public ScreenTest {
  protected:
    // ClrScr also switches from plain output to the full screen, so tests that need the state
    // before that derive from ScreenTest directly and not from Kit.
    void SetUp() override {
        ScreenTest::SetUp();
        kit::ClrScr();
    }
};

// ---- Console output ----------------------------------------------------------

TEST_F(Kit, ConsoleOutputActsOnControlCharacters) {
    // x and y count from 1, as WhereX and WhereY do, while the bios cursor counts from 0. The
    // checks below therefore compare it with x - 1 and y - 1.
    struct Case {
        const char* text;
        const char* row0;  // first 8 cells of row 0
        const char* row1;  // first 8 cells of row 1
        int x, y;          // cursor afterwards, window-relative
    } cases[] = {
        {"abc", "abc     ", "        ", 4, 1},
        {"abc\b\bX", "aXc     ", "        ", 3, 1},
        {"\b\bab", "ab      ", "        ", 3, 1},        // backspace stops at the left edge
        {"abc\rX", "Xbc     ", "        ", 2, 1},
        {"ab\ncd", "ab      ", "  cd    ", 5, 2},       // line feed keeps the column
        {"ab\r\ncd", "ab      ", "cd      ", 3, 2},
        {"a\ab", "ab      ", "        ", 3, 1},         // the bell takes no cell
        {"\x01\xdb", "\x01\xdb      ", "        ", 3, 1},  // other bytes are characters
    };
    for (const Case& c : cases) {
        // The rows share one test, so the fixture is set up again for each. Without this, text and
        // cursor position from one row would carry over into the next.
        SetUp();
        kit::SetTextAttr(0x1E);
        kit::Write(c.text);
        EXPECT_EQ(RowText(0, 0, 8), c.row0) << c.text;
        EXPECT_EQ(RowText(1, 0, 8), c.row1) << c.text;
        EXPECT_EQ(kit::WhereX(), c.x) << c.text;
        EXPECT_EQ(kit::WhereY(), c.y) << c.text;
        EXPECT_EQ(bios::CursorCol(), c.x - 1) << c.text;
        EXPECT_EQ(bios::CursorRow(), c.y - 1) << c.text;
        EXPECT_EQ(Attr(0, 0), 0x1E) << c.text;
    }
}

TEST_F(Kit, BellBeepsWithoutACell) {
    // Two bells in the string and one through WriteChar make three beeps. Only 'a' and 'b' take
    // cells, which leaves the cursor in column 3.
    kit::Write("a\a\ab");
    kit::WriteChar(7);
    EXPECT_EQ(script::Beeps(), 3);
    EXPECT_EQ(RowText(0, 0, 3), "ab ");
    EXPECT_EQ(kit::WhereX(), 3);
}

TEST_F(Kit, OutputWrapsAtTheRightEdgeOfTheScreen) {
    // A and B fill columns 79 and 80, then C and D go to the start of row 2, so the cursor ends at
    // column 3 of that row.
    kit::GotoXY(79, 1);
    kit::Write("ABCD");
    EXPECT_EQ(RowText(0, 78, 2), "AB");
    EXPECT_EQ(RowText(1, 0, 3), "CD ");
    EXPECT_EQ(kit::WhereX(), 3);
    EXPECT_EQ(kit::WhereY(), 2);
}

TEST_F(Kit, OutputScrollsTheScreenAtTheBottom) {
    // Each row gets its own label, R0 to R24, so a scroll shows as labels moving up one row.
    for (int r = 0; r < 25; ++r) tv::PutText(("R" + std::to_string(r)).c_str(), static_cast<uint8_t>(r), 0, 7);
    kit::SetTextAttr(0x4F);
    kit::GotoXY(1, 25);
    // The line feed on row 25 has no row below it, so the screen scrolls once: R0 is lost, R1
    // moves to the top, "last" moves to index 23 and "new" lands on the fresh row 24. That row is
    // blanked in the current attribute over its full width, hence 0x4F at column 79.
    kit::Write("last\r\nnew");
    EXPECT_EQ(RowText(0, 0, 3), "R1 ");
    EXPECT_EQ(RowText(23, 0, 4), "last");
    EXPECT_EQ(RowText(24, 0, 4), "new ");
    EXPECT_EQ(Attr(24, 79), 0x4F);
    EXPECT_EQ(kit::WhereY(), 25);
}

TEST_F(Kit, OutputWrapsAndScrollsWithinAWindow) {
    Scribble();
    kit::Window(11, 6, 20, 8);  // 10 columns, 3 rows: screen rows 5-7, columns 10-19
    kit::SetTextAttr(0x1E);
    kit::ClrScr();
    kit::Write("one\r\ntwo\r\n0123456789abc");
    // "0123456789" filled the bottom row and wrapped: the window scrolled once.
    EXPECT_EQ(RowText(5, 9, 12), "xtwo       x");
    // Each RowText here starts one column left of the window and ends one column right of it. The
    // 'x' at both ends shows that the scroll moved nothing outside the window.
    EXPECT_EQ(RowText(6, 9, 12), "x0123456789x");
    EXPECT_EQ(RowText(7, 9, 12), "xabc       x");
    EXPECT_EQ(RowText(4, 9, 12), "xxxxxxxxxxxx");
    EXPECT_EQ(RowText(8, 9, 12), "xxxxxxxxxxxx");
    EXPECT_EQ(Attr(7, 19), 0x1E);
    EXPECT_EQ(Attr(7, 20), 0x1F);
    EXPECT_EQ(kit::WhereX(), 4);
    EXPECT_EQ(kit::WhereY(), 3);
    // Window position (4, 3) in a window whose corner is (11, 6) is screen column 14, row 8
    // counted from 1, which is column 13, row 7 counted from 0.
    EXPECT_EQ(bios::CursorRow(), 7);
    EXPECT_EQ(bios::CursorCol(), 13);
}

TEST_F(Kit, WriteLnIsCarriageReturnAndLineFeed) {
    kit::Write("abc");
    kit::WriteLn();
    // Write is called here with the result of MakeText, elsewhere with a C string; both must go on
    // from the same cursor.
    kit::Write(MakeText("de"));
    EXPECT_EQ(RowText(1, 0, 3), "de ");
    EXPECT_EQ(kit::WhereX(), 3);
    EXPECT_EQ(kit::WhereY(), 2);
}

TEST_F(ScreenTest, ConsoleOutputIsPlainBeforeTheFullScreen) {
    // The test depends on starting in plain mode, since ClrScr would already have ended it.
    ASSERT_FALSE(script::FullScreen());
    kit::Write("No parameters are applicable");
    kit::WriteLn();
    kit::Write("beep\a!");
    EXPECT_EQ(script::PlainOutput(), "No parameters are applicable\r\nbeep!");
    // The bell is counted as a beep but leaves no byte in the plain output, and neither the screen
    // cells nor the cursor change in this mode.
    EXPECT_EQ(script::Beeps(), 1);
    EXPECT_EQ(script::ScreenRow(0), std::string(80, ' '));
    EXPECT_EQ(bios::CursorCol(), 0);

    std::string longLine(300, 'L');  // longer than one text: written whole
    kit::Write(longLine.c_str());
    EXPECT_EQ(script::PlainOutput(), "No parameters are applicable\r\nbeep!" + longLine);

    // From here on, output goes to the screen, and the plain output must stay exactly as it was.
    kit::ClrScr();
    EXPECT_TRUE(script::FullScreen());
    kit::Write("on screen");
    EXPECT_EQ(script::PlainOutput(), "No parameters are applicable\r\nbeep!" + longLine);
    EXPECT_EQ(RowText(0, 0, 9), "on screen");
}

// ---- Clearing and deleting ---------------------------------------------------

TEST_F(Kit, ClrScrBlanksOnlyTheWindow) {
    Scribble();
    kit::Window(3, 2, 10, 4);
    kit::SetTextAttr(0x4F);
    kit::ClrScr();
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            // Window takes left, top, right and bottom, counted from 1 and inclusive. Window(3, 2,
            // 10, 4) is therefore rows 1 to 3 and columns 2 to 9 counted from 0.
            bool inside = r >= 1 && r <= 3 && c >= 2 && c <= 9;
            // ASSERT ends the test at the first wrong cell, which avoids up to 2000 cells' worth
            // of failures.
            ASSERT_EQ(script::CharAt(r, c), inside ? ' ' : 'x') << r << "," << c;
            ASSERT_EQ(Attr(r, c), inside ? 0x4F : 0x1F) << r << "," << c;
        }
    EXPECT_EQ(kit::WhereX(), 1);
    EXPECT_EQ(kit::WhereY(), 1);
    EXPECT_EQ(bios::CursorRow(), 1);
    EXPECT_EQ(bios::CursorCol(), 2);
}

TEST_F(Kit, DelLineInTheWholeScreen) {
    for (int r = 0; r < 25; ++r) {
        // Adding 100 and cutting the first digit pads the number to two digits: row 7 gives "107",
        // then "R07". Labels of equal length let the copy at column 77 end exactly at column 79.
        std::string label = "R" + std::to_string(100 + r).substr(1);
        tv::PutText(label.c_str(), static_cast<uint8_t>(r), 0, 7);
        tv::PutText(label.c_str(), static_cast<uint8_t>(r), 77, 7);
    }
    kit::SetTextAttr(0x17);
    kit::GotoXY(10, 5);
    kit::DelLine();
    for (int r = 0; r < 24; ++r) {
        // The cursor is on row 5, index 4. Rows 0 to 3 keep their labels, and from index 4 on each
        // row shows the label of the one below, so index 4 shows R05.
        std::string want = "R" + std::to_string(100 + (r < 4 ? r : r + 1)).substr(1);
        EXPECT_EQ(RowText(r, 0, 3), want) << "row " << r;
        EXPECT_EQ(RowText(r, 77, 3), want) << "row " << r;
    }
    EXPECT_EQ(script::ScreenRow(24), std::string(80, ' '));
    EXPECT_EQ(Attr(24, 0), 0x17);
    EXPECT_EQ(Attr(24, 79), 0x17);
    // A row that moves up keeps its own attribute; only the row freed at the bottom takes the
    // current one.
    EXPECT_EQ(Attr(23, 0), 7);
    EXPECT_EQ(kit::WhereX(), 10);
    EXPECT_EQ(kit::WhereY(), 5);
}

TEST_F(Kit, DelLineOnTheBottomRowOnlyBlanksIt) {
    tv::PutText("above", 23, 0, 7);
    tv::PutText("bottom", 24, 0, 7);
    kit::GotoXY(1, 25);
    kit::DelLine();
    EXPECT_EQ(RowText(23, 0, 5), "above");
    EXPECT_EQ(script::ScreenRow(24), std::string(80, ' '));
}

// ---- Direct writes -----------------------------------------------------------

TEST_F(Kit, FlexWriteTogglesBetweenTheTwoAttributes) {
    // The cursor is parked away from the text to show that FlexWrite leaves it alone.
    kit::GotoXY(40, 20);
    // Byte 1 takes no cell and switches between the two attributes. 'a' is in 0x03, "bc" in 0x0E,
    // 'd' in 0x03 and 'e' in 0x0E; the doubled byte switches twice, so 'f' stays in 0x0E. The
    // literal is split because a hex escape would otherwise swallow letters such as 'b'.
    kit::FlexWrite(MakeText("a\x01" "bc\x01" "d\x01" "e\x01\x01" "f"), 3, 5, 0x03, 0x0E);
    EXPECT_EQ(RowText(2, 4, 7), "abcdef ");
    const uint8_t want[] = {0x03, 0x0E, 0x0E, 0x03, 0x0E, 0x0E, 0x07};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Attr(2, 4 + i), want[i]) << "cell " << i;
    EXPECT_EQ(kit::WhereX(), 40);
    EXPECT_EQ(kit::WhereY(), 20);
}

TEST_F(Kit, FastWriteWritesControlBytesAndRunsOn) {
    // FastWrite takes the row before the column, the reverse of GotoXY. Unlike Write, it stores
    // bytes 1 and 7 as characters without a beep, and the text runs on from column 80 into the
    // next row.
    kit::FastWrite(MakeText("\x01\x07" "ab"), 1, 79, 0x70);
    EXPECT_EQ(RowText(0, 78, 2), "\x01\x07");
    EXPECT_EQ(RowText(1, 0, 2), "ab");
    EXPECT_EQ(Attr(1, 1), 0x70);
    EXPECT_EQ(script::Beeps(), 0);
    EXPECT_EQ(bios::CursorCol(), 0);
    kit::FastWrite(MakeText("zz"), 25, 80, 0x70);  // the second cell would be past the buffer
    EXPECT_EQ(script::CharAt(24, 79), 'z');
}

TEST_F(Kit, FrameWindowDrawsOnlyTheEdges) {
    Scribble();
    // The corners (5, 3) and (20, 10) give a frame 16 cells wide, so 14 cells lie between its
    // corners. The rows are read with one extra cell on each side to catch drawing outside the
    // frame.
    kit::FrameWindow(5, 3, 20, 10, 0x1E, 0x4F, MakeText(""));
    EXPECT_EQ(RowText(2, 3, 18), "x\xd5" + std::string(14, '\xcd') + "\xb8x");
    for (int r = 3; r <= 8; ++r)
        EXPECT_EQ(RowText(r, 3, 18), "x\xb3" + std::string(14, 'x') + "\xb3x") << "row " << r;
    EXPECT_EQ(RowText(9, 3, 18), "x\xd4" + std::string(14, '\xcd') + "\xbex");
    EXPECT_EQ(Attr(2, 4), 0x1E);
    EXPECT_EQ(Attr(9, 19), 0x1E);
    EXPECT_EQ(Attr(5, 19), 0x1E);
    EXPECT_EQ(Attr(5, 10), 0x1F);
    EXPECT_EQ(RowText(10, 3, 18), std::string(18, 'x'));
}

TEST_F(Kit, FrameWindowHeaderIsCentredOnTheTopEdge) {
    // The top edge has 8 cells between its corners; the header takes 2, leaving 3 on each side, so
    // "AB" starts at index 4 in the header attribute.
    kit::FrameWindow(1, 1, 10, 3, 0x07, 0x4F, MakeText("AB"));
    EXPECT_EQ(RowText(0, 0, 10), "\xd5\xcd\xcd\xcd" "AB\xcd\xcd\xcd\xb8");
    EXPECT_EQ(Attr(0, 4), 0x4F);
    EXPECT_EQ(Attr(0, 3), 0x07);
}

// ---- Windows and the cursor --------------------------------------------------

TEST_F(Kit, CursorPositionsAreWindowRelative) {
    // Setting a window also moves the cursor to its top-left corner, here row 4, column 9 counted
    // from 0.
    kit::Window(10, 5, 30, 15);
    EXPECT_EQ(bios::CursorRow(), 4);
    EXPECT_EQ(bios::CursorCol(), 9);
    kit::GotoXY(3, 2);
    EXPECT_EQ(bios::CursorRow(), 5);
    EXPECT_EQ(bios::CursorCol(), 11);
    EXPECT_EQ(kit::WhereX(), 3);
    EXPECT_EQ(kit::WhereY(), 2);
    // The window is 21 columns wide and 11 rows high, so column 22 and row 12 are each the first
    // position outside it.
    kit::GotoXY(22, 2);  // past the window's right edge: ignored
    kit::GotoXY(3, 12);  // past its bottom: ignored
    kit::GotoXY(0, 1);
    EXPECT_EQ(kit::WhereX(), 3);
    EXPECT_EQ(kit::WhereY(), 2);
    // GotoXYAbs ignores the window and is bounded by the screen alone; the call with column 81
    // below leaves the cursor where it was.
    kit::GotoXYAbs(80, 25);
    EXPECT_EQ(bios::CursorRow(), 24);
    EXPECT_EQ(bios::CursorCol(), 79);
    kit::GotoXYAbs(81, 1);
    EXPECT_EQ(bios::CursorCol(), 79);
    kit::Window(1, 1, 80, 25);
    kit::GotoXY(80, 25);
    EXPECT_EQ(bios::CursorRow(), 24);
    EXPECT_EQ(bios::CursorCol(), 79);
}

TEST_F(Kit, ImpossibleWindowsAreIgnored) {
    kit::Window(10, 5, 30, 15);
    // The three refused windows have a left edge beyond the right one, a right edge past column
    // 80, and a top row of 0.
    kit::Window(20, 5, 10, 15);
    kit::Window(1, 1, 81, 25);
    kit::Window(1, 0, 80, 25);
    // ClrScr puts the cursor at the corner of the window in force, so its position shows that the
    // first window survived.
    kit::ClrScr();
    EXPECT_EQ(bios::CursorRow(), 4);
    EXPECT_EQ(bios::CursorCol(), 9);
}

// ---- Colours and the display -------------------------------------------------

TEST_F(Kit, TextColorKeepsTheBackground) {
    // The high four bits hold the background, which must stay 4 while TextColor replaces the low
    // four.
    kit::SetTextAttr(0x47);
    kit::TextColor(14);
    EXPECT_EQ(kit::TextAttr(), 0x4E);
    kit::TextColor(0x1F);  // only the low four bits count
    EXPECT_EQ(kit::TextAttr(), 0x4F);
    kit::SetBorder(0x10);
    EXPECT_EQ(kit::TextAttr(), 0x4F);
}

TEST_F(Kit, MapColorIsUnchangedOnColour) {
    EXPECT_EQ(kit::CurrentDisplay(), kit::kVga);
    for (int a = 0; a < 256; ++a)
        ASSERT_EQ(kit::MapColor(static_cast<uint8_t>(a)), a) << "attribute " << a;
}

TEST_F(Kit, MapColorGivesMonochromeAttributes) {
    UseMono();
    EXPECT_EQ(kit::CurrentDisplay(), kit::kMonoHerc);
    struct Case {
        uint8_t in, out;
    } cases[] = {
        {0x70, 0x70}, {0x0F, 0x0F}, {0x0E, 0x0F}, {0x07, 0x07}, {0x03, 0x07},
        {0x1E, 0x70}, {0x4F, 0x70}, {0x00, 0x00}, {0x87, 0x87}, {0xF0, 0xF0},
    };
    for (const Case& c : cases) EXPECT_EQ(kit::MapColor(c.in), c.out) << "attribute " << int(c.in);
    for (int a = 0; a < 256; ++a) {
        // The top bit is masked off because it can pass through, as 0x87 and 0xF0 show above. What
        // remains must be one of four monochrome attributes for every input.
        uint8_t m = kit::MapColor(static_cast<uint8_t>(a)) & 0x7F;
        ASSERT_TRUE(m == 0x00 || m == 0x07 || m == 0x0F || m == 0x70) << "attribute " << a;
    }
}

// ---- Keystroke stuffing ------------------------------------------------------

TEST_F(Kit, StuffStringTakesAtMostSixteenKeys) {
    struct Case {
        const char* text;
        const char* typed;
    } cases[] = {
        {"TL\r", "TL\r"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},
        {"0123456789ABCDEF", "0123456789ABCDEF"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SetUp();
        kit::StuffString(MakeText(c.text));
        std::string typed;
        // The loop drains the buffer, and KeyPressed has to agree that a key is waiting as long as
        // it is not empty. The 20-letter row loses Q to T, while the row of exactly 16 keys comes
        // back whole.
        while (!bios::KeyBufferEmpty()) {
            EXPECT_TRUE(kit::KeyPressed()) << c.text;
            typed.push_back(static_cast<char>(tv::ReadKeyCode()));
        }
        EXPECT_EQ(typed, c.typed) << c.text;
    }
}

}  // namespace
