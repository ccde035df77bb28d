// The screen primitives: cells and colours, boxes, the status line, the cursor
// shapes, key codes, the string routines and the two shared layouts.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/bios/bios.h"
#include "platform/bios/kit.h"
#include "screen/screen.h"
#include "support/fixture.h"

namespace {

using tv::MakeText;

using tvtest::S;

// A copy of the whole text buffer, to prove that a call changed nothing else.
std::vector<uint8_t> Snapshot() {
    // The vector owns its bytes, so later writes to the screen leave a snapshot as it was and the
    // two can be compared.
    return std::vector<uint8_t>(bios::TextBuffer(), bios::TextBuffer() + bios::kTextBufferSize);
}

// Fills the screen with 'x' in attribute 0x1F, so that untouched cells show.
void Scribble() {
    // Each cell takes two bytes, the character at the even offset and its attribute at the odd
    // one. The loop writes straight to the buffer, so the background does not depend on the
    // drawing calls under test.
    for (int i = 0; i < bios::kTextBufferSize; i += 2) {
        bios::TextBuffer()[i] = 'x';
        bios::TextBuffer()[i + 1] = 0x1F;
    }
}

// Offsets of the cells that differ between two snapshots, as "row,col" strings.
std::vector<std::string> Changed(const std::vector<uint8_t>& before) {
    std::vector<std::string> out;
    // A row is 80 cells of two bytes, hence 160: offset 3998 gives row 24 and, from 158 / 2,
    // column 79. The scan runs row by row and left to right, so expected lists must be in that
    // order. A cell rewritten with the same character and attribute does not show up.
    for (int i = 0; i < bios::kTextBufferSize; i += 2)
        if (before[i] != bios::TextBuffer()[i] || before[i + 1] != bios::TextBuffer()[i + 1])
            out.push_back(std::to_string(i / 160) + "," + std::to_string(i % 160 / 2));
    return out;
}

using Screen = ScreenTest;

// ---- Cells and colours -------------------------------------------------------

TEST_F(Screen, PutTextRunsOnIntoTheNextRow) {
    // Columns 78 and 79 take "AB", and the other two characters carry on at column 0 of the row
    // below.
    tv::PutText("ABCD", 0, 78, tv::kBody);
    EXPECT_EQ(RowText(0, 78, 2), "AB");
    EXPECT_EQ(RowText(1, 0, 2), "CD");
    for (int c : {78, 79}) EXPECT_EQ(Attr(0, c), 3) << c;
    for (int c : {0, 1}) EXPECT_EQ(Attr(1, c), 3) << c;
    EXPECT_EQ(RowText(1, 2, 78), std::string(78, ' '));
}

TEST_F(Screen, WritesStopAtTheEndOfTheBuffer) {
    // The last row is 24. From column 78 only "AB" has room, while row 200 and row 25 lie wholly
    // past the buffer. PaintCells takes its count first: ten cells from column 75 are cut to the
    // five up to column 79.
    auto before = Snapshot();
    tv::PutText("ABCD", 24, 78, tv::kBody);
    tv::PutText("ABCD", 200, 0, tv::kBody);
    tv::PutCell('Z', 25, 0, tv::kBody);
    tv::PaintCells(10, 24, 75, tv::kEditing);
    // A read outside the screen, below it or above it, gives 0.
    EXPECT_EQ(tv::GetCell(25, 0), 0);
    EXPECT_EQ(tv::GetCell(-1, 0), 0);
    EXPECT_EQ(Changed(before),
              (std::vector<std::string>{"24,75", "24,76", "24,77", "24,78", "24,79"}));
    EXPECT_EQ(RowText(24, 78, 2), "AB");
    // The paint ran after the text, so its 112 replaces the 3 that PutText left in this cell.
    EXPECT_EQ(Attr(24, 79), 112);
}

TEST_F(Screen, EmptyWritesChangeNothing) {
    // With the background at 'x' and 0x1F, even a stray blank or a changed colour would count as a
    // difference.
    Scribble();
    auto before = Snapshot();
    tv::PutText("", 5, 5, tv::kHighlight);
    tv::PaintCells(0, 5, 5, tv::kEditing);
    EXPECT_TRUE(Changed(before).empty());
    EXPECT_EQ(tv::Replicate('x', 0).len, 0);
}

TEST_F(Screen, CellsReadAndPaint) {
    // A character above 0x7F must come back as 0xDB, with no sign extension, from both the
    // script's view and GetCell.
    tv::PutCell(0xDB, 7, 9, tv::kHighlight);
    EXPECT_EQ(script::CharAt(7, 9), 0xDB);
    EXPECT_EQ(Attr(7, 9), 14);
    EXPECT_EQ(tv::GetCell(7, 9), 0xDB);
    tv::PutText("hello", 7, 10, tv::kBody);
    // Three cells from column 11 are repainted, so columns 10 and 14 at the ends of "hello" keep
    // 3. PaintCells touches attributes and leaves the characters alone.
    tv::PaintCells(3, 7, 11, tv::kEditing);
    EXPECT_EQ(RowText(7, 10, 5), "hello");
    const uint8_t want[] = {3, 112, 112, 112, 3};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Attr(7, 10 + i), want[i]) << "col " << 10 + i;
}

