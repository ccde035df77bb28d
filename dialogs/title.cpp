// The title screen: the multicoloured wallpaper, the prompt bar and the banner
// with the logo, then one key. The logo rows and the two scrambled lines are
// kept in the program only in scrambled form (each byte XOR a constant).
#include <stddef.h>
#include <stdint.h>

#include "dialogs/dialogs.h"
#include "platform/bios/kit.h"
#include "screen/screen.h"

namespace tv {

// ============================================================================
// Banner texts
// ============================================================================

namespace {

constexpr uint8_t kLogoKey = 0xA5;    // the logo rows and the first scrambled line
constexpr uint8_t kSerialKey = 0x3C;  // the second scrambled line

// A text as the program stores it: the bytes of the plain text XOR key.
template <size_t N>
struct Scrambled {
    uint8_t ch[N];
};

// Scrambles a string literal at compile time; only the result reaches the program.
template <size_t N>
constexpr Scrambled<N - 1> Scramble(const char (&plain)[N], uint8_t key) {
    Scrambled<N - 1> s{};
    for (size_t i = 0; i + 1 < N; ++i)
        s.ch[i] = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ key);
    return s;
}

// The logo: TOLLVANE in block letters (code page 437 blocks), a rule under
// them that carries the first scrambled line, and a spaced motto. Row 1 is 60
// characters, rows 2 to 7 are 58; rows 2 and 4 share one text.
constexpr auto kLogo1 = Scramble(
    " \xDB\xDB\xDB\xDB\xDB\xDB  \xDB\xDB\xDB\xDB  \xDB\xDB     \xDB\xDB     \xDB\xDB  \xDB\xDB  "
    "\xDB\xDB\xDB\xDB  \xDB\xDB\xDB\xDB\xDB\xDC \xDB\xDB\xDB\xDB\xDB\xDB   \x04", kLogoKey);
constexpr auto kLogo24 = Scramble(
    "   \xDB\xDB   \xDB\xDB  \xDB\xDB \xDB\xDB     \xDB\xDB     \xDB\xDB  \xDB\xDB \xDB\xDB  "
    "\xDB\xDB \xDB\xDB  \xDB\xDB \xDB\xDB      ", kLogoKey);
constexpr auto kLogo3 = Scramble(
    "   \xDB\xDB   \xDB\xDB  \xDB\xDB \xDB\xDB     \xDB\xDB     \xDB\xDB  \xDB\xDB "
    "\xDB\xDB\xDB\xDB\xDB\xDB \xDB\xDB  \xDB\xDB \xDB\xDB\xDB\xDB\xDB   ", kLogoKey);
constexpr auto kLogo5 = Scramble(
    "   \xDB\xDB    \xDB\xDB\xDB\xDB  \xDB\xDB\xDB\xDB\xDB\xDB \xDB\xDB\xDB\xDB\xDB\xDB  "
    "\xDF\xDB\xDB\xDF  \xDB\xDB  \xDB\xDB \xDB\xDB  \xDB\xDB \xDB\xDB\xDB\xDB\xDB\xDB  ", kLogoKey);
constexpr auto kLogo6 = Scramble(
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
    kLogoKey);
constexpr auto kLogo7 = Scramble("        M A I L   A C R O S S   T H E   W I R E S         ", kLogoKey);

constexpr auto kLicensed = Scramble(" Licensed to: Anyone ", kLogoKey);  // row 11, over the rule
constexpr auto kSerial = Scramble("Serial no. 000-0001", kSerialKey);    // row 18

#define TV_NOTICE1 "(C) 1991-92 the Tollvane authors"
#define TV_NOTICE2 "All rights reserved.  Not for resale or rental."

static_assert(sizeof kLogo1.ch == 60 && sizeof kLogo24.ch == 58 && sizeof kLogo3.ch == 58 &&
                  sizeof kLogo5.ch == 58 && sizeof kLogo6.ch == 58 && sizeof kLogo7.ch == 58,
              "logo rows: 60, then 58 characters");
static_assert(sizeof kLicensed.ch == 21 && sizeof kSerial.ch == 19, "scrambled lines");
static_assert(sizeof TV_NOTICE1 == 33 && sizeof TV_NOTICE2 == 48, "notice lines");

// The banner's lines in the order drawn: the logo rows 1 to 7 first, at
// rows 6 to 12. A line with a width is blank-padded to it and centred there;
// the first kind of line is drawn in the logo colour, the second kind in the
// other. The texts lie one after the other in one record, each line naming
// where its text starts there.
struct BannerLine {
    uint16_t at;
    uint8_t len;
    uint8_t row;
    uint8_t col;
    uint8_t key;    // the scrambling constant; 0 for a plain text
    uint8_t width;  // 0: as it stands
    bool other;     // drawn in the other lines' colour
};

#define TV_EDITION "Lakeside Standard Edition"
#define TV_VERSION "Early Thaw Version / 21 March '92"
struct BannerTexts {
    Scrambled<sizeof kLogo1.ch> logo1;
    Scrambled<sizeof kLogo24.ch> logo24;
    Scrambled<sizeof kLogo3.ch> logo3;
    Scrambled<sizeof kLogo5.ch> logo5;
    Scrambled<sizeof kLogo6.ch> logo6;
    Scrambled<sizeof kLogo7.ch> logo7;
    Scrambled<sizeof kLicensed.ch> licensed;
    Scrambled<sizeof kSerial.ch> serial;
    char edition[sizeof TV_EDITION];
    char version[sizeof TV_VERSION];
    char notice1[sizeof TV_NOTICE1];
    char notice2[sizeof TV_NOTICE2];
};

constexpr BannerTexts kTexts = {kLogo1,  kLogo24, kLogo3,     kLogo5,     kLogo6,          kLogo7,
                                kLicensed, kSerial, TV_EDITION, TV_VERSION, TV_NOTICE1, TV_NOTICE2};
#undef TV_EDITION
#undef TV_VERSION

#define TV_SCRAMBLED(s) offsetof(BannerTexts, s), sizeof kTexts.s.ch
#define TV_PLAIN(s) offsetof(BannerTexts, s), sizeof kTexts.s - 1
const BannerLine kBanner[] = {
    {TV_SCRAMBLED(logo1), 6, 11, kLogoKey, 0, false},
    {TV_SCRAMBLED(logo24), 7, 11, kLogoKey, 0, false},
    {TV_SCRAMBLED(logo3), 8, 11, kLogoKey, 0, false},
    {TV_SCRAMBLED(logo24), 9, 11, kLogoKey, 0, false},
    {TV_SCRAMBLED(logo5), 10, 11, kLogoKey, 0, false},
    {TV_SCRAMBLED(logo6), 11, 11, kLogoKey, 0, false},
    {TV_SCRAMBLED(logo7), 12, 11, kLogoKey, 0, false},
    {TV_SCRAMBLED(licensed), 11, 31, kLogoKey, 0, true},
    {TV_PLAIN(edition), 13, 21, 0, 40, false},
    {TV_PLAIN(version), 14, 16, 0, 50, false},
    {TV_PLAIN(notice1), 16, 25, 0, 0, true},
    {TV_PLAIN(notice2), 17, 18, 0, 0, true},
    {TV_SCRAMBLED(serial), 18, 32, kSerialKey, 0, true},
};
#undef TV_SCRAMBLED
#undef TV_PLAIN
#undef TV_NOTICE1
#undef TV_NOTICE2

// The text of a banner line, unscrambled, padded and centred as drawn.
Text BannerText(const BannerLine& l) {
    Text t = UnscrambleText(MakeText(reinterpret_cast<const uint8_t*>(&kTexts) + l.at, l.len), l.key);
    if (l.width != 0) t = CentreText(PadRight(t, l.width));
    return t;
}

// ============================================================================
// Wallpaper
// ============================================================================

constexpr int kWallpaperWords = 139;
constexpr uint32_t kColourSeed = 0x2E1F0C93;  // the generator's fixed start

// The next colour 0-15 from the generator, from the high bits of a 32-bit
// linear congruential step.
uint8_t NextColour(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint8_t>(state >> 28);
}

}  // namespace

