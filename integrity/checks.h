// The arithmetic of the release ZIP integrity test: the CRC-16 table and step,
// the four accumulators, the hexadecimal fields of the trailer and the rule that
// decides how much of the file is covered. Pure code without I/O, compiled into
// the installer and into the release tool, so both sides share one definition.
//
// Contents: CRC table and step, accumulator constants, trailer layout, hex
// conversions, trailer decoding, the chunked scan.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace tv {

// ---- CRC-16 table and step --------------------------------------------------

// MSB-first CRC-16 with the polynomial 0x1021 (x^16 + x^12 + x^5 + 1).
constexpr uint16_t kCrcPolynomial = 0x1021;

// Entry i of the table: the carry-less remainder of i * x^16 by the polynomial.
constexpr uint16_t CrcTableEntry(uint8_t i) {
    uint16_t r = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
        r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ kCrcPolynomial : r << 1);
    return r;
}

// The 256-entry table (filled before main, see checks.cpp).
const uint16_t* CrcTable();

// The register that every CRC step reads and writes.
extern uint16_t crcRegister;

// One step on byte b: crcRegister = table[(crcRegister >> 8) ^ b] ^ (crcRegister << 8).
void Crc16Step(uint8_t b);

// ---- The four accumulators --------------------------------------------------

constexpr int kAccumulatorCount = 4;

struct Accumulator {
    uint16_t start;    // value before the first chunk
    uint8_t excluded;  // position p: bytes p, p + 256, ... of every chunk (1-based) are left out
    uint16_t mask;     // XORed into the value at the end of every chunk
};

// Fixed for every release; the release tool stamps with the same values.
constexpr Accumulator kAccumulators[kAccumulatorCount] = {
    {0x5A17, 0x21, 0xC3D2},
    {0x0E6B, 0x6E, 0x3B81},
    {0xB4C9, 0xA9, 0x96F4},
    {0x7702, 0xF3, 0x4E2D},
};

// Runs one accumulator over the n bytes of one chunk: crcRegister starts at start,
// every byte whose 1-based position i has i mod 256 == excluded is skipped, and
// the result is crcRegister ^ mask. The byte-at-a-time reference.
uint16_t FeedChunk(uint16_t start, uint8_t excluded, uint16_t mask, const uint8_t* chunk, uint32_t n);

// The four accumulators over one chunk in one pass, with the same results as
// FeedChunk for each of them in turn. Pre: n <= kScanChunk.
void FeedChecks(uint16_t acc[kAccumulatorCount], const uint8_t* chunk, uint32_t n);

// Every accumulator to its starting value.
void StartChecks(uint16_t acc[kAccumulatorCount]);

// ---- Trailer layout ---------------------------------------------------------

constexpr int32_t kTrailerSize = 70;     // the trailer is the last 70 bytes of the file
constexpr uint16_t kTrailerRead = 67;    // bytes read from size - 70 (the last 3 are not)
constexpr int kLengthOffset = 5;         // length field N, 5 digits: the first N - 2 bytes are covered
constexpr int kLengthDigits = 5;
constexpr int kCheckOffset[kAccumulatorCount] = {10, 14, 18, 22};  // expected values, 4 digits each
constexpr int kCheckDigits = 4;
constexpr int32_t kPlausibleSpan = 8192;  // covered part at least size - 8192
constexpr int32_t kMaxCovered = 0xFFFFF - 2;  // 1,048,573: what five digits can name
constexpr uint16_t kScanChunk = 16384;   // the file is read and masked in chunks of this size

// ---- Hexadecimal fields -----------------------------------------------------

// The value of one digit, unvalidated: code - 0x30 up to '9', else the upper-cased
// code - 0x37 (a character below '0' is negative, a letter after 'F' 16 or more).
int32_t HexDigitValue(uint8_t c);
// v = v * 16 + digit over the n characters, wrapping in 32 bits.
int32_t HexToLong(const uint8_t* text, size_t n);
// The same in 16 bits.
uint16_t HexToWord(const uint8_t* text, size_t n);

// ---- Trailer decoding -------------------------------------------------------

// The plausibility rule: covered as it stands when foundSize - 8192 <= covered <=
// foundSize (signed, both ends included), else the whole file.
int32_t PlausibleCovered(int32_t covered, int32_t foundSize);
// N - 2 from the trailer's length field, put through the plausibility rule.
// Pre: trailer holds kTrailerRead bytes.
int32_t CoveredLength(const uint8_t* trailer, int32_t foundSize);
// The expected value of accumulator k (0-based) from the trailer.
uint16_t ExpectedCheck(const uint8_t* trailer, int k);
// 0 when the four values match the trailer, else the 1-based number of the first
// accumulator that differs (the comparison stops there).
int FirstMismatch(const uint8_t* trailer, const uint16_t acc[kAccumulatorCount]);

// ---- The chunked scan -------------------------------------------------------

// Where the scan gets its bytes from: the installer reads the release file into
// its buffer, the release tool hands out memory.
struct ChunkSource {
    // Up to ask bytes of the next chunk: returns where they are and sets *n to how
    // many there are (0 on failure).
    const uint8_t* (*read)(void* context, uint16_t ask, uint16_t* n);
    // After each chunk, with the covered bytes still to read and the total; may be null.
    void (*progress)(void* context, int32_t remaining, int32_t total);
    void* context;
};

// Loads the starting values and runs the four accumulators over the first total
// bytes of the source in chunks of kScanChunk (only the last one shorter).
// Returns false when a read delivered fewer bytes than asked: the scan then ends
// at once, after that chunk. A total of 0 or less reads nothing.
bool ScanChecks(const ChunkSource& source, int32_t total, uint16_t acc[kAccumulatorCount]);

// The four values over size bytes of memory, chunked as the file scan is.
void ComputeChecks(const uint8_t* data, int32_t size, uint16_t acc[kAccumulatorCount]);

}  // namespace tv
