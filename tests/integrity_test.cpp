// The integrity test: the CRC arithmetic and the hex fields, the one-pass scan
// against the byte-at-a-time reference, and RunIntegrityTest on stamped files
// in a temporary drive C: with the gauge, the verdict and the warning screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "integrity/checks.h"
#include "integrity/integrity.h"
#include "platform/bios/bios.h"
#include "platform/script/script.h"
#include "screen/screen.h"
#include "support/drive.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

// The reference: FeedChunk for accumulator 1 to 4 in turn over chunks of 16,384.
void ReferenceChecks(const uint8_t* data, size_t size, uint16_t acc[4]) {
    for (int k = 0; k < 4; ++k) acc[k] = tv::kAccumulators[k].start;
    for (size_t off = 0; off < size; off += 16384) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(16384, size - off));
        for (int k = 0; k < 4; ++k)
            acc[k] = tv::FeedChunk(acc[k], tv::kAccumulators[k].excluded, tv::kAccumulators[k].mask,
                                   data + off, n);
    }
}

std::string Hex(uint32_t v, int digits, bool lower = false) {
    char buf[16];
    snprintf(buf, sizeof buf, lower ? "%0*x" : "%0*X", digits, v);
    return buf;
}

// ============================================================================
// Arithmetic
// ============================================================================

TEST(Crc, StepOverDigitsGivesCheckValue) {
    tv::crcRegister = 0;
    for (const char* p = "123456789"; *p; ++p) tv::Crc16Step(static_cast<uint8_t>(*p));
    EXPECT_EQ(tv::crcRegister, 0x31C3);
}

TEST(Crc, TableIsTheBitwiseRemainder) {
    const uint16_t* t = tv::CrcTable();
    EXPECT_EQ(t[0], 0x0000);
    EXPECT_EQ(t[1], 0x1021);
    EXPECT_EQ(t[2], 0x2042);
    EXPECT_EQ(t[3], 0x3063);
    for (int i = 0; i < 256; ++i) {
        uint32_t r = static_cast<uint32_t>(i) << 16;  // i * x^16, reduced bit by bit
        for (int bit = 23; bit >= 16; --bit)
            if (r & (1u << bit)) r ^= 0x11021u << (bit - 16);
        EXPECT_EQ(t[i], r) << "entry " << i;
    }
}

TEST(Crc, StepKeepsSixteenBits) {
    tv::crcRegister = 0xFFFF;
    tv::Crc16Step(0x00);
    // table[0xFF] ^ 0xFF00
    EXPECT_EQ(tv::crcRegister, static_cast<uint16_t>(tv::CrcTable()[0xFF] ^ 0xFF00));
}

TEST(Hex, DigitValues) {
    struct Case { uint8_t c; int32_t v; } cases[] = {
        {'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15}, {'G', 16},
        {'Z', 35}, {'z', 35}, {'/', -1}, {' ', -16}, {0, -48}, {':', 3}, {'@', 9},
        {'[', 36}, {0xFF, 200},
    };
    for (const Case& c : cases) EXPECT_EQ(tv::HexDigitValue(c.c), c.v) << "char " << int(c.c);
}

TEST(Hex, LongAndWordConversions) {
    struct Case { const char* text; int32_t asLong; uint16_t asWord; } cases[] = {
        {"", 0, 0},
        {"00002", 2, 2},
        {"FFFFF", 0xFFFFF, 0xFFFF},
        {"fffff", 0xFFFFF, 0xFFFF},
        {"0001a", 26, 26},
        {"1A2b", 0x1A2B, 0x1A2B},
        {"12345", 0x12345, 0x2345},
        {"G", 16, 16},
        {"1G", 32, 32},
        {" 1", -255, 0xFF01},                // blank: -16
        {"-", -3, 0xFFFD},                   // '-' is 0x2D: -3
        {"FFFFFFFFF", -1, 0xFFFF},           // nine digits wrap in 32 bits
        {"80000000", INT32_MIN, 0},          // 2^31 wraps to the most negative value
        {"zzzzzzzzzz", 0x55555553, 0x5553},  // 35 each, wrapping
    };
    for (const Case& c : cases) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(c.text);
        size_t n = strlen(c.text);
        EXPECT_EQ(tv::HexToLong(p, n), c.asLong) << '"' << c.text << '"';
        EXPECT_EQ(tv::HexToWord(p, n), c.asWord) << '"' << c.text << '"';
    }
}