// A paragraph lands line by line at each line's own row, all from one column
// in one colour; a count below the table's size draws only that many lines.
TEST_F(Screen, PutLinesDrawsEachLineAtItsRow) {
    // The rows have gaps between them and row 4 has an empty text, which must leave that row's
    // background as it is.
    constexpr tv::ScreenLine kLines[] = {{3, "one"}, {4, ""}, {9, "three"}, {12, "four"}};
    Scribble();
    auto before = Snapshot();
    // Without a count the whole table is drawn, here 3 + 0 + 5 + 4 = 12 cells.
    tv::PutLines(kLines, 6, tv::kHighlight);
    std::vector<std::string> want;
    for (int c = 6; c < 9; ++c) want.push_back("3," + std::to_string(c));
    for (int c = 6; c < 11; ++c) want.push_back("9," + std::to_string(c));
    for (int c = 6; c < 10; ++c) want.push_back("12," + std::to_string(c));
    EXPECT_EQ(Changed(before), want);
    EXPECT_EQ(RowText(3, 6, 3), "one");
    EXPECT_EQ(RowText(9, 6, 5), "three");
    EXPECT_EQ(RowText(12, 6, 4), "four");
    for (int c = 6; c < 11; ++c) EXPECT_EQ(Attr(9, c), 14) << "col " << c;

    // The background and the snapshot are both renewed, or the cells of the first drawing would
    // enter the second comparison.
    Scribble();
    before = Snapshot();
    // The count of 3 takes in rows 3, 4 and 9, which makes 3 + 0 + 5 = 8 changed cells, and row 12
    // keeps its background.
    tv::PutLines(kLines, 3, 0, tv::kBody);
    EXPECT_EQ(Changed(before).size(), 8u) << "rows 3 and 9 only";
    EXPECT_EQ(RowText(12, 0, 4), "xxxx");
    EXPECT_EQ(Attr(3, 0), 3);
}

TEST_F(Screen, MapColourOnBothAdapters) {
    struct Case {
        uint8_t code, colour, mono;
    } cases[] = {
        {7, 7, 7},       {131, 3, 7},     {132, 14, 15}, {212, 112, 112},
        {213, 213, 7},   {0, 0, 0},       {14, 14, 14},  {112, 112, 112},
        {130, 130, 130}, {255, 255, 255},
    };
    // Codes 131, 132 and 212 are translated on both adapters, and 213 only on monochrome, where it
    // becomes 7. The remaining codes come back unchanged, among them 130, just below the
    // translated ones.
    for (const Case& c : cases) {
        tv::isMono = false;
        EXPECT_EQ(tv::MapColour(c.code), c.colour) << "colour, code " << int(c.code);
        tv::isMono = true;
        EXPECT_EQ(tv::MapColour(c.code), c.mono) << "mono, code " << int(c.code);
    }
}

