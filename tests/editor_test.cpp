// The line editor driven by scripted keys: overwrite and insert mode, the full
// field and the last cell, deleting, moving, the keys it ignores and the exits.
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/bios/bios.h"
#include "platform/bios/kit.h"
#include "screen/screen.h"
#include "support/fixture.h"

namespace {

// A key script: typed text and key words, in order.
struct Keys {
    // Typed characters have a high byte of 0; other keys can carry a BIOS scan code there.
    std::vector<uint16_t> words;
    Keys(const char* typed) {  // NOLINT: implicit on purpose, for the tables
        // The cast matters for characters from 80h up: where char is signed they would otherwise
        // be widened with FFh in the high byte and become a different key.
        for (const char* p = typed; *p; ++p) words.push_back(static_cast<uint8_t>(*p));
    }
    Keys(uint16_t word) : words{word} {}  // NOLINT
};

std::vector<uint16_t> Seq(std::initializer_list<Keys> parts) {
    std::vector<uint16_t> out;
    for (const Keys& k : parts) out.insert(out.end(), k.words.begin(), k.words.end());
    return out;
}

// What one edit gave back.
struct Edit {
    // As long as the field is wide, trailing blanks included.
    std::string s;   // the field's characters
    uint8_t key;     // ExitKey
    // Counted from 0, and equal to the field's width when the cursor stands past the last cell.
    int p;           // field position of the cursor when the edit ended
};

constexpr uint8_t kRow = 10, kCol = 20;  // where the table's fields stand

// Draws `field` at (row, col) in colour 132, runs EditLine over it with the keys
// and then F10, and reads the result.
Edit RunEdit(const std::string& field, const std::vector<uint16_t>& keys, uint8_t row = kRow,
             uint8_t col = kCol, uint8_t colour = tv::kHighlight) {
    // EditLine takes its starting text from the screen and not from its Text argument, so the
    // field has to be drawn first.
    tv::PutText(field.c_str(), row, col, tv::kHighlight);
    for (uint16_t k : keys) script::PushKey(k);
    // F10 ends the edit after the last key. Without it the script would run dry, which also ends
    // the edit, but with Esc.
    script::PushKey(script::kF10);
    // A text that matches no expected field, so an edit that fails to store its result is noticed.
    tv::Text s = tv::MakeText("not written");
    uint8_t key = 0;
    // The length of the drawn string is the width of the field, so rows pad their text with blanks
    // to the width they want.
    tv::EditLine(s, static_cast<uint8_t>(field.size()), row, col, colour, key);
    EXPECT_EQ(bios::CursorRow(), row);
    return Edit{tvtest::S(s), key, bios::CursorCol() - col};
}

using Editor = ScreenTest;

// Typing overwrites until Ins is pressed. Del and the left and right arrows go back to
// overwriting, backspace does not. Blanks and underscores at the end of the field count as free
// cells for End and for inserting, but backspace treats an underscore in the last cell as a
// character to erase.
TEST_F(Editor, KeysActOnTheField) {
    struct Case {
        const char* what;
        const char* field;
        // The keys before the closing F10. Example for insert mode: on "abc  ", Right and Ins put
        // the cursor on cell 1, x gives "axbc " and y gives "axybc", with the cursor on cell 3.
        // The last cell is then filled, so another character would be dropped without a beep.
        std::vector<uint16_t> keys;
        // Backspace blanks a cell and leaves the text to the right in place, while Del closes the
        // gap. From "abcde", Right, Right and Backspace give "a cde", but Right and Del give "acde
        // ".
        const char* want;
        // Typing "abcde" into five cells ends at 5, past the field, whereas Right and End stop at
        // 4 on the last cell.
        int p;
        // Only overwriting past the end rings: "abcdefg" in five cells beeps twice, for f and for
        // g.
        int beeps;
    } cases[] = {
        // Overwrite mode and the full field.
        {"first key replaces the first cell", "ABCDEF    ", Seq({"x"}), "xBCDEF    ", 1, 0},
        {"typing to the end leaves p past the field", "     ", Seq({"abcde"}), "abcde", 5, 0},
        {"a key on a full field rings", "     ", Seq({"abcdefg"}), "abcde", 5, 2},
        {"backspace on a full field", "     ", Seq({"abcdef", script::kBackspace}), "abcd ", 4, 1},
        {"left from past the field", "     ", Seq({"abcde", script::kLeft, "X"}), "abcdX", 5, 0},
        // Backspace.
        {"backspace on the last cell, then left of it", "abcde",
         Seq({script::kRight, script::kRight, script::kRight, script::kRight, script::kBackspace}),
         "abcd ", 4, 0},
        {"second backspace blanks the cell to the left", "abcde",
         Seq({script::kEnd, script::kBackspace, script::kBackspace}), "abc  ", 3, 0},
        {"underscore on the last cell counts as a character", "abcd_",
         Seq({script::kEnd, script::kBackspace}), "abcd ", 4, 0},
        {"blank last cell: backspace goes left", "abc  ",
         Seq({script::kRight, script::kRight, script::kRight, script::kRight, script::kBackspace}),
         "abc  ", 3, 0},
        {"backspace leaves the text on the right", "abcde",
         Seq({script::kRight, script::kRight, script::kBackspace}), "a cde", 1, 0},
        {"backspace and left on the first cell", "abcde",
         Seq({script::kBackspace, script::kLeft}), "abcde", 0, 0},
        {"backspace on a one-cell field", "a", Seq({script::kBackspace, script::kBackspace}), " ", 0, 0},
        // Del.
        {"del pulls the rest left", "abcde", Seq({script::kRight, script::kDel}), "acde ", 1, 0},
        {"del on the last cell only blanks it", "abcde", Seq({script::kEnd, script::kDel}), "abcd ", 4, 0},
        {"del past the field does nothing", "     ", Seq({"abcde", script::kDel}), "abcde", 5, 0},
        // Insert mode.
        {"insert shifts right", "abc  ", Seq({script::kRight, script::kIns, "xy"}), "axybc", 3, 0},
        {"insert loses nothing while the last cell is free", "ab__",
         Seq({script::kIns, "x"}), "xab_", 1, 0},
        {"insert on a full field is silent", "abcde", Seq({script::kIns, "xyz"}), "abcde", 0, 0},
        {"del leaves insert mode", "abcde", Seq({script::kIns, "x", script::kDel, "y"}), "ycde ", 1, 0},
        {"insert on the last cell with a blank", "abcd ",
         Seq({script::kEnd, script::kIns, "x"}), "abcdx", 4, 0},
        {"insert on the last cell then stays", "abc  ",
         Seq({script::kRight, script::kRight, script::kRight, script::kRight, script::kIns, "xy"}),
         "abc x", 4, 0},
        {"insert over an underscore in the last cell", "ab  _",
         Seq({script::kRight, script::kRight, script::kRight, script::kRight, script::kIns, "x"}),
         "ab  x", 4, 0},
        {"ins then left is overwrite", "abcd ", Seq({script::kRight, script::kIns, script::kLeft, "x"}),
         "xbcd ", 1, 0},
        {"ins then right is overwrite", "abcd ", Seq({script::kIns, script::kRight, "x"}), "axcd ", 2, 0},
        {"ins twice stays insert", "abcd ", Seq({script::kIns, script::kIns, "x"}), "xabcd", 1, 0},
        {"backspace keeps insert mode", "abc  ",
         Seq({script::kRight, script::kRight, script::kIns, script::kBackspace, "x"}), "ax c ", 2, 0},
        // End and Home.
        {"end after three letters", "abc  ", Seq({script::kEnd}), "abc  ", 3, 0},
        {"end on a filled field stops on the last cell", "abcde", Seq({script::kEnd}), "abcde", 4, 0},
        {"end skips trailing underscores", "ab_ _", Seq({script::kEnd}), "ab_ _", 2, 0},
        {"end keeps inner blanks", "a b  ", Seq({script::kEnd}), "a b  ", 3, 0},
        {"end after typing", "ab      ", Seq({"wxyz", script::kHome, script::kEnd}), "wxyz    ", 4, 0},
        {"end after erasing", "abcdef", Seq({script::kEnd, script::kBackspace, script::kBackspace,
                                                 script::kHome, script::kEnd}),
         "abcd  ", 4, 0},
        {"end on a blank field", "     ", Seq({script::kRight, script::kEnd}), "     ", 0, 0},
        {"home then left", "abcde", Seq({script::kRight, script::kRight, script::kHome, script::kLeft}),
         "abcde", 0, 0},
        {"right stops on the last cell", "abc", Seq({script::kRight, script::kRight, script::kRight,
                                                        script::kRight}),
         "abc", 2, 0},
        // Keys that do nothing.
        {"tab, control keys, alt keys, F11 and DEL are ignored", "abc  ",
         Seq({script::kTab, uint16_t{0x1E01}, uint16_t{0x2D00}, uint16_t{0x8500}, uint16_t{0x537F},
              uint16_t{0x0000 | 0x80}, uint16_t{0x00FF}}),
         "abc  ", 0, 0},
        {"character 199 acts as home", "abcde",
         Seq({script::kRight, script::kRight, uint16_t{0x00C7}, "z"}), "zbcde", 1, 0},
        {"printable range ends at tilde", "   ", Seq({" ~", uint16_t{0x007F}}), " ~ ", 2, 0},
    };
    for (const Case& c : cases) {
        // The framework runs SetUp once for the whole test. It is called again for each row so
        // that keys, beeps and screen state do not carry over from the row before.
        SetUp();
        kit::ClrScr();
        Edit e = RunEdit(c.field, c.keys);
        EXPECT_EQ(e.s, c.want) << c.what;
        EXPECT_EQ(e.p, c.p) << c.what;
        EXPECT_EQ(script::Beeps(), c.beeps) << c.what;
        EXPECT_EQ(e.key, tv::kKeyF10) << c.what;
        // Nothing may be left over: a key that ended the edit too early would leave the rest of
        // the script, F10 included, unread.
        EXPECT_EQ(script::KeysLeft(), 0) << c.what;
    }
}

TEST_F(Editor, DirectoryFieldKeepsTheRestOfTheName) {
    kit::ClrScr();
    // 11 characters and 45 blanks make the field's 56 cells.
    std::string field = "C:\\TOLLVANE" + std::string(45, ' ');
    Edit e = RunEdit(field, Seq({"D"}), 17, 12);
    // The first key typed replaces one cell and does not clear the field, so a user can change the
    // drive letter alone.
    EXPECT_EQ(e.s, "D:\\TOLLVANE" + std::string(45, ' '));
    EXPECT_EQ(e.s.size(), 56u);
    EXPECT_EQ(e.p, 1);
}

TEST_F(Editor, FullDirectoryFieldPutsTheCursorPastIt) {
    kit::ClrScr();
    std::string typed(56, 'A');
    Edit e = RunEdit(std::string(56, ' '), Seq({typed.c_str(), "B"}), 17, 12);
    EXPECT_EQ(e.s, typed);
    // Column 12 plus 56 cells is 68, the column just after the field. The B finds no cell, which
    // accounts for the one beep.
    EXPECT_EQ(bios::CursorCol(), 68);
    EXPECT_EQ(script::Beeps(), 1);
}

TEST_F(Editor, AgreeInTheAnswerField) {
    kit::ClrScr();
    Edit e = RunEdit("     ", Seq({"agree"}), 21, 62);
    // Five letters fill the five cells, so no trailing blank is left to spoil the comparison with
    // "AGREE". The editor keeps the case as typed, and the conversion to upper case is up to the
    // caller.
    EXPECT_EQ(e.s, "agree");
    EXPECT_TRUE(tv::SameText(tv::UpperText(tv::MakeText(e.s.c_str())), "AGREE"));
}

TEST_F(Editor, ExitKeysEndTheEdit) {
    struct Case {
        uint16_t word;
        // Keys with a character of their own give that character; the function and cursor keys
        // give their scan code plus 128. F1 has scan code 59 and gives 187, Up has 72 and gives
        // 200.
        uint8_t code;
    } cases[] = {
        {script::kEnter, 13}, {script::kEsc, 27},  {script::kCtrlN, 14}, {script::kCtrlY, 25},
        {script::kF1, 187},   {script::kF9, 195},  {script::kF10, 196},  {script::kUp, 200},
        {script::kDown, 208}, {script::kPgUp, 201}, {script::kPgDn, 209},
    };
    for (const Case& c : cases) {
        SetUp();
        kit::ClrScr();
        tv::PutText("ab   ", kRow, kCol, tv::kHighlight);
        script::PushText("x");
        script::PushKey(c.word);
        script::PushText("yz");  // after the exit key: left unread
        tv::Text s;
        uint8_t key = 0;
        tv::EditLine(s, 5, kRow, kCol, tv::kHighlight, key);
        EXPECT_EQ(key, c.code) << "key word 0x" << std::hex << c.word;
        // The x typed before the exit key is kept whichever key ends the edit. Esc does not bring
        // the old text back either, so a caller that wants to cancel must keep its own copy.
        EXPECT_TRUE(tv::SameText(s, "xb   ")) << "key word 0x" << std::hex << c.word;
        // The y and z stay queued for whoever reads the keyboard next.
        EXPECT_EQ(script::KeysLeft(), 2) << "key word 0x" << std::hex << c.word;
    }
}

TEST_F(Editor, LeavingRepaintsTheFieldAndHidesTheCursor) {
    for (bool colour : {true, false}) {
        if (colour)
            SetUp();
        else
            UseMono();
        kit::ClrScr();
        // The two marks stand directly outside the field, so that painting one cell too far on
        // either side shows up in their character or colour.
        tv::PutText("<", kRow, kCol - 1, tv::kBody);
        tv::PutText(">", kRow, kCol + 5, tv::kBody);
        tv::CursorOff();
        Edit e = RunEdit("ab   ", Seq({"c"}), kRow, kCol, tv::kHighlight);
        EXPECT_EQ(e.key, tv::kKeyF10);
        EXPECT_EQ(e.s.size(), 5u);
        EXPECT_EQ(e.s, "cb   ");
        for (int c = kCol; c < kCol + 5; ++c)
            EXPECT_EQ(Attr(kRow, c), colour ? 14 : 15) << "colour " << colour << " col " << c;
        // The neighbours keep the body colour, 3 on a colour screen and 7 in mono, while the field
        // returns to the highlight.
        EXPECT_EQ(Attr(kRow, kCol - 1), colour ? 3 : 7);
        EXPECT_EQ(Attr(kRow, kCol + 5), colour ? 3 : 7);
        // Seven columns are the five cells of the field and one mark on each side.
        EXPECT_EQ(RowText(kRow, kCol - 1, 7), "<cb   >");
        EXPECT_FALSE(bios::CursorVisible());
    }
}

TEST_F(Editor, FieldIsInTheEditingColourWhileEdited) {
    kit::ClrScr();
    // Leaving in colour 212 shows what the edit painted: every field cell, and
    // only those, in attribute 112.
    tv::PutText("abc", kRow, kCol, tv::kHighlight);
    script::PushKey(script::kIns);
    script::PushText("x");
    script::PushKey(script::kEsc);
    tv::Text s;
    uint8_t key = 0;
    // The colour passed in is the one painted on leaving. Giving the editing colour here makes the
    // final repaint leave the same attribute as the edit itself.
    tv::EditLine(s, 3, kRow, kCol, tv::kEditing, key);
    EXPECT_EQ(key, tv::kKeyEsc);
    EXPECT_TRUE(tv::SameText(s, "abc"));  // insert with a full field: ignored
    for (int c = kCol; c < kCol + 3; ++c) EXPECT_EQ(Attr(kRow, c), 112) << c;
    // This cell still has the attribute from clearing the screen.
    EXPECT_EQ(Attr(kRow, kCol + 3), 7);
}

// What the user saw each time the editor waited for a key.
struct Seen {
    std::string attrs;  // 'E' for attribute 112 per cell, from col - 1 to col + len
    int cursorCol;
    bool cursorVisible;
};
// A global, because the hook is a plain function and has no other place to put its results. It
// must be cleared before each use.
std::vector<Seen> seen;

// Runs each time the editor is about to read a key, so it records the state that the keys before
// it produced.
void LookAtTheField(int) {
    Seen v;
    // Covers a field of three cells at the table's position, with one cell on each side, so a
    // correct edit reads "-EEE-". A wider field would need a larger range.
    for (int c = kCol - 1; c <= kCol + 3; ++c) v.attrs.push_back(Attr(kRow, c) == 112 ? 'E' : '-');
    v.cursorCol = bios::CursorCol();
    v.cursorVisible = bios::CursorVisible();
    seen.push_back(v);
}

TEST_F(Editor, TheFieldIsShownInTheEditingColourWithTheCursor) {
    kit::ClrScr();
    // The cursor starts hidden, so if it is seen during the edit, the editor itself turned it on.
    tv::CursorOff();
    seen.clear();
    script::SetReadHook(LookAtTheField);
    Edit e = RunEdit("ab ", Seq({"x", script::kRight, script::kIns, "y"}));
    // Removed at once, or reads in later tests would go on adding to the list.
    script::SetReadHook(nullptr);
    EXPECT_EQ(e.s, "xby");
    // Stops the test on a wrong count, as the loop below uses the same index for wantCol, which
    // has five entries.
    ASSERT_EQ(seen.size(), 5u);  // four keys and F10
    // The column before each key: x moves the cursor from 0 to 1 and Right to 2. Ins does not move
    // it, and y goes into the free last cell, where the cursor stays.
    const int wantCol[] = {0, 1, 2, 2, 2};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].attrs, "-EEE-") << "before key " << i + 1;
        EXPECT_EQ(seen[i].cursorCol, kCol + wantCol[i]) << "before key " << i + 1;
        EXPECT_TRUE(seen[i].cursorVisible) << "before key " << i + 1;
    }
    EXPECT_EQ(Attr(kRow, kCol), 14);
    EXPECT_FALSE(bios::CursorVisible());
}