TEST(Trailer, PlausibilityRule) {
    struct Case { int32_t covered, size, result; } cases[] = {
        {100000 - 8192, 100000, 100000 - 8192},  // lower bound as it is
        {100000 - 8193, 100000, 100000},         // one below: whole file
        {100000, 100000, 100000},
        {100001, 100000, 100000},
        {0, 8192, 0},                            // covers nothing on a small file
        {0, 8193, 8193},
        {-2, 70, -2},                            // N = 0: plausible, covers nothing
        {INT32_MIN, INT32_MAX, INT32_MAX},
        {INT32_MAX, INT32_MIN + 5, INT32_MIN + 5},  // no overflow in size - 8192
    };
    for (const Case& c : cases)
        EXPECT_EQ(tv::PlausibleCovered(c.covered, c.size), c.result)
            << "covered " << c.covered << " size " << c.size;
}

TEST(Trailer, FieldsAtTheirOffsets) {
    std::string t = "xxxxx" "0ABCD" "1234" "abcd" "00FF" "ffff" + std::string(41, '.');
    ASSERT_EQ(t.size(), 67u);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(t.data());
    EXPECT_EQ(tv::CoveredLength(p, 0xABCD + 100), 0xABCD - 2);
    EXPECT_EQ(tv::ExpectedCheck(p, 0), 0x1234);
    EXPECT_EQ(tv::ExpectedCheck(p, 1), 0xABCD);
    EXPECT_EQ(tv::ExpectedCheck(p, 2), 0x00FF);
    EXPECT_EQ(tv::ExpectedCheck(p, 3), 0xFFFF);
    uint16_t acc[4] = {0x1234, 0xABCD, 0x00FF, 0xFFFF};
    EXPECT_EQ(tv::FirstMismatch(p, acc), 0);
    acc[2] = 0;
    acc[3] = 0;
    EXPECT_EQ(tv::FirstMismatch(p, acc), 3);  // stops at the first difference
}

// The rules of the accumulator constants (four different starting values,
// excluded positions and masks) are compile-time checks beside the table in
// integrity/checks.cpp: a table that broke them would not build.

// ============================================================================
// The one-pass scan
// ============================================================================

TEST(Scan, ChunkPassEqualsFourReferencePasses) {
    std::mt19937 gen(7);
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 31u, 32u, 33u, 255u, 256u, 257u, 511u, 512u,
                       513u, 1000u, 4095u, 16383u, 16384u}) {
        Bytes d = RandomBytes(n + 1, n);
        uint16_t acc[4], ref[4];
        for (int k = 0; k < 4; ++k) acc[k] = ref[k] = static_cast<uint16_t>(gen());
        tv::FeedChecks(acc, d.data(), n);
        for (int k = 0; k < 4; ++k)
            ref[k] = tv::FeedChunk(ref[k], tv::kAccumulators[k].excluded, tv::kAccumulators[k].mask,
                                   d.data(), n);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(acc[k], ref[k]) << "n " << n << " accumulator " << k + 1;
    }
}

TEST(Scan, WholeFileEqualsReferenceOnAwkwardSizes) {
    for (size_t n : {0ul, 1ul, 70ul, 16383ul, 16384ul, 16385ul, 32767ul, 40000ul, 49153ul, 100003ul}) {
        Bytes d = RandomBytes(n, static_cast<uint32_t>(n) * 31u + 1u);
        uint16_t acc[4], ref[4];
        tv::ComputeChecks(d.data(), static_cast<int32_t>(n), acc);
        ReferenceChecks(d.data(), n, ref);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(acc[k], ref[k]) << "size " << n << " accumulator " << k + 1;
    }
}