TEST_F(Screen, MonochromeWritesTheMonochromeAttributes) {
    // The same colour names that read back as 3, 14 and 112 on a colour adapter must reach the
    // buffer as 7, 15 and 112 here, since the writing calls pass them through the mapping.
    UseMono();
    ASSERT_TRUE(tv::isMono);
    tv::PutText("a", 3, 0, tv::kBody);
    tv::PutText("b", 3, 1, tv::kHighlight);
    tv::PutCell('c', 3, 2, tv::kEditing);
    tv::PutText("d", 3, 3, tv::kPlain);
    const uint8_t want[] = {7, 15, 112, 7};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Attr(3, i), want[i]) << "col " << i;
}

// ---- Boxes -------------------------------------------------------------------

TEST_F(Screen, DrawFrameCoversTheDialogArea) {
    Scribble();
    // The arguments are top row, left column, then the height and width of the inside. Twenty
    // inner rows from row 2 put the bottom line on row 23, and 78 inner columns plus two borders
    // fill all 80.
    tv::DrawFrame(2, 0, 20, 78);
    EXPECT_EQ(RowText(2, 0, 80), "\xda" + std::string(78, '\xc4') + "\xbf");
    for (int r = 3; r <= 22; ++r)
        EXPECT_EQ(RowText(r, 0, 80), "\xb3" + std::string(78, ' ') + "\xb3") << "row " << r;
    EXPECT_EQ(RowText(23, 0, 80), "\xc0" + std::string(78, '\xc4') + "\xd9");
    // The inside counts too: its blanks are written in the body colour and do not keep the 0x1F of
    // the background.
    for (int r = 2; r <= 23; ++r)
        for (int c = 0; c < 80; ++c) ASSERT_EQ(Attr(r, c), 3) << r << "," << c;
    EXPECT_EQ(RowText(1, 0, 80), std::string(80, 'x'));
    EXPECT_EQ(RowText(24, 0, 80), std::string(80, 'x'));
}

// Height counts inner rows only, so with zero the bottom line follows directly on the top one, at
// rows 5 and 6. Reading from column 2 takes in one background cell on each side of the box.
TEST_F(Screen, DrawFrameOfHeightZeroIsTwoLines) {
    Scribble();
    tv::DrawFrame(5, 3, 0, 4);
    EXPECT_EQ(RowText(5, 2, 8), "x\xda\xc4\xc4\xc4\xc4\xbfx");
    EXPECT_EQ(RowText(6, 2, 8), "x\xc0\xc4\xc4\xc4\xc4\xd9x");
    EXPECT_EQ(RowText(7, 3, 6), "xxxxxx");
}

TEST_F(Screen, LabelBoxOfFiftyThreeCharacters) {
    Scribble();
    std::string label = "C:\\A-DIRECTORY-NAME-OF-FIFTY-THREE-CHARACTERS-ABCDEFG";
    ASSERT_EQ(label.size(), 53u);
    // The box is sized from its label: 53 characters, a blank on each side and two borders make 57
    // columns, from 10 to 66. The label itself fills columns 12 to 64, and only those cells are
    // highlighted.
    tv::DrawLabelBox(MakeText(label.c_str()), 16, 10);
    EXPECT_EQ(RowText(16, 9, 59), "x\xda" + std::string(55, '\xc4') + "\xbfx");
    EXPECT_EQ(RowText(17, 9, 59), "x\xb3 " + label + " \xb3x");
    EXPECT_EQ(RowText(18, 9, 59), "x\xc0" + std::string(55, '\xc4') + "\xd9x");
    EXPECT_EQ(Attr(17, 11), 3);
    EXPECT_EQ(Attr(17, 12), 14);
    EXPECT_EQ(Attr(17, 64), 14);
    EXPECT_EQ(Attr(17, 65), 3);
    EXPECT_EQ(Attr(17, 66), 3);
    EXPECT_EQ(RowText(15, 10, 57), std::string(57, 'x'));
    EXPECT_EQ(RowText(19, 10, 57), std::string(57, 'x'));
}

// ---- Status line -------------------------------------------------------------

