// The release container's layout: the one definition shared by the installer
// and the release tool. The installer's program file is its own archive:
//
//   0       46,000  program image, padded with filler bytes
//   46,000       4  totalLength: length of the whole file
//   46,004     182  memberNames: 14 fields of 13 bytes (length byte, 8.3 name, zeros)
//   46,186      56  memberSizes: 14 signed 32-bit sizes
//   46,242      56  memberOffsets: 14 signed 32-bit file offsets
//   46,298    rest  the 14 members back to back, each XORed with its key byte
//
// All numbers are little-endian. The 298 directory bytes are stored XORed with
// the bytes kDirectoryDistance earlier in the file. Pure code without I/O and
// without the C++ library: it is compiled into both programs. See
// docs/container-format.md.
//
// Contents: layout constants, member keys and filler, names and stamp, numbers,
// directory scrambling, directory fields.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace tv {

// ---- Layout -----------------------------------------------------------------

constexpr int32_t kImageSize = 46000;         // program image part, filler included
constexpr int32_t kDirectoryOffset = 46000;   // the release directory
constexpr int32_t kDirectorySize = 298;
inline constexpr int32_t kHeadSize = 46298;   // image + directory; member 1 starts here
constexpr int32_t kTotalLengthOffset = 46000;
constexpr int32_t kNamesOffset = 46004;
constexpr int32_t kSizesOffset = 46186;
constexpr int32_t kOffsetsOffset = 46242;
constexpr int kMemberCount = 14;
constexpr int kNameFieldSize = 13;            // length byte + 12 characters
constexpr int kNameMaxLength = 12;
constexpr uint16_t kChunkSize = 16384;        // members are copied in chunks of this size

// Each directory byte is stored XORed with the byte this far before it. At
// least kDirectorySize, so that every source byte lies before the directory and
// scrambling and unscrambling are the same operation.
constexpr int32_t kDirectoryDistance = 12281;

static_assert(kDirectoryOffset + kDirectorySize == kHeadSize, "directory ends the head");
static_assert(kNamesOffset == kTotalLengthOffset + 4, "names follow totalLength");
static_assert(kSizesOffset == kNamesOffset + kMemberCount * kNameFieldSize, "sizes follow names");
static_assert(kOffsetsOffset == kSizesOffset + kMemberCount * 4, "offsets follow sizes");
static_assert(kOffsetsOffset + kMemberCount * 4 == kHeadSize, "offsets end the directory");
static_assert(kDirectoryDistance >= kDirectorySize && kDirectoryDistance <= kImageSize,
              "directory sources lie in the image part");

// ---- Member keys and filler -------------------------------------------------

// Position in the head of the key byte of member k (1-14): all different, inside
// the program image part, well within the code of the installer (past the
// program's headers and symbol tables, short of its constant data), so that a
// container matches the one build of the installer it was made with.
constexpr int32_t MemberKeyPosition(int k) { return 5003 + 1733 * (k - 1) + 37 * ((k * k) % 11); }

static_assert(MemberKeyPosition(1) > 4096 && MemberKeyPosition(kMemberCount) < 30000,
              "keys lie well inside the image");

// The filler byte at offset p of the image part (from the end of the program
// up to offset 45,999): a fixed pattern, never a run of one value.
constexpr uint8_t FillerByte(int32_t p) {
    return static_cast<uint8_t>((static_cast<uint32_t>(p) * 157u + (static_cast<uint32_t>(p) >> 7)) ^ 0x5Au);
}

// ---- Names and the release stamp -------------------------------------------

// The names under which the members are installed, member 1 first. Fixed-size
// fields rather than pointers: no relocations in the program image.
inline constexpr char kBuiltInNames[kMemberCount][kNameMaxLength + 1] = {
    "TL.EXE",       "TLUTIL.EXE",   "TL01.131",     "TL03.131",     "TL04.131",
    "TL05.131",     "MCFILES.ZIP",  "MCFILES.LST",  "USA-EAST.COS", "ORDER-TL.USA",
    "ORDER-TL.EUR", "ORDER-TL.AUS", "TLNET.066",    "TLHELP.TXT",
};

// Every installed file gets this DOS date and time: 21 March 1992, 01:01:00.
constexpr uint16_t kReleaseDate = 0x1875;
constexpr uint16_t kReleaseTime = 0x0820;

// ---- Numbers ----------------------------------------------------------------

// Little-endian signed 32-bit value at p.
int32_t GetInt32(const uint8_t* p);
void PutInt32(uint8_t* p, int32_t v);

// ---- Directory scrambling ---------------------------------------------------

// Over a head of kHeadSize bytes: for p from 46,000 to 46,297, rising, byte p ^=
// byte p - kDirectoryDistance. The two are one operation, named for the side
// that calls it.
void ScrambleDirectory(uint8_t* head);
void UnscrambleDirectory(uint8_t* head);

// ---- Directory fields (plain directory, k = 1-14) ---------------------------

constexpr int32_t NameFieldPosition(int k) { return kNamesOffset + (k - 1) * kNameFieldSize; }
constexpr int32_t SizeFieldPosition(int k) { return kSizesOffset + (k - 1) * 4; }
constexpr int32_t OffsetFieldPosition(int k) { return kOffsetsOffset + (k - 1) * 4; }

int32_t TotalLength(const uint8_t* head);
int32_t MemberSize(const uint8_t* head, int k);
int32_t MemberOffset(const uint8_t* head, int k);
// The key byte of member k: head[MemberKeyPosition(k)].
uint8_t MemberKey(const uint8_t* head, int k);
// The name field of member k as written: *length is its length byte cut to 12.
const uint8_t* MemberName(const uint8_t* head, int k, int* length);
// Writes the name field of member k: length byte, up to 12 bytes, zeros after.
void PutMemberName(uint8_t* head, int k, const char* name);

}  // namespace tv