TEST(Scan, ExcludedByteAffectsOnlyTheOtherThree) {
    // A 40,000-byte run: chunks of 16,384, 16,384 and 7,232; the count of
    // positions restarts in every chunk.
    Bytes d = RandomBytes(40000, 99);
    uint16_t base[4];
    tv::ComputeChecks(d.data(), 40000, base);
    for (int k = 0; k < 4; ++k) {
        uint32_t p = tv::kAccumulators[k].excluded;
        uint32_t first = p == 0 ? 256 : p;  // 1-based position in a chunk
        for (uint32_t chunkStart : {0u, 16384u, 32768u})
            for (uint32_t pos : {first, first + 256, first + 256 * 20}) {
                size_t at = chunkStart + pos - 1;
                if (at >= d.size()) continue;
                Bytes e = d;
                e[at] ^= 0x5A;
                uint16_t acc[4];
                tv::ComputeChecks(e.data(), 40000, acc);
                for (int j = 0; j < 4; ++j) {
                    if (j == k)
                        EXPECT_EQ(acc[j], base[j]) << "accumulator " << k + 1 << " byte " << at;
                    else
                        EXPECT_NE(acc[j], base[j]) << "accumulator " << j + 1 << " byte " << at
                                                   << " (excluded by " << k + 1 << ")";
                }
            }
    }
}

TEST(Scan, ShortReadEndsTheScan) {
    struct Source {
        int reads = 0;
        uint8_t buf[16384] = {};
    } s;
    tv::ChunkSource src = {
        [](void* c, uint16_t ask, uint16_t* n) -> const uint8_t* {
            Source* me = static_cast<Source*>(c);
            *n = ++me->reads == 1 ? ask : 0;  // then nothing ever again
            return me->buf;
        },
        nullptr, &s};
    uint16_t acc[4];
    EXPECT_FALSE(tv::ScanChecks(src, 100000, acc));
    EXPECT_EQ(s.reads, 2);
    s.reads = 0;
    EXPECT_TRUE(tv::ScanChecks(src, 16384, acc));
    EXPECT_EQ(s.reads, 1);
}

// ============================================================================
// RunIntegrityTest on files in a temporary drive
// ============================================================================

// The release ZIP's stand-in: random bytes whose last 70 form a trailer.
struct Release {
    Bytes bytes;
};

// size bytes whose trailer names lengthField (N) and the values over the first
// `over` bytes (by the reference), or the given values.
Bytes Stamp(size_t size, uint32_t lengthField, size_t over, bool lower = false, uint32_t seed = 5) {
    Bytes d = RandomBytes(size, seed);
    size_t t = size - 70;
    std::string fields = Hex(lengthField, 5, lower);
    for (int k = 0; k < 4; ++k) fields += "0000";
    std::copy(fields.begin(), fields.end(), d.begin() + static_cast<long>(t + 5));
    uint16_t acc[4];
    ReferenceChecks(d.data(), over, acc);
    fields = Hex(lengthField, 5, lower);
    for (int k = 0; k < 4; ++k) fields += Hex(acc[k], 4, lower);
    std::copy(fields.begin(), fields.end(), d.begin() + static_cast<long>(t + 5));
    return d;
}

// Every observation of one run.
struct Observed {
    std::vector<int> gauge;              // filled cells after each chunk
    std::vector<std::string> warning;    // the screen when the first key was read
    std::vector<uint8_t> failedAttr;     // attributes of FAILED, VIRUS and the question
};
Observed seen;

int FilledCells() {
    int n = 0;
    while (n < 57 && script::AttrAt(15, 12 + n) == tv::MapColour(tv::kEditing)) ++n;
    return n;
}

