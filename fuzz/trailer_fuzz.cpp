// The release ZIP's trailer through the verdict: RunIntegrityTest over a file
// made of the input, against a reference computed here from the trailer rules
// with the byte-at-a-time checks; the warning screen is answered. Then the pure
// hexadecimal and plausibility routines against plain 64-bit arithmetic.
//
// Input: the file as it stands. Its last byte also steers the run (it is one of
// the three trailer bytes that the test never reads): bit 0 answers the warning
// with ESC instead of F10; bit 7 makes the size that the directory search
// reported differ from the file's (the file changed after the search) by the
// byte before it times 64, signed. (A stamped trailer ends in CR LF: F10 and the
// true size.)
#include <stdint.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "container/format.h"
#include "integrity/checks.h"
#include "platform/bios/bios.h"
#include "integrity/integrity.h"
#include "platform/script/script.h"
#include "screen/screen.h"

namespace {

// ---- The reference --------------------------------------------------------

int64_t Digit(uint8_t c) {
    if (c <= '9') return static_cast<int64_t>(c) - 0x30;
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
    return static_cast<int64_t>(c) - 0x37;
}

// The digits' value modulo 2^bits.
uint32_t Hex(const uint8_t* t, size_t n, int bits) {
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 16 + Digit(t[i]);
    uint64_t m = bits == 32 ? 0xFFFFFFFFull : 0xFFFFull;
    return static_cast<uint32_t>(static_cast<uint64_t>(v) & m);
}

int32_t Plausible(int32_t covered, int32_t size) {
    if (static_cast<int64_t>(covered) < static_cast<int64_t>(size) - 8192 || covered > size) return size;
    return covered;
}

// The verdict that the test must reach on file, with size as the search saw it.
bool ExpectPass(const uint8_t* file, size_t fileSize, int32_t size) {
    if (size < 70) return false;
    int64_t from = static_cast<int64_t>(size) - 70;
    if (from + 67 > static_cast<int64_t>(fileSize)) return false;  // the trailer read comes up short
    const uint8_t* trailer = file + from;
    int32_t covered = Plausible(static_cast<int32_t>(Hex(trailer + 5, 5, 32) - 2u), size);
    if (covered > static_cast<int64_t>(fileSize)) return false;  // the scan comes up short
    uint16_t acc[4];
    for (int k = 0; k < 4; ++k) acc[k] = tv::kAccumulators[k].start;
    for (int32_t at = 0; at < covered; at += tv::kScanChunk) {
        uint32_t n = static_cast<uint32_t>(covered - at < tv::kScanChunk ? covered - at : tv::kScanChunk);
        for (int k = 0; k < 4; ++k)
            acc[k] = tv::FeedChunk(acc[k], tv::kAccumulators[k].excluded, tv::kAccumulators[k].mask, file + at, n);
    }
    for (int k = 0; k < 4; ++k)
        if (Hex(trailer + 10 + 4 * k, 4, 16) != acc[k]) return false;
    return true;
}

// ---- The pure routines ------------------------------------------------------

void CheckPure(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size && i < 64; ++i)
        FUZZ_CHECK(tv::HexDigitValue(data[i]) == Digit(data[i]), "HexDigitValue(%02x)", data[i]);
    for (size_t n = 0; n <= 9 && n <= size; ++n) {
        FUZZ_CHECK(static_cast<uint32_t>(tv::HexToLong(data, n)) == Hex(data, n, 32), "HexToLong of %zu digits", n);
        FUZZ_CHECK(tv::HexToWord(data, n) == Hex(data, n, 16), "HexToWord of %zu digits", n);
    }
    if (size >= 8) {
        int32_t a = static_cast<int32_t>(tv::GetInt32(data));
        int32_t b = static_cast<int32_t>(tv::GetInt32(data + 4));
        int32_t got = tv::PlausibleCovered(a, b);
        FUZZ_CHECK(got == Plausible(a, b), "PlausibleCovered(%d, %d) = %d", a, b, got);
        // The two ends of the plausible range and their neighbours, for this size.
        const int64_t edges[] = {-8193, -8192, -8191, -1, 0, 1};
        for (int64_t e : edges) {
            int64_t c = static_cast<int64_t>(b) + e;
            if (c < INT32_MIN || c > INT32_MAX) continue;
            int32_t ci = static_cast<int32_t>(c);
            FUZZ_CHECK(tv::PlausibleCovered(ci, b) == Plausible(ci, b), "PlausibleCovered(%d, %d)", ci, b);
        }
    }
    if (size >= 67 + 4) {
        int32_t s = static_cast<int32_t>(tv::GetInt32(data + 67));
        int32_t want = Plausible(static_cast<int32_t>(Hex(data + 5, 5, 32) - 2u), s);
        FUZZ_CHECK(tv::CoveredLength(data, s) == want, "CoveredLength for size %d", s);
    }
}

// ---- The run ----------------------------------------------------------------

bool warned = false;  // the warning screen was up when a key was read

void OnKey(int) {
    if (script::ScreenRow(5).substr(5, 8) == "WARNING!") warned = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::CwdGuard cwd;
    CheckPure(data, size);

    uint8_t steer = size > 0 ? data[size - 1] : 0;
    bool answerEsc = (steer & 1) != 0;
    int32_t found = static_cast<int32_t>(size);
    if ((steer & 0x80) && size >= 2) found += static_cast<int8_t>(data[size - 2]) * 64;
    bool pass = ExpectPass(data, size, found);

    const std::string& drive = fuzz::Drive();
    fuzz::ClearDrive();
    mkdir((drive + "/REL").c_str(), 0777);
    fuzz::WriteHostFile(drive + "/REL/TL-1062V.ZIP", data, size);
    fuzz::StartDos(drive, drive + "/TL-1062V.EXE");

    // Type-ahead before the verdict, then what the user types on the warning
    // screen: keys that do nothing and the answer.
    script::PushKey(script::kF10);
    script::PushKey(script::kEnter);
    script::PushPause();
    script::PushKey(script::kEnter);
    script::PushText("y");
    script::PushKey(script::kF9);
    script::PushKey(answerEsc ? script::kEsc : script::kF10);
    warned = false;
    script::SetReadHook(OnKey);
    static int32_t foundSize;
    foundSize = found;
    int code = script::Run([] { tv::RunIntegrityTest(tv::MakeText("C:\\REL"), tv::MakeText("TL-1062V.ZIP"), foundSize); });
    script::SetReadHook(nullptr);

    if (pass) {
        FUZZ_CHECK(code == -1, "a passing release: exit %d", code);
        FUZZ_CHECK(!warned && script::KeysLeft() == 6, "a passing release read keys (%d left)", script::KeysLeft());
    } else if (answerEsc) {
        FUZZ_CHECK(code == 0 && warned, "a failing release answered with ESC: exit %d, warned %d", code, warned);
        FUZZ_CHECK(script::PlainOutput().find("Tollvane installation cancelled.") != std::string::npos ||
                       script::ScreenRow(0).find("Tollvane installation cancelled.") != std::string::npos,
                   "the cancel was not reported");
    } else {
        FUZZ_CHECK(code == -1 && warned && script::KeysLeft() == 0, "a failing release answered with F10: exit %d, warned %d, %d keys left",
                   code, warned, script::KeysLeft());
    }
    if (code == -1) FUZZ_CHECK(!bios::CursorVisible(), "the cursor is shown after the test");
    dos::ResetFiles();
    return 0;
}
