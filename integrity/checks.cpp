// The arithmetic of the integrity test (see checks.h). No I/O, no library calls:
// this file is part of the installer image and of the release tool.
//
// Contents: tables (filled at start-up), the reference step and FeedChunk, the
// one-pass scan of a chunk, hex fields and the trailer, the chunk loop.
#include "integrity/checks.h"

namespace tv {

// ============================================================================
// Tables
// ============================================================================

namespace {

// f[0] is the CRC table. f[1][x] is the register after byte x and then a zero
// byte, from a register of 0: with it two bytes go through in one step,
//   reg' = f[1][(reg >> 8) ^ d0] ^ f[0][(reg & 0xFF) ^ d1],
// because the step is linear and a register (h, l) is the same as h and l XORed
// into the next two bytes.
//
// Both tables are filled at start-up into zero-initialised memory: as constant
// data they would cost the program image 1,024 bytes of its file, filled they
// cost only the loop below. Nothing may use them from another file's static
// initialiser, which could run before this one.
struct CrcTables {
    uint16_t f[2][256];
};

// Entry i of f[1]: byte i and then a zero byte through the step, from a register of 0.
constexpr uint16_t PairEntry(uint8_t i) {
    uint16_t v = CrcTableEntry(i);
    return static_cast<uint16_t>(CrcTableEntry(static_cast<uint8_t>(v >> 8)) ^ static_cast<uint16_t>(v << 8));
}

static_assert(CrcTableEntry(1) == 0x1021 && CrcTableEntry(2) == 0x2042 && CrcTableEntry(3) == 0x3063,
              "CRC table");
static_assert(PairEntry(1) == 0x3331 && PairEntry(0x80) == 0x1B98 && PairEntry(0xFF) == 0x03FF,
              "two-byte table");

CrcTables tables;  // zero until FillTables has run, before main

bool FillTables() {
    for (int i = 0; i < 256; ++i) {
        tables.f[0][i] = CrcTableEntry(static_cast<uint8_t>(i));
        tables.f[1][i] = PairEntry(static_cast<uint8_t>(i));
    }
    return true;
}

// A dynamic initialiser: in every program this file is part of, it runs before
// main, or at the latest before the first use of anything defined here.
const bool tablesFilled = FillTables();

// The excluded position p as a 0-based offset within a 256-byte stretch.
constexpr uint32_t SkipOffset(int k) { return (kAccumulators[k].excluded + 255u) & 255u; }

// The one-pass scan visits the excluded offsets in accumulator order.
static_assert(SkipOffset(0) < SkipOffset(1) && SkipOffset(1) < SkipOffset(2) &&
                  SkipOffset(2) < SkipOffset(3),
              "excluded positions must be distinct and in ascending order of their offsets");
static_assert(kAccumulators[0].start != kAccumulators[1].start &&
                  kAccumulators[0].start != kAccumulators[2].start &&
                  kAccumulators[0].start != kAccumulators[3].start &&
                  kAccumulators[1].start != kAccumulators[2].start &&
                  kAccumulators[1].start != kAccumulators[3].start &&
                  kAccumulators[2].start != kAccumulators[3].start,
              "starting values must differ");
static_assert(kAccumulators[0].mask != kAccumulators[1].mask &&
                  kAccumulators[0].mask != kAccumulators[2].mask &&
                  kAccumulators[0].mask != kAccumulators[3].mask &&
                  kAccumulators[1].mask != kAccumulators[2].mask &&
                  kAccumulators[1].mask != kAccumulators[3].mask &&
                  kAccumulators[2].mask != kAccumulators[3].mask,
              "masks must differ");

}  // namespace

const uint16_t* CrcTable() { return tables.f[0]; }

// ============================================================================
// The reference step
// ============================================================================

uint16_t crcRegister;  // read and written by every Crc16Step

void Crc16Step(uint8_t b) {
    crcRegister = static_cast<uint16_t>(tables.f[0][(crcRegister >> 8) ^ b] ^
                                        static_cast<uint16_t>(crcRegister << 8));
}

uint16_t FeedChunk(uint16_t start, uint8_t excluded, uint16_t mask, const uint8_t* chunk, uint32_t n) {
    crcRegister = start;
    for (uint32_t i = 1; i <= n; ++i)
        if ((i & 255u) != excluded) Crc16Step(chunk[i - 1]);
    return static_cast<uint16_t>(crcRegister ^ mask);
}

// ============================================================================
// One pass over a chunk for all four accumulators
// ============================================================================

namespace {

// The four registers of one chunk, kept in locals by the compiler.
struct Registers {
    uint32_t r[kAccumulatorCount];
};

inline uint32_t Step(uint32_t r, uint32_t b) {
    return tables.f[0][(r >> 8) ^ b] ^ ((r << 8) & 0xFFFFu);
}

// All four registers over [p, end), two bytes at a time; the four chains are
// independent, so the processor runs them side by side.
inline void FeedAll(Registers& g, const uint8_t* p, const uint8_t* end) {
    const uint16_t* f0 = tables.f[0];
    const uint16_t* f1 = tables.f[1];
    uint32_t r0 = g.r[0], r1 = g.r[1], r2 = g.r[2], r3 = g.r[3];
    while (end - p >= 2) {
        uint32_t d0 = p[0], d1 = p[1];
        r0 = f1[(r0 >> 8) ^ d0] ^ f0[(r0 & 0xFFu) ^ d1];
        r1 = f1[(r1 >> 8) ^ d0] ^ f0[(r1 & 0xFFu) ^ d1];
        r2 = f1[(r2 >> 8) ^ d0] ^ f0[(r2 & 0xFFu) ^ d1];
        r3 = f1[(r3 >> 8) ^ d0] ^ f0[(r3 & 0xFFu) ^ d1];
        p += 2;
    }
    if (p < end) {
        uint32_t b = *p;
        r0 = Step(r0, b);
        r1 = Step(r1, b);
        r2 = Step(r2, b);
        r3 = Step(r3, b);
    }
    g.r[0] = r0;
    g.r[1] = r1;
    g.r[2] = r2;
    g.r[3] = r3;
}

// The byte at accumulator k's excluded position: every other register takes it.
inline void FeedAllBut(Registers& g, int k, uint32_t b) {
    for (int j = 0; j < kAccumulatorCount; ++j)
        if (j != k) g.r[j] = Step(g.r[j], b);
}

}  // namespace

void StartChecks(uint16_t acc[kAccumulatorCount]) {
    for (int k = 0; k < kAccumulatorCount; ++k) acc[k] = kAccumulators[k].start;
}

void FeedChecks(uint16_t acc[kAccumulatorCount], const uint8_t* chunk, uint32_t n) {
    Registers g;
    for (int k = 0; k < kAccumulatorCount; ++k) g.r[k] = acc[k];
    // Stretches of 256 bytes: in each, accumulator k leaves out the byte at
    // SkipOffset(k), and the offsets come in ascending order.
    for (uint32_t base = 0; base < n; base += 256) {
        uint32_t stop = n - base < 256 ? n : base + 256;
        uint32_t pos = base;
        for (int k = 0; k < kAccumulatorCount; ++k) {
            uint32_t skip = base + SkipOffset(k);
            if (skip >= stop) break;
            FeedAll(g, chunk + pos, chunk + skip);
            FeedAllBut(g, k, chunk[skip]);
            pos = skip + 1;
        }
        FeedAll(g, chunk + pos, chunk + stop);
    }
    for (int k = 0; k < kAccumulatorCount; ++k)
        acc[k] = static_cast<uint16_t>(g.r[k] ^ kAccumulators[k].mask);
}

// ============================================================================
// Hexadecimal fields and the trailer
// ============================================================================

int32_t HexDigitValue(uint8_t c) {
    if (c <= 0x39) return static_cast<int32_t>(c) - 0x30;
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 0x20);
    return static_cast<int32_t>(c) - 0x37;
}