TEST_F(Screen, StatusTextsWithHighlightToggles) {
    // The byte 0x01 switches the highlight on or off and takes up no cell of its own. The literals
    // are split after it where a letter such as A or E follows, because the compiler would
    // otherwise read that letter as part of the hex escape.
    struct Case {
        const char* text;
        const char* shown;
        const char* highlight;  // 'h' for attribute 14, '.' for 3, per visible cell
    } cases[] = {
        {"\x01" "AGREEMENT: ESC\x01-Cancel", "AGREEMENT: ESC-Cancel", "hhhhhhhhhhhhhh......."},
        {"\x01" "INSTALLATION: F10\x01-Continue, \x01" "ESC\x01-Cancel",
         "INSTALLATION: F10-Continue, ESC-Cancel", "hhhhhhhhhhhhhhhhh...........hhh......."},
        {"plain", "plain", "....."},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        Scribble();
        tv::ShowStatus(c.text);
        size_t n = strlen(c.shown);
        EXPECT_EQ(RowText(0, 0, static_cast<int>(n)), c.shown) << c.shown;
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(Attr(0, static_cast<int>(i)), c.highlight[i] == 'h' ? 14 : 3)
                << c.shown << " col " << i;
        // The rest of the status area, up to column 67, is blanked in attribute 7, not in the
        // text's 3. An empty text therefore clears all 68 columns.
        EXPECT_EQ(RowText(0, static_cast<int>(n), static_cast<int>(68 - n)), std::string(68 - n, ' '))
            << c.shown;
        for (size_t col = n; col < 68; ++col) ASSERT_EQ(Attr(0, static_cast<int>(col)), 7) << c.shown;
        // Columns 68 to 79 are not part of the status line and must survive, as must the row
        // below.
        EXPECT_EQ(RowText(0, 68, 12), std::string(12, 'x')) << c.shown;
        EXPECT_EQ(Attr(0, 68), 0x1F) << c.shown;
        EXPECT_EQ(RowText(1, 0, 80), std::string(80, 'x')) << c.shown;
    }
}

// The status line does not go through the colour mapping: 14 and 3 arrive as they are, where
// PutText would write 15 and 7 on this adapter.
TEST_F(Screen, StatusUsesRawAttributesOnMonochrome) {
    UseMono();
    tv::ShowStatus("\x01" "A\x01" "B");
    EXPECT_EQ(Attr(0, 0), 14);
    EXPECT_EQ(Attr(0, 1), 3);
}

TEST_F(Screen, ShorterStatusBlanksTheLongerOne) {
    tv::PutText("Tollvane", 0, 72, tv::kPlain);
    tv::ShowStatus("\x01" "INSTALLATION: F10\x01-Continue, \x01" "ESC\x01-Cancel");
    tv::ShowStatus("\x01" "AGREEMENT: ESC\x01-Cancel");
    // The shorter text is 21 characters long, so 51 blanks lead up to column 72. Anything left of
    // the longer text would show among them.
    EXPECT_EQ(script::ScreenRow(0),
              "AGREEMENT: ESC-Cancel" + std::string(51, ' ') + "Tollvane");
}

TEST_F(Screen, OverlongStatusStopsAtColumnSixtyEight) {
    tv::PutText("Tollvane", 0, 72, tv::kPlain);
    // The 70 highlighted characters alone exceed the 68 columns, so the last two and every 'b' are
    // cut off. Columns 68 to 71 stay blank in attribute 7, in front of the name at column 72.
    std::string text = "\x01" + std::string(70, 'a') + "\x01" + std::string(10, 'b');
    tv::ShowStatus(MakeText(text.c_str()));
    EXPECT_EQ(script::ScreenRow(0), std::string(68, 'a') + "    Tollvane");
    EXPECT_EQ(Attr(0, 67), 14);
    EXPECT_EQ(Attr(0, 68), 7);
}

// ---- Cursor and keys ---------------------------------------------------------

TEST_F(Screen, CursorShapesShowAndHideOnBothAdapters) {
    // Running SetUp again gives the colour pass the fixture's starting state, and UseMono then
    // switches adapters for the second pass.
    for (bool colour : {true, false}) {
        if (colour)
            SetUp();
        else
            UseMono();
        tv::CursorOff();
        EXPECT_FALSE(bios::CursorVisible()) << "colour " << colour;
        tv::CursorOn();
        EXPECT_TRUE(bios::CursorVisible()) << "colour " << colour;
        // Hiding is tried a second time, after CursorOn, so that the result does not rest on how
        // the cursor stood at the start.
        tv::CursorOff();
        EXPECT_FALSE(bios::CursorVisible()) << "colour " << colour;
    }
}