TEST_F(Editor, EveryCallStartsAfreshInOverwriteMode) {
    kit::ClrScr();
    Edit first = RunEdit("ab   ", Seq({script::kEnd, script::kIns}));
    EXPECT_EQ(first.p, 2);
    script::PushText("z");
    script::PushKey(script::kEnter);
    tv::Text s;
    uint8_t key = 0;
    // Nothing is redrawn in between, so this edit picks up the "ab   " that the first one left on
    // the screen. It must start on cell 0 and overwrite: z gives "zb   ", where leftover insert
    // mode would give "zab  ".
    tv::EditLine(s, 5, kRow, kCol, tv::kHighlight, key);
    EXPECT_TRUE(tv::SameText(s, "zb   "));
    EXPECT_EQ(key, tv::kKeyEnter);
}

TEST_F(Editor, EndedInputGivesEsc) {
    kit::ClrScr();
    tv::PutText("abc", kRow, kCol, tv::kHighlight);
    script::PushText("x");
    tv::Text s;
    uint8_t key = 0;
    tv::EditLine(s, 3, kRow, kCol, tv::kHighlight, key);
    // Running out of input acts like Esc, so a caller waiting for an exit key does not hang. What
    // was typed up to then is still handed back.
    EXPECT_EQ(key, tv::kKeyEsc);
    EXPECT_TRUE(tv::SameText(s, "xbc"));
}

}  // namespace