class IntegrityRun : public ::testing::Test {
protected:
    void SetUp() override {
        drive.MakeDir("REL");
        Restart();
    }
    // A fresh platform and fresh observations for the next case.
    void Restart() {
        drive.Start();
        seen = Observed();
        tv::SetScanObserver([] { seen.gauge.push_back(FilledCells()); });
        script::SetReadHook([](int taken) {
            if (taken != 1) return;
            for (int r = 0; r < 25; ++r) seen.warning.push_back(script::ScreenRow(r));
            seen.failedAttr = {script::AttrAt(7, 21), script::AttrAt(10, 38), script::AttrAt(17, 12)};
        });
    }
    void TearDown() override {
        tv::SetScanObserver(nullptr);
        script::SetReadHook(nullptr);
    }

    void Write(const Bytes& b) { tvtest::WriteHost(drive.Path("REL/TL-1062V.ZIP"), b); }

    // Runs the test on the file with the size the search would report; returns
    // the exit code (-1 when RunIntegrityTest returned).
    static int32_t size_;
    int Run(int32_t foundSize) {
        size_ = foundSize;
        return script::Run([] {
            tv::RunIntegrityTest(tv::MakeText("C:\\REL"), tv::MakeText("TL-1062V.ZIP"), size_);
        });
    }
    // True when the test passed: it returned without reading a key.
    bool Passes(const Bytes& b) {
        Write(b);
        int rc = Run(static_cast<int32_t>(b.size()));
        return rc == -1 && seen.warning.empty();
    }

    tvtest::TempDrive drive;
};
int32_t IntegrityRun::size_ = 0;

TEST_F(IntegrityRun, StampedFilePassesAndClearsTheScreen) {
    Bytes b = Stamp(20000, 20000 - 65 + 2, 20000 - 65);
    EXPECT_TRUE(Passes(b));
    EXPECT_EQ(seen.gauge, std::vector<int>({46, 57}));
    for (int r = 0; r < 25; ++r) EXPECT_EQ(script::ScreenRow(r), std::string(80, ' ')) << "row " << r;
    EXPECT_FALSE(bios::CursorVisible());
}

// A release ZIP that is a link to the downloaded file is tested as that file.
TEST_F(IntegrityRun, LinkedReleaseZipPasses) {
    Bytes b = Stamp(20000, 20000 - 65 + 2, 20000 - 65);
    tvtest::WriteHost(drive.Beside("download.zip"), b);
    ASSERT_EQ(symlink(drive.Beside("download.zip").c_str(), drive.Path("REL/TL-1062V.ZIP").c_str()), 0);
    EXPECT_EQ(Run(static_cast<int32_t>(b.size())), -1);
    EXPECT_TRUE(seen.warning.empty());
}

TEST_F(IntegrityRun, LowerCaseTrailerPasses) {
    EXPECT_TRUE(Passes(Stamp(20000, 20000 - 65 + 2, 20000 - 65, true)));
}

TEST_F(IntegrityRun, AnyFlippedCoveredByteFails) {
    const size_t size = 20000, covered = size - 65;
    Bytes good = Stamp(size, covered + 2, covered);
    std::mt19937 gen(3);
    std::vector<size_t> positions = {0, 1, 255, 256, 511, 16383, 16384, 16385, covered - 6, covered - 1};
    for (int i = 0; i < 24; ++i) positions.push_back(gen() % covered);
    for (size_t pos : positions) {
        Bytes b = good;
        b[pos] ^= static_cast<uint8_t>(1u << (pos % 8));
        Restart();
        EXPECT_FALSE(Passes(b)) << "byte " << pos;
    }
    // Bytes outside the covered part that the test does not examine change nothing.
    for (size_t pos : {size - 40, size - 3, size - 1}) {
        Bytes b = good;
        b[pos] ^= 0x20;
        Restart();
        EXPECT_TRUE(Passes(b)) << "byte " << pos;
    }
}