TEST_F(Screen, ReadKeyCodeGivesTheKeyCodes) {
    // A key word holds the scan code in its high byte and the character in its low byte. A nonzero
    // character is returned as it is; with a zero character the result is the scan code plus 128,
    // so 127 gives 255, and higher scan codes give 0 because the sum no longer fits in a byte.
    struct Case {
        uint16_t keyWord;
        uint8_t code;
    } cases[] = {
        {script::kF10, 196},   {script::kEsc, 27},   {script::kHome, 199},
        {script::kDel, 211},   {script::kF1, 187},   {script::kEnd, 207},
        {script::kEnter, 13},  {script::kBackspace, 8}, {0x1E61, 'a'},
        {0x8500, 0},           // extended key with scan code 133
        {0xFF00, 0},           // scan code 255
        {0x7F00, 255},         // scan code 127 is the last that maps
        {0x00C7, 199},         // a character 199 typed as such reads as Home
        {script::kCtrlY, 25},
    };
    // The whole queue is filled before the first read, so a read that took too little or too much
    // would spoil the codes after it. The final count shows that nothing is left over.
    for (const Case& c : cases) script::PushKey(c.keyWord);
    for (const Case& c : cases)
        EXPECT_EQ(tv::ReadKeyCode(), c.code) << std::hex << "key word 0x" << c.keyWord;
    EXPECT_EQ(script::KeysLeft(), 0);
}

TEST_F(Screen, DiscardTypeAheadTakesOnlyWaitingKeys) {
    script::PushText("abc");
    script::PushKey(script::kF10);  // extended: both of its bytes must go
    // The pause separates the keys already waiting from one that comes later. The discard must
    // stop there, so the next read gets 'z'.
    script::PushPause();
    script::PushText("z");
    tv::DiscardTypeAhead();
    EXPECT_EQ(tv::ReadKeyCode(), 'z');
}

// ---- String routines ---------------------------------------------------------

TEST_F(Screen, UpperTextChangesOnlyAsciiLetters) {
    // The characters '`', '{' and '@' sit right next to the letter ranges in ASCII and catch a
    // bound that is off by one. Bytes above 0x7F pass through unchanged.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"agree", "AGREE"},
        {"c:\\tollvane\\", "C:\\TOLLVANE\\"},
        {"Mixed 123_z{`@", "MIXED 123_Z{`@"},
        {"\x84\x81\xe1x", "\x84\x81\xe1X"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(S(tv::UpperText(MakeText(c.in))), c.out) << c.in;
}

TEST_F(Screen, TrimInputDropsTrailingBlanksAndUnderscores) {
    // Blanks and underscores are dropped in any mixture, but only from the end: those in front or
    // in the middle stay. A tab is neither, so it stops the trimming.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc _ __", "abc"},  {"_____", ""},          {"     ", ""},
        {" _a_ b _", " _a_ b"}, {"abc", "abc"},       {"", ""},
        {"ab\t ", "ab\t"},
    };
    for (const Case& c : cases) EXPECT_EQ(S(tv::TrimInput(MakeText(c.in))), c.out) << c.in;
}

TEST_F(Screen, ReplicateMakesCopies) {
    EXPECT_EQ(S(tv::Replicate(0xF9, 13)), std::string(13, '\xf9'));
    // 255 is the longest text tried here, and the padding test below is cut off at the same
    // length.
    EXPECT_EQ(S(tv::Replicate(' ', 255)), std::string(255, ' '));
    EXPECT_EQ(tv::Replicate('a', 0).len, 0);
}

