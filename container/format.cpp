// The container layout's pure routines (see format.h). No I/O, no library
// calls: this file is part of the installer image and of the release tool.
#include "container/format.h"

namespace tv {

// ============================================================================
// Numbers
// ============================================================================

int32_t GetInt32(const uint8_t* p) {
    // Each byte is widened to unsigned before its shift, since a top byte of 80h or more would not
    // fit a signed int. Bytes B0 B3 00 00 give 46,000.
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    // A damaged field can come out negative, FF FF FF FF as -1; ExtractMember tests sizes and
    // offsets for that.
    return static_cast<int32_t>(v);
}

void PutInt32(uint8_t* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

// ============================================================================
// Directory scrambling
// ============================================================================

void ScrambleDirectory(uint8_t* head) {
    // The source bytes, 33,719 to 34,016, all lie below the first byte written, so the loop never
    // changes them and a second pass restores the directory.
    for (int32_t p = kDirectoryOffset; p < kHeadSize; ++p)
        head[p] = static_cast<uint8_t>(head[p] ^ head[p - kDirectoryDistance]);
}

void UnscrambleDirectory(uint8_t* head) { ScrambleDirectory(head); }

// ============================================================================
// Directory fields
// ============================================================================

int32_t TotalLength(const uint8_t* head) { return GetInt32(head + kTotalLengthOffset); }

// k is not checked here: 0 would read the end of the last name field.
int32_t MemberSize(const uint8_t* head, int k) { return GetInt32(head + SizeFieldPosition(k)); }

int32_t MemberOffset(const uint8_t* head, int k) { return GetInt32(head + OffsetFieldPosition(k)); }

// The key lies in the image part, which scrambling leaves alone.
uint8_t MemberKey(const uint8_t* head, int k) { return head[MemberKeyPosition(k)]; }

const uint8_t* MemberName(const uint8_t* head, int k, int* length) {
    const uint8_t* field = head + NameFieldPosition(k);
    *length = field[0] > kNameMaxLength ? kNameMaxLength : field[0];
    // The name has no NUL of its own: after 12 characters comes the next field, so callers need
    // *length.
    return field + 1;
}

void PutMemberName(uint8_t* head, int k, const char* name) {
    uint8_t* field = head + NameFieldPosition(k);
    int n = 0;
    // The length test comes first, so name[12] is never read and a longer name is cut.
    while (n < kNameMaxLength && name[n] != 0) {
        field[1 + n] = static_cast<uint8_t>(name[n]);
        ++n;
    }
    field[0] = static_cast<uint8_t>(n);
    // For "TL.EXE" n is 6, and bytes 7 to 12 are cleared of earlier content.
    for (int i = 1 + n; i < kNameFieldSize; ++i) field[i] = 0;
}

}  // namespace tv