TEST_F(IntegrityRun, WarningScreenThenF10Continues) {
    Bytes b = Stamp(20000, 20000 - 65 + 2, 100);  // values over the wrong length
    Write(b);
    script::PushKey(script::kEnter);
    script::PushText("y");
    script::PushKey(script::kF1);
    script::PushKey(script::kF10);
    script::PushText("z");  // after F10: stays for the next screen
    // All five are typed during the scan: the warning discards them all, so
    // nothing answers until the next keys.
    script::PushPause();
    script::PushKey(script::kEnter);
    script::PushKey(script::kF10);
    script::PushText("q");
    EXPECT_EQ(Run(20000), -1);
    EXPECT_EQ(script::KeysLeft(), 1);  // "q" is left for the next screen
    ASSERT_EQ(seen.warning.size(), 25u);
    const auto& w = seen.warning;
    struct Line { int row, col; std::string text; } lines[] = {
        {5, 5, "WARNING!"},
        {7, 5, "The release has FAILED the integrity test.  This means that it has"},
        {8, 5, "been modified by someone and is not the original release that left"},
        {9, 5, "the author's system.  This could indicate any number of things,"},
        {10, 5, "including the possibility that a VIRUS has been introduced to this"},
        {11, 5, "copy."},
        {17, 12, "Do you wish to continue with the installation anyway?"},
    };
    for (const Line& l : lines)
        EXPECT_EQ(w[static_cast<size_t>(l.row)].substr(static_cast<size_t>(l.col), l.text.size()), l.text)
            << "row " << l.row;
    uint8_t highlight = tv::MapColour(tv::kHighlight);
    EXPECT_EQ(seen.failedAttr, std::vector<uint8_t>({highlight, highlight, highlight}));
    bool status = false;
    for (const auto& row : w) status |= row.find("RELEASE FILE CORRUPT: F10-Install anyway, ESC-Cancel") != std::string::npos;
    EXPECT_TRUE(status);
    for (int r = 0; r < 25; ++r) EXPECT_EQ(script::ScreenRow(r), std::string(80, ' ')) << "row " << r;
}

TEST_F(IntegrityRun, WarningScreenEscCancels) {
    Write(Stamp(20000, 20000 - 65 + 2, 100));
    script::PushKey(script::kEsc);  // typed during the scan: discarded, not a cancel
    script::PushPause();
    script::PushText("n");
    script::PushKey(script::kEsc);
    EXPECT_EQ(Run(20000), 0);
    EXPECT_EQ(script::KeysLeft(), 0);
    EXPECT_FALSE(seen.warning.empty());
}

TEST_F(IntegrityRun, PassLeavesTypeAheadWaiting) {
    Write(Stamp(20000, 20000 - 65 + 2, 20000 - 65));
    script::PushKey(script::kEsc);
    EXPECT_EQ(Run(20000), -1);
    EXPECT_EQ(script::KeysLeft(), 1);
}

TEST_F(IntegrityRun, GaugeFillsOncePerChunk) {
    // Covered part of 40,000 bytes: 16,384 + 16,384 + 7,232.
    EXPECT_TRUE(Passes(Stamp(40065, 40002, 40000)));
    EXPECT_EQ(seen.gauge, std::vector<int>({23, 46, 57}));
}