TEST_F(Screen, PadRightPadsOrCuts) {
    // A width of zero or less gives an empty text. A width of 300 is held to 255 characters, which
    // is "abc" and 252 blanks.
    struct Case {
        const char* in;
        int16_t width;
        std::string out;
    } cases[] = {
        {"abc", 5, "abc  "}, {"abcdef", 4, "abcd"}, {"abc", 3, "abc"},
        {"", 2, "  "},       {"abc", 0, ""},        {"abc", -7, ""},
        {"abc", 300, "abc" + std::string(252, ' ')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(tv::PadRight(MakeText(c.in), c.width)), c.out)
            << "\"" << c.in << "\" to " << c.width;
}

TEST_F(Screen, CentreTextSharesOutTheTrailingBlanks) {
    // The length stays the same, and the trailing blanks are divided between both ends, the odd
    // one going in front: three blanks after "ab" become two before and one after. Blanks inside
    // the text do not move, and a text of blanks alone stays as it is.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ab", "ab"},          {"ab    ", "  ab  "}, {"ab   ", "  ab "},
        {"ab ", " ab"},        {"a b  ", " a b "},   {"Tollvane    ", "  Tollvane  "},
        {"", ""},              {"   ", "   "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(tv::CentreText(MakeText(c.in))), c.out) << "\"" << c.in << "\"";
}

// ---- Shared layouts ----------------------------------------------------------

TEST_F(Screen, ScreenFrameLayout) {
    // The filled background and the visible cursor make sure that clearing the screen and hiding
    // the cursor are really the work of DrawScreenFrame.
    Scribble();
    tv::CursorOn();
    tv::DrawScreenFrame("SOFTWARE INSTALLATION");
    EXPECT_TRUE(script::FullScreen());
    EXPECT_FALSE(bios::CursorVisible());
    EXPECT_EQ(script::ScreenRow(0), std::string(72, ' ') + "Tollvane");
    // The mark and its twelve characters end at column 79. The literal is split because the digits
    // after \xe1 would otherwise be taken into the escape.
    EXPECT_EQ(script::ScreenRow(1), std::string(67, ' ') + "\xe1" "1062/Install");
    EXPECT_EQ(Attr(0, 72), 7);
    EXPECT_EQ(Attr(1, 67), 7);
    // The title overwrites the top border from column 1 on, and 21 characters plus 57 line cells
    // fill the 78 between the corners.
    EXPECT_EQ(script::ScreenRow(2), "\xda" "SOFTWARE INSTALLATION" + std::string(57, '\xc4') + "\xbf");
    EXPECT_EQ(Attr(2, 1), 3);
    EXPECT_EQ(script::ScreenRow(12), "\xb3" + std::string(78, ' ') + "\xb3");
    EXPECT_EQ(script::ScreenRow(23), "\xc0" + std::string(78, '\xc4') + "\xd9");
    EXPECT_EQ(script::ScreenRow(24), std::string(80, ' '));
    EXPECT_EQ(Attr(24, 0), 7);
}

TEST_F(Screen, GaugeLayout) {
    Scribble();
    tv::DrawGauge("INSTALLATION PROGRESS");
    EXPECT_EQ(RowText(12, 9, 63),
              "x\xda" "INSTALLATION PROGRESS" + std::string(38, '\xc4') + "\xbfx");
    EXPECT_EQ(RowText(13, 10, 61), "\xb3" + std::string(59, ' ') + "\xb3");
    EXPECT_EQ(RowText(14, 10, 61),
              "\xb3 0%           25%           50%           75%         100% \xb3");
    EXPECT_EQ(RowText(17, 9, 63), "x\xc0" + std::string(59, '\xc4') + "\xd9x");
    EXPECT_EQ(RowText(18, 10, 61), std::string(61, 'x'));
    // This string starts at column 11, so the cell of column c is at index c - 11. The bar itself
    // is columns 12 to 68, with a blank on either side inside the box.
    std::string bar = RowText(15, 11, 59);
    for (int c = 12; c <= 68; ++c) {
        // The blocks mark the quarters, 14 columns apart, which is why the bar has 4 * 14 + 1 = 57
        // cells.
        bool block = c == 12 || c == 26 || c == 40 || c == 54 || c == 68;
        // The cast matters where char is signed, since 0xFE would then compare as a negative
        // number.
        EXPECT_EQ(static_cast<uint8_t>(bar[static_cast<size_t>(c - 11)]), block ? 0xFE : 0xF9)
            << "col " << c;
        EXPECT_EQ(Attr(15, c), 14) << "col " << c;
    }
    EXPECT_EQ(bar[0], ' ');
    EXPECT_EQ(bar[58], ' ');
    EXPECT_EQ(Attr(15, 11), 3);
    EXPECT_EQ(Attr(14, 12), 3);
}

// Counts the gauge cells painted in the filled colour and checks that nothing
// outside the bar changed.
int FilledCells(int32_t done, int32_t total) {
    // Drawing the gauge first gives an unfilled bar, and the snapshot comes after it so that only
    // the changes made by FillGauge are compared.
    tv::DrawGauge("INTEGRITY TEST");
    auto before = Snapshot();
    tv::FillGauge(done, total);
    int filled = 0;
    for (int c = 12; c <= 68; ++c)
        if (Attr(15, c) == 112) ++filled;
    // The count alone would accept scattered cells, so this checks that they form one run from the
    // left end.
    for (int c = 12; c < 12 + filled; ++c) EXPECT_EQ(Attr(15, c), 112) << "a gap at col " << c;
    for (const std::string& cell : Changed(before)) {
        int col = std::stoi(cell.substr(cell.find(',') + 1));
        // Searching backwards from position 0 can only match at the start, so this tests for row
        // 15 without also accepting, say, "5,15".
        EXPECT_TRUE(cell.rfind("15,", 0) == 0 && col >= 12 && col <= 68)
            << "FillGauge(" << done << ", " << total << ") changed " << cell;
    }
    // Filling changes the colour and keeps the characters, so the first quarter mark is still
    // there.
    EXPECT_EQ(RowText(15, 12, 1), "\xfe");
    return filled;
}

TEST_F(Screen, FillGaugeCounts) {
    // The expected count is done * 57 / total, rounded down: 17 of 1000 gives 0.969 and so no
    // cell, 18 gives 1.026 and so one. Just short of the end, 999 gives 56.9 and still 56, so a
    // full bar means that the work is done.
    struct Case {
        int32_t done, total;
        int cells;
    } cases[] = {
        {500, 1000, 28},   {1000, 1000, 57}, {10, 1000, 0}, {0, 1000, 0},
        {17, 1000, 0},     {18, 1000, 1},    {999, 1000, 56},
        {37675151, 37675151, 57},           // the largest total whose product fits
        // Past 2^31 / 57 the product no longer fits in 32 bits.
        {50000000, 100000000, 28},          {100000000, 100000000, 57},
        {40000000, 100000000, 22},          {1754385, 100000000, 0},
        {1754386, 100000000, 1},            {2147483647, 2147483647, 57},
        // Outside the callers' range: the count stays within the bar.
        {2000, 1000, 57},  {-5, 1000, 0},   {5, 0, 0},     {5, -3, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(FilledCells(c.done, c.total), c.cells)
            << "FillGauge(" << c.done << ", " << c.total << ")";
    }
}

TEST_F(Screen, FillGaugeGrowsWithEachChunk) {
    // The gauge is drawn once and then filled 26 times, from 0 to 100 % in steps of 4 %, so each
    // call has to extend what the one before it left.
    tv::DrawGauge("INSTALLATION PROGRESS");
    const int32_t total = 100000000;  // 100 MB
    int last = 0;
    for (int32_t done = 0; done <= total; done += 4000000) {
        tv::FillGauge(done, total);
        int filled = 0;
        for (int c = 12; c <= 68; ++c)
            if (Attr(15, c) == 112) ++filled;
        if (done == 0) {
            EXPECT_EQ(filled, 0);
        } else {
            // A step of 4 % is 2.28 of the bar's 57 cells: each one adds two or three.
            EXPECT_GE(filled - last, 2) << done;
            EXPECT_LE(filled - last, 3) << done;
        }
        last = filled;
    }
    EXPECT_EQ(last, 57);
    // Column 69 is the blank just past the bar and keeps the body colour even when the bar is
    // full.
    EXPECT_EQ(Attr(15, 69), 3);
}

}  // namespace