int32_t HexToLong(const uint8_t* text, size_t n) {
    // Unsigned arithmetic wraps where a signed overflow would be undefined.
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 16u + static_cast<uint32_t>(HexDigitValue(text[i]));
    return static_cast<int32_t>(v);
}

uint16_t HexToWord(const uint8_t* text, size_t n) {
    return static_cast<uint16_t>(HexToLong(text, n));
}

int32_t PlausibleCovered(int32_t covered, int32_t foundSize) {
    // foundSize - 8192 is computed without overflow for every 32-bit size.
    int64_t low = static_cast<int64_t>(foundSize) - kPlausibleSpan;
    if (covered < low || covered > foundSize) return foundSize;
    return covered;
}

int32_t CoveredLength(const uint8_t* trailer, int32_t foundSize) {
    uint32_t n = static_cast<uint32_t>(HexToLong(trailer + kLengthOffset, kLengthDigits));
    return PlausibleCovered(static_cast<int32_t>(n - 2u), foundSize);
}

uint16_t ExpectedCheck(const uint8_t* trailer, int k) {
    return HexToWord(trailer + kCheckOffset[k], kCheckDigits);
}

int FirstMismatch(const uint8_t* trailer, const uint16_t acc[kAccumulatorCount]) {
    for (int k = 0; k < kAccumulatorCount; ++k)
        if (ExpectedCheck(trailer, k) != acc[k]) return k + 1;
    return 0;
}

// ============================================================================
// The chunk loop
// ============================================================================

bool ScanChecks(const ChunkSource& source, int32_t total, uint16_t acc[kAccumulatorCount]) {
    StartChecks(acc);
    int32_t remaining = total;
    while (remaining > 0) {
        uint16_t ask = remaining < kScanChunk ? static_cast<uint16_t>(remaining) : kScanChunk;
        uint16_t n = 0;
        const uint8_t* bytes = source.read(source.context, ask, &n);
        if (n > ask || bytes == nullptr) n = 0;
        FeedChecks(acc, bytes, n);
        remaining -= n;
        if (source.progress) source.progress(source.context, remaining, total);
        if (n < ask) return false;  // the file changed or failed: never wait for bytes that do not come
    }
    return true;
}

namespace {

struct MemorySource {
    const uint8_t* data;
    int32_t size;
    int32_t pos;
};

const uint8_t* ReadMemory(void* context, uint16_t ask, uint16_t* n) {
    MemorySource* m = static_cast<MemorySource*>(context);
    int32_t left = m->size - m->pos;
    *n = left < ask ? static_cast<uint16_t>(left < 0 ? 0 : left) : ask;
    const uint8_t* at = m->data + m->pos;
    m->pos += *n;
    return at;
}

}  // namespace

void ComputeChecks(const uint8_t* data, int32_t size, uint16_t acc[kAccumulatorCount]) {
    MemorySource m = {data, size, 0};
    ChunkSource source = {ReadMemory, nullptr, &m};
    ScanChecks(source, size, acc);
}

}  // namespace tv
