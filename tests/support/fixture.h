// Shared test fixtures: a freshly reset platform and installer state, the screen
// read back as text, and a temporary directory mapped as drive C:.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "installer/state.h"
#include "platform/script.h"

// Characters of row `row` (0-24), columns col to col + len - 1, as a string.
inline std::string RowText(int row, int col, int len) {
    return script::ScreenRow(row).substr(static_cast<size_t>(col), static_cast<size_t>(len));
}

// Attribute byte of the cell (row, col), 0-based.
inline uint8_t Attr(int row, int col) { return script::AttrAt(row, col); }

// Every test starts on a blank colour screen with the installer state reset.
// UseMono() switches to a monochrome adapter (and sets tv::isMono to match).
class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        script::Reset(true);
        tv::ResetInstallerState();
        tv::DetectVideo();
    }
    static void UseMono() {
        script::Reset(false);
        tv::ResetInstallerState();
        tv::DetectVideo();
    }
};

// A new empty directory under /tmp; removed again by RemoveTree.
inline std::string MakeTempDir() {
    char pattern[] = "/tmp/tollvane-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    return made ? std::string(made) : std::string();
}

inline void RemoveTree(const std::string& dir) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

// ScreenTest with a temporary directory mapped as drive C: (TOLLVANE_DRIVE_C)
// and made the host's working directory, so that the file layer starts in C:\.
// `drive` is the host path of C:\. The program path defaults to a file that does
// not exist; tests that need the installer's own file call script::SetProgram again.
class DriveTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        char cwd[4096];
        oldCwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
        drive = MakeTempDir();
        setenv("TOLLVANE_DRIVE_C", drive.c_str(), 1);
        ASSERT_EQ(chdir(drive.c_str()), 0);
        script::SetProgram((drive + "/TL-1062V.EXE").c_str());
    }
    void TearDown() override {
        dos::ResetFiles();
        if (chdir(oldCwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd;
        unsetenv("TOLLVANE_DRIVE_C");
        RemoveTree(drive);
    }
    std::string drive;   // host directory that is C:\ .
    std::string oldCwd;  // host working directory before the test
};
