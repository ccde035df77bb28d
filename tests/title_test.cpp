// The title screen: wallpaper, prompt bar, banner frame and texts with their
// attributes on colour and monochrome adapters, and the key that ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "platform/bios/bios.h"
#include "platform/bios/kit.h"
#include "platform/script/script.h"
#include "screen/screen.h"
#include "support/drive.h"

namespace {

// Fourteen characters, the period of the wallpaper: cell i, counted row by row from the top left,
// shows kWord[i % 14]. The 14s in the checks below depend on this length.
const std::string kWord = "*INSTALLATION*";

using tvtest::S;

// Inside the banner panel: 0-based rows 3-19, columns 4-74.
bool InBanner(int row, int col) { return row >= 3 && row <= 19 && col >= 4 && col <= 74; }

// Leaves the finished title screen in the script's buffer for the caller to inspect. It must stay
// void, since a failing ASSERT_EQ returns from the function it stands in; the calling test then
// still goes on.
void RunTitle(bool colour) {
    script::Reset(colour);
    // The pause keeps Enter from counting as typed ahead; without it the key would be dropped
    // before the banner and could not end the screen.
    script::PushPause();
    script::PushKey(script::kEnter);
    ASSERT_EQ(script::Run([] { tv::TitleScreen(); }), -1);
}

// Attributes of rows 0-23, banner cells included; row 24 is left out because it holds the prompt
// bar.
std::vector<uint8_t> WallpaperAttrs() {
    std::vector<uint8_t> a;
    for (int i = 0; i < 24 * 80; ++i) a.push_back(script::AttrAt(i / 80, i % 80));
    return a;
}

TEST(TitleScreen, WallpaperWordsInColoursNeverBlackOrDarkGrey) {
    RunTitle(true);
    std::set<int> colours;
    // Words run on across line ends, as 80 is no multiple of 14. The last one, w = 137, starts at
    // cell 1918 and has only two cells before the prompt bar.
    for (int w = 0; w * 14 < 24 * 80; ++w) {
        int wordAttr = -1;
        for (int j = 0; j < 14 && w * 14 + j < 24 * 80; ++j) {
            int i = w * 14 + j, row = i / 80, col = i % 80;
            // A word partly under the panel is still checked where it shows: word 17 starts at
            // cell 238, so it is seen at row 2, columns 78-79, and row 3, columns 0-3.
            if (InBanner(row, col)) continue;
            EXPECT_EQ(script::CharAt(row, col), static_cast<uint8_t>(kWord[j])) << "row " << row << " col " << col;
            uint8_t a = script::AttrAt(row, col);
            if (wordAttr < 0) wordAttr = a;
            EXPECT_EQ(a, wordAttr) << "one colour per word, row " << row << " col " << col;
        }
        // Still -1 when the panel hides the whole word, as with word 18 at row 3, columns 12-25.
        if (wordAttr < 0) continue;
        // The low four bits are the foreground, the high four the background with the blink bit.
        int fg = wordAttr & 0x0F;
        EXPECT_NE(fg, 0) << "word " << w;
        EXPECT_NE(fg, 8) << "word " << w;
        EXPECT_EQ(wordAttr >> 4, 0) << "background kept, word " << w;
        colours.insert(fg);
    }
    EXPECT_GE(colours.size(), 8u) << "a multicoloured wallpaper";
}

TEST(TitleScreen, TwoRunsShowTheSameColours) {
    RunTitle(true);
    std::vector<uint8_t> first = WallpaperAttrs();
    RunTitle(true);
    EXPECT_EQ(WallpaperAttrs(), first);
}

TEST(TitleScreen, PromptBarCoversTheBottomRow) {
    RunTitle(true);
    // 18 + 45 + 17 = 80, so the comparison covers the full width, blanks included.
    EXPECT_EQ(script::ScreenRow(24), std::string(18, ' ') + "Press any key to begin installation procedure" +
                                         std::string(17, ' '));
    for (int c = 0; c < 80; ++c) EXPECT_EQ(script::AttrAt(24, c), tv::MapColour(tv::kEditing)) << "col " << c;
}

TEST(TitleScreen, BannerFrame) {
    for (bool colour : {true, false}) {
        RunTitle(colour);
        uint8_t panel = kit::MapColor(0x70);
        // The frame lies one column inside the panel: its sides are at columns 5 and 73, while
        // columns 4 and 74 stay blank in the panel's attribute.
        struct Cell { int row, col; uint8_t ch; } cells[] = {
            {3, 5, 0xD5}, {3, 6, 0xCD}, {3, 40, 0xCD}, {3, 72, 0xCD}, {3, 73, 0xB8},
            {4, 5, 0xB3}, {4, 73, 0xB3}, {18, 5, 0xB3}, {18, 73, 0xB3},
            {19, 5, 0xD4}, {19, 6, 0xCD}, {19, 72, 0xCD}, {19, 73, 0xBE},
            {3, 4, ' '}, {3, 74, ' '}, {19, 4, ' '}, {19, 74, ' '}, {10, 4, ' '}, {10, 74, ' '},
            {4, 6, ' '}, {18, 72, ' '},
        };
        for (const Cell& c : cells) {
            EXPECT_EQ(script::CharAt(c.row, c.col), c.ch) << "row " << c.row << " col " << c.col << " colour " << colour;
            EXPECT_EQ(script::AttrAt(c.row, c.col), panel) << "row " << c.row << " col " << c.col << " colour " << colour;
        }
        // The wallpaper is left around the panel.
        EXPECT_EQ(script::CharAt(2, 4), static_cast<uint8_t>(kWord[(2 * 80 + 4) % 14]));
        // Just outside the lower right corner: 1675 % 14 = 9, a 'T'. The word count therefore runs
        // on beneath the panel and does not restart after it.
        EXPECT_EQ(script::CharAt(20, 75), static_cast<uint8_t>(kWord[(20 * 80 + 75) % 14]));
        EXPECT_EQ(kit::TextAttr(), kit::MapColor(0x0F)) << "left for the next screens";
        EXPECT_FALSE(bios::CursorVisible());
    }
}

TEST(TitleScreen, BannerTextsAndAttributes) {
    for (bool colour : {true, false}) {
        RunTitle(colour);
        // On colour the two attributes differ only in the foreground; on monochrome both become
        // the mapped 0x70.
        uint8_t a = colour ? 0x71 : kit::MapColor(0x70);
        uint8_t b = colour ? 0x70 : kit::MapColor(0x70);
        // Logo rows 1-7 at rows 5-11 from column 10 (0-based); row 6 carries the
        // first scrambled line at columns 30-50.
        for (int k = 1; k <= 7; ++k) {
            std::string logo = S(tv::LogoRow(k));
            int row = k + 4;
            for (size_t i = 0; i < logo.size(); ++i) {
                int col = 10 + static_cast<int>(i);
                // These 21 cells belong to the text line drawn over logo row 6, which is checked
                // in the table below.
                if (row == 10 && col >= 30 && col <= 50) continue;
                EXPECT_EQ(script::CharAt(row, col), static_cast<uint8_t>(logo[i])) << "logo row " << k << " col " << col;
                EXPECT_EQ(script::AttrAt(row, col), a) << "logo row " << k << " col " << col;
            }
        }
        // An empty text means that the wording is free and only its readability is checked;
        // position, length and attribute are fixed for each line.
        struct Line { int row, col, len; uint8_t attr; std::string text; } lines[] = {
            {10, 30, 21, b, ""},
            {12, 20, 40, a, S(tv::CentreText(tv::PadRight(tv::MakeText("Lakeside Standard Edition"), 40)))},
            {13, 15, 50, a, S(tv::CentreText(tv::PadRight(tv::MakeText("Early Thaw Version / 21 March '92"), 50)))},
            {15, 24, 32, b, ""},
            {16, 17, 47, b, ""},
            {17, 31, 19, b, ""},
        };
        for (const Line& l : lines) {
            std::string shown = script::ScreenRow(l.row).substr(static_cast<size_t>(l.col), static_cast<size_t>(l.len));
            if (!l.text.empty()) {
                EXPECT_EQ(shown, l.text) << "row " << l.row;
            } else {
                // The implementer's own lines: readable text, not the logo or the panel.
                for (char ch : shown)
                    EXPECT_TRUE(ch >= 32 && ch < 127) << "row " << l.row << ": " << shown;
                EXPECT_GT(std::count(shown.begin(), shown.end(), ' '), 0) << shown;
                EXPECT_GT(shown.size() - std::count(shown.begin(), shown.end(), ' '), shown.size() / 2) << shown;
            }
            for (int c = l.col; c < l.col + l.len; ++c)
                EXPECT_EQ(script::AttrAt(l.row, c), l.attr) << "row " << l.row << " col " << c << " colour " << colour;
        }
        // The expected text above is built with the product's own PadRight and CentreText; this
        // search does not depend on them.
        EXPECT_NE(script::ScreenRow(12).find("Lakeside Standard Edition"), std::string::npos);
    }
}

TEST(TitleScreen, LogoRowsAndUnscrambling) {
    EXPECT_EQ(tv::LogoRow(1).len, 60);
    for (int k = 2; k <= 7; ++k) EXPECT_EQ(tv::LogoRow(k).len, 58) << "row " << k;
    EXPECT_EQ(S(tv::LogoRow(2)), S(tv::LogoRow(4)));
    // Rows 2 and 4 are the one pair allowed to be equal; the other 20 pairs must differ.
    for (int k = 1; k <= 7; ++k)
        for (int j = k + 1; j <= 7; ++j)
            if (!(k == 2 && j == 4)) {
                EXPECT_NE(S(tv::LogoRow(k)), S(tv::LogoRow(j))) << k << " " << j;
            }

    EXPECT_EQ(tv::UnscrambleText(tv::MakeText(""), 0x5A).len, 0);
    // The length is given explicitly, and the literal is split after \xFF because A and b are hex
    // digits and would be read as part of the escape.
    tv::Text t = tv::MakeText("\x01\xFF" "Ab", 4);
    tv::Text u = tv::UnscrambleText(t, 0x21);
    // Each byte is XORed with the key: 01 gives 20, FF gives DE, 'A' (41) gives 60 and 'b' (62)
    // gives 43. A second pass with the same key therefore restores the text.
    EXPECT_EQ(S(u), std::string("\x20\xDE" "`C", 4));
    EXPECT_EQ(S(tv::UnscrambleText(u, 0x21)), S(t));
}

TEST(TitleScreen, KeyTypedBeforeTheBannerDoesNotEndIt) {
    script::Reset(true);
    script::PushText("a");       // typed ahead: dropped before the banner
    script::PushPause();
    script::PushKey(script::kF1);  // the key that ends the screen
    script::PushPause();
    script::PushText("z");       // typed later: for the next screen
    ASSERT_EQ(script::Run([] { tv::TitleScreen(); }), -1);
    // Only the 'z' remains: the last pause separates it from F1, so it is not swallowed with the
    // key that ended the screen.
    EXPECT_EQ(script::KeysLeft(), 1);
}

// With no pause between them, the four keys are all consumed by the one wait, so none reaches the
// next screen. F10 has no special effect here, as the run still gives -1.
TEST(TitleScreen, KeysTypedTogetherEndItTogether) {
    script::Reset(true);
    script::PushPause();
    script::PushText("xy");
    script::PushKey(script::kF10);
    script::PushKey(script::kEnter);
    ASSERT_EQ(script::Run([] { tv::TitleScreen(); }), -1);
    EXPECT_EQ(script::KeysLeft(), 0);
}

}  // namespace
