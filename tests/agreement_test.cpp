// The terms agreement and release check screen: the AGREE field, the release
// directory field with its normalisation, the search for the release ZIP with
// its error line, and the integrity test on F10.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "installer/installer.h"
#include "platform/script/script.h"
#include "screen/screen.h"
#include "support/drive.h"

namespace {

using Screen = std::vector<std::string>;
std::vector<Screen> screens;   // the screen as it was before each key was read
std::vector<uint8_t> errorAttr;  // attribute at (21, 5) before each key

using tvtest::S;

class Agreement : public ::testing::Test {
protected:
    void SetUp() override {
        drive.MakeDir("REL");
        Restart();
    }
    // A fresh platform for the next case, with the hook in place again.
    void Restart() {
        drive.Start();
        screens.clear();
        errorAttr.clear();
        script::SetReadHook([](int) {
            Screen s;
            for (int r = 0; r < 25; ++r) s.push_back(script::ScreenRow(r));
            screens.push_back(s);
            errorAttr.push_back(script::AttrAt(21, 5));
        });
    }
    void TearDown() override { script::SetReadHook(nullptr); }

    // A release ZIP that fails the integrity test: the warning screen shows that
    // the test ran.
    void PutBadZip(const std::string& rel) {
        drive.WriteFile(rel, std::string(500, 'x'));
    }
    // One that passes: 70 bytes, N = 2, the four starting values (see checks.h).
    void PutGoodZip(const std::string& rel);

    int Run(const std::string& dir) {
        tv::releaseDir = tv::MakeText(dir.data(), dir.size());
        return script::Run([] { tv::AgreementScreen(tv::releaseDir); });
    }
    // The user types after the page has appeared.
    static void Agree() {
        script::PushPause();
        script::PushText("AGREE");
        script::PushKey(script::kEnter);
    }
    static bool Shows(const Screen& s, int row, const std::string& text) {
        return s[static_cast<size_t>(row)].find(text) != std::string::npos;
    }
    static bool IsTermsPage(const Screen& s) { return Shows(s, 2, "SOFTWARE LICENSE AGREEMENT"); }
    static bool IsDirPage(const Screen& s) {
        return Shows(s, 2, "SOFTWARE INSTALLATION") && Shows(s, 15, "DIRECTORY CONTAINING RELEASE \"ZIP\" FILE");
    }
    static bool IsWarning(const Screen& s) { return Shows(s, 5, "WARNING!"); }

    tvtest::TempDrive drive;
};

}  // namespace

#include "integrity/checks.h"