TEST_F(IntegrityRun, PlausibilityBoundsOnTheFile) {
    // A 40,000-byte file: the first gauge step shows how much is covered
    // (16,384 * 57 / covered cells).
    const int32_t size = 40000;
    struct Case {
        int32_t n2;      // N - 2 in the trailer, values computed over it
        bool passes;
        int firstCells;
    } cases[] = {
        {size - 8192, true, 16384 * 57 / (size - 8192)},  // lower bound used as it is
        {size - 65, true, 16384 * 57 / (size - 65)},
        {size - 8193, false, 16384 * 57 / size},          // one below: whole file
        {size, false, 16384 * 57 / size},                 // upper bound: the whole file anyway
        {size + 1, false, 16384 * 57 / size},             // one above: whole file
        {0, false, 16384 * 57 / size},
    };
    for (const Case& c : cases) {
        Restart();
        size_t over = static_cast<size_t>(std::min(c.n2, size - 65));
        Bytes b = Stamp(static_cast<size_t>(size), static_cast<uint32_t>(c.n2 + 2), over);
        EXPECT_EQ(Passes(b), c.passes) << "N - 2 = " << c.n2;
        ASSERT_FALSE(seen.gauge.empty()) << "N - 2 = " << c.n2;
        EXPECT_EQ(seen.gauge[0], c.firstCells) << "N - 2 = " << c.n2;
        EXPECT_EQ(seen.gauge.back(), 57) << "N - 2 = " << c.n2;
    }
}

TEST_F(IntegrityRun, NothingCoveredPassesOnStartingValues) {
    // N = 2 covers nothing on a file of 8,192 bytes or less.
    auto withStarts = [](size_t size, int change) {
        Bytes b = RandomBytes(size, 11);
        std::string f = "00002";
        for (int k = 0; k < 4; ++k)
            f += Hex(static_cast<uint16_t>(tv::kAccumulators[k].start + (k == change ? 1 : 0)), 4);
        std::copy(f.begin(), f.end(), b.begin() + static_cast<long>(size - 65));
        return b;
    };
    struct Case { size_t size; int change; bool passes; } cases[] = {
        {8192, -1, true}, {5000, -1, true}, {70, -1, true},  // 70 bytes: trailer from offset 0
        {8192, 0, false}, {8192, 3, false},
        {8193, -1, false},  // N - 2 = 0 is below 8193 - 8192: whole file covered
    };
    for (const Case& c : cases) {
        Restart();
        EXPECT_EQ(Passes(withStarts(c.size, c.change)), c.passes) << "size " << c.size << " change " << c.change;
        if (c.size <= 8192) {
            EXPECT_TRUE(seen.gauge.empty()) << "size " << c.size;
        }
    }
}

TEST_F(IntegrityRun, TooShortOrMissingFileFails) {
    Bytes seventy = RandomBytes(70, 1);
    std::string f = "00002";
    for (int k = 0; k < 4; ++k) f += Hex(tv::kAccumulators[k].start, 4);
    std::copy(f.begin(), f.end(), seventy.begin() + 5);
    Bytes sixtyNine(seventy.begin() + 1, seventy.end());  // the same trailer, one byte short
    EXPECT_TRUE(Passes(seventy));
    Restart();
    EXPECT_FALSE(Passes(sixtyNine));
    EXPECT_TRUE(seen.gauge.empty());

    // A size that DOS reports negative (2 GB and more) has no trailer to read either.
    for (int32_t bad : {-1, INT32_MIN}) {
        Restart();
        EXPECT_EQ(Run(bad), 0) << bad;
        EXPECT_FALSE(seen.warning.empty()) << bad;
    }

    // Removed after the search: the warning follows, the gauge stays empty.
    drive.Remove("REL/TL-1062V.ZIP");
    Restart();
    EXPECT_EQ(Run(20000), 0);
    EXPECT_FALSE(seen.warning.empty());
    EXPECT_TRUE(seen.gauge.empty());
}

TEST_F(IntegrityRun, FileShorterThanReportedEndsTheScan) {
    // The file lost its last 3 bytes after the search (the trailer still reads):
    // covering the reported size asks for bytes that are not there.
    Bytes b = Stamp(20000, 20000 + 2, 20000);
    b.resize(20000 - 3);
    Write(b);
    script::PushPause();
    script::PushKey(script::kF10);
    EXPECT_EQ(Run(20000), -1);
    EXPECT_FALSE(seen.warning.empty());
    EXPECT_EQ(seen.gauge.size(), 2u);
}

}  // namespace
