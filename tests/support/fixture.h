// Shared test fixtures: a freshly reset platform and installer state, the screen
// read back as text, and a temporary directory mapped as drive C:.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "platform/script/script.h"
#include "screen/screen.h"
#include "support/drive.h"

// Characters of row `row` (0-24), columns col to col + len - 1, as a string.
inline std::string RowText(int row, int col, int len) {
    return script::ScreenRow(row).substr(static_cast<size_t>(col), static_cast<size_t>(len));
}

// Attribute byte of the cell (row, col), 0-based.
inline uint8_t Attr(int row, int col) { return script::AttrAt(row, col); }

// s cut or filled with spaces to width, as a field of that width shows it.
inline std::string Padded(const std::string& s, size_t width) {
    std::string r = s.substr(0, width);
    r.resize(width, ' ');
    return r;
}

// Every test starts on a blank colour screen with the installer state reset.
// UseMono() switches to a monochrome adapter (and sets tv::isMono to match).
class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override { tvtest::ResetRun(true); }
    static void UseMono() { tvtest::ResetRun(false); }
};

// ScreenTest on a temporary drive C: (see TempDrive), started in C:\. The
// program path is a file C:\TL-1062V.EXE that the test may or may not make;
// fixtures that start elsewhere call drive.Start again.
class DriveTest : public ScreenTest {
  protected:
    void SetUp() override { drive.Start("", drive.Path("TL-1062V.EXE")); }
    tvtest::TempDrive drive;
};