namespace {

void Agreement::PutGoodZip(const std::string& rel) {
    std::string t(70, '.');
    std::string f = "00002";
    for (const auto& a : tv::kAccumulators) {
        char h[8];
        snprintf(h, sizeof h, "%04X", a.start);
        f += h;
    }
    t.replace(5, f.size(), f);
    drive.WriteFile(rel, t);
}

TEST_F(Agreement, AgreeInAnyCaseGoesOn) {
    for (const char* word : {"agree", "Agree", "AGREE", "aGrEe"}) {
        Restart();
        script::PushPause();
        script::PushText(word);
        script::PushKey(script::kEnter);
        script::PushKey(script::kEsc);  // leaves the directory page without a test
        EXPECT_EQ(Run("C:\\REL"), -1) << word;
        ASSERT_EQ(screens.size(), 7u) << word;
        EXPECT_TRUE(IsTermsPage(screens[0])) << word;
        EXPECT_TRUE(IsDirPage(screens[6])) << word;
    }
}

TEST_F(Agreement, TermsPageLayout) {
    script::PushPause();
    script::PushKey(script::kEsc);
    EXPECT_EQ(Run("C:\\REL"), 0);
    ASSERT_EQ(screens.size(), 1u);
    const Screen& s = screens[0];
    EXPECT_EQ(s[5].substr(2, 21), "TERMS and CONDITIONS:");
    EXPECT_EQ(s[21].substr(2, 59), "Type \"AGREE\" if you understand and accept ALL these terms: ");
    EXPECT_EQ(s[21].substr(62, 5), "     ");
    bool status = false;
    for (const auto& row : s) status |= row.find("AGREEMENT: ESC-Cancel") != std::string::npos;
    EXPECT_TRUE(status);
}

TEST_F(Agreement, EscOnTheTermsPageCancels) {
    struct Case { const char* typed; } cases[] = {{""}, {"AGREE"}, {"agr"}};
    for (const Case& c : cases) {
        Restart();
        script::PushPause();
        script::PushText(c.typed);
        script::PushKey(script::kEsc);
        script::PushKey(script::kEsc);  // would leave the directory page: never read
        EXPECT_EQ(Run("C:\\REL"), 0) << c.typed;
        EXPECT_EQ(script::KeysLeft(), 1) << c.typed;
    }
}

TEST_F(Agreement, TypeAheadNeverReachesTheField) {
    script::PushText("AGREE");  // typed before the page appeared
    script::PushKey(script::kEnter);
    script::PushPause();
    script::PushKey(script::kEsc);
    EXPECT_EQ(Run("C:\\REL"), 0);
}

TEST_F(Agreement, ShortWordStaysOnTheTermsPage) {
    script::PushPause();
    script::PushText("AGRE");
    script::PushKey(script::kEnter);
    script::PushKey(script::kF10);  // any exit key confirms; the word is still short
    script::PushKey(script::kEnd);  // the cursor after the text: AGRE_
    script::PushText("e");
    script::PushKey(script::kF1);
    script::PushKey(script::kEsc);  // directory page
    EXPECT_EQ(Run("C:\\REL"), -1);
    ASSERT_EQ(screens.size(), 10u);
    EXPECT_TRUE(IsTermsPage(screens[5]));
    EXPECT_EQ(screens[5][21].substr(62, 5), "AGRE ");
    EXPECT_TRUE(IsTermsPage(screens[6]));
    EXPECT_TRUE(IsDirPage(screens[9]));
}

TEST_F(Agreement, DirectoryIsNormalisedAfterEveryEdit) {
    // Enter, then ESC: two edits, two normalisations.
    struct Case { std::string field, afterEnter, afterEsc; } cases[] = {
        {"c:\\release\\", "C:\\RELEASE", "C:\\RELEASE"},
        {"C:\\", "C:", "C:"},
        {"C:\\DL\\\\", "C:\\DL\\", "C:\\DL"},  // one backslash per edit
        {"  dl__ _", "  DL", "  DL"},           // trailing underscores too; leading blanks stay
        {"___", "", ""},
        {"", "", ""},
        {std::string(60, 'a'), std::string(56, 'A'), std::string(56, 'A')},  // the field holds 56
    };
    for (const Case& c : cases) {
        Restart();
        Agree();
        script::PushKey(script::kEnter);  // only normalises and redraws
        script::PushKey(script::kEsc);
        EXPECT_EQ(Run(c.field), -1) << c.field;
        EXPECT_EQ(S(tv::releaseDir), c.afterEsc) << c.field;
        ASSERT_EQ(screens.size(), 8u) << c.field;
        std::string padded = c.afterEnter + std::string(56 - c.afterEnter.size(), ' ');
        EXPECT_EQ(screens[7][17].substr(12, 56), padded) << c.field;
        EXPECT_TRUE(IsDirPage(screens[7])) << c.field;
    }
}

TEST_F(Agreement, MissingZipShowsTheErrorLine) {
    Agree();
    script::PushKey(script::kF10);
    script::PushKey(script::kEsc);  // leaves without a test, error line still there
    EXPECT_EQ(Run("c:\\nowhere\\"), -1);
    ASSERT_EQ(screens.size(), 8u);
    std::string error = "ERROR: \"C:\\NOWHERE\\TL-1062V.ZIP\" not found!";
    EXPECT_EQ(screens[7][21].substr(5, 72), error + std::string(72 - error.size(), ' '));
    EXPECT_EQ(errorAttr[7], tv::MapColour(tv::kHighlight));
    EXPECT_TRUE(IsDirPage(screens[7]));
    for (int r = 0; r < 25; ++r) EXPECT_EQ(script::ScreenRow(r), std::string(80, ' ')) << "row " << r;
}

TEST_F(Agreement, LongErrorLineIsCut) {
    std::string dir = "C:\\" + std::string(50, 'D');
    Agree();
    script::PushKey(script::kF10);
    script::PushKey(script::kEsc);
    EXPECT_EQ(Run(dir), -1);
    ASSERT_EQ(screens.size(), 8u);
    std::string error = "ERROR: \"" + dir + "\\TL-1062V.ZIP\" not found!";
    EXPECT_EQ(screens[7][21].substr(5, 72), error.substr(0, 72));
    EXPECT_EQ(screens[7][21].substr(77, 2), "  ");
}

TEST_F(Agreement, F10WithTheZipRunsTheTest) {
    struct Case { std::string dir, zip; } cases[] = {
        {"C:\\REL", "REL/TL-1062V.ZIP"},
        {"c:\\rel\\", "REL/TL-1062V.ZIP"},
        {"C:\\", "TL-1062V.ZIP"},  // the root of drive C:
    };
    for (const Case& c : cases) {
        Restart();
        PutBadZip(c.zip);
        Agree();
        script::PushKey(script::kF10);
        script::PushPause();
        script::PushKey(script::kF10);  // install anyway
        EXPECT_EQ(Run(c.dir), -1) << c.dir;
        ASSERT_EQ(screens.size(), 8u) << c.dir;
        EXPECT_TRUE(IsWarning(screens[7])) << c.dir;
        for (int r = 0; r < 25; ++r) EXPECT_EQ(script::ScreenRow(r), std::string(80, ' ')) << "row " << r;
        drive.Remove(c.zip);
    }
}

TEST_F(Agreement, PassedTestReturns) {
    PutGoodZip("REL/TL-1062V.ZIP");
    Agree();
    script::PushKey(script::kF10);
    script::PushPause();
    script::PushText("n");  // the next screen's key
    EXPECT_EQ(Run("C:\\REL"), -1);
    EXPECT_EQ(screens.size(), 7u);
    EXPECT_EQ(script::KeysLeft(), 1);
}

TEST_F(Agreement, WarningEscCancels) {
    PutBadZip("REL/TL-1062V.ZIP");
    Agree();
    script::PushKey(script::kF10);
    script::PushPause();
    script::PushKey(script::kEsc);
    EXPECT_EQ(Run("C:\\REL"), 0);
}

TEST_F(Agreement, EnterOnlyNormalisesAndEscSkipsTheTest) {
    PutBadZip("REL/TL-1062V.ZIP");
    Agree();
    script::PushKey(script::kEnter);
    script::PushKey(script::kDown);
    script::PushKey(script::kF9);
    script::PushKey(script::kEsc);
    EXPECT_EQ(Run("c:\\rel"), -1);
    ASSERT_EQ(screens.size(), 10u);
    for (size_t i = 6; i < 10; ++i) {
        EXPECT_TRUE(IsDirPage(screens[i])) << i;
        EXPECT_FALSE(IsWarning(screens[i])) << i;
    }
    EXPECT_EQ(S(tv::releaseDir), "C:\\REL");
    for (int r = 0; r < 25; ++r) EXPECT_EQ(script::ScreenRow(r), std::string(80, ' ')) << "row " << r;
}

TEST_F(Agreement, DirectoryPageLayout) {
    Agree();
    script::PushKey(script::kEsc);
    EXPECT_EQ(Run("C:\\REL"), -1);
    ASSERT_EQ(screens.size(), 7u);
    const Screen& s = screens[6];
    struct Line { int row, col; std::string text; } lines[] = {
        {6, 5, "The integrity test verifies that the release file that you are about"},
        {7, 5, "to install is unmodified and in its original form.  This ensures that"},
        {8, 5, "the software is distributed exactly as the author intended.  If this"},
        {9, 5, "test fails, you may continue with the installation, but it will not"},
        {10, 5, "certified as an official release and we ask that you not distribute"},
        {11, 5, "TL-1062V.ZIP further."},
        {15, 11, "DIRECTORY CONTAINING RELEASE \"ZIP\" FILE"},
        {17, 12, "C:\\REL" + std::string(50, ' ')},
    };
    for (const Line& l : lines) EXPECT_EQ(s[static_cast<size_t>(l.row)].substr(static_cast<size_t>(l.col), l.text.size()), l.text) << "row " << l.row;
    EXPECT_EQ(static_cast<uint8_t>(s[15][10]), 0xDA) << "small frame corner";
    EXPECT_EQ(static_cast<uint8_t>(s[19][69]), 0xD9) << "small frame corner";
    bool status = false;
    for (const auto& row : s) status |= row.find("INTEGRITY TEST: F10-Perform test, ESC-Skip test") != std::string::npos;
    EXPECT_TRUE(status);
}

}  // namespace