// ============================================================================
// Routines
// ============================================================================

Text UnscrambleText(const Text& stored, uint8_t constant) {
    Text t = stored;
    for (int i = 0; i < t.len; ++i) t.ch[i] = static_cast<uint8_t>(t.ch[i] ^ constant);
    return t;
}

Text LogoRow(int row) {
    return BannerText(kBanner[row >= 1 && row <= 7 ? row - 1 : 1]);  // any other: rows 2 and 4
}

void DrawBanner() {
    uint8_t a = 0x71;  // logo and release lines: blue on light grey
    uint8_t b = 0x70;  // the other lines: black on light grey
    if (kit::CurrentDisplay() == kit::kMonoHerc) a = b = kit::MapColor(0x70);
    uint8_t panel = kit::MapColor(0x70);
    kit::SetBorder(0);
    kit::Window(5, 4, 75, 20);
    kit::SetTextAttr(panel);
    kit::ClrScr();
    kit::FrameWindow(6, 4, 74, 20, panel, panel, MakeText(""));
    kit::Window(1, 1, 80, 25);
    kit::SetTextAttr(kit::MapColor(0x0F));

    for (const BannerLine& l : kBanner) kit::FastWrite(BannerText(l), l.row, l.col, l.other ? b : a);
}

void TitleScreen() {
    kit::ClrScr();
    CursorOff();
    // Every run starts the generator afresh, so every run shows the same colours.
    uint32_t state = kColourSeed;
    for (int i = 0; i < kWallpaperWords; ++i) {
        uint8_t colour;
        do colour = NextColour(state);
        while (colour == 0 || colour == 8);  // never black or dark grey
        kit::TextColor(colour);
        kit::Write("*INSTALLATION*");
    }
    PutText(CentreText(PadRight(MakeText("Press any key to begin installation procedure"), 80)), 24, 0,
            kEditing);
    DiscardTypeAhead();
    DrawBanner();
    while (!kit::KeyPressed()) {
    }
    // The key that ends the screen, and any typed with it, go no further.
    while (kit::KeyPressed()) ReadKeyCode();
}

}  // namespace tv
