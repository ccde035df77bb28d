// Small searches in byte strings, written out here rather than taken from the
// C library: each C library function that the installer image imports costs
// it more bytes of dynamic linking than these loops take.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace tv {

// The first c (not NUL) in the NUL-terminated z, or nullptr (as strchr).
inline const char* FirstByte(const char* z, char c) {
    for (; *z; ++z)
        if (*z == c) return z;
    return nullptr;
}

// The last c (not NUL) in the NUL-terminated z, or nullptr (as strrchr).
inline const char* LastByte(const char* z, char c) {
    const char* last = nullptr;
    for (; *z; ++z)
        if (*z == c) last = z;
    return last;
}

// Whether b is among the n bytes at p (as memchr, for a yes or no).
inline bool HasByte(const uint8_t* p, size_t n, uint8_t b) {
    while (n--)
        if (*p++ == b) return true;
    return false;
}

// The length of z, or most when z is longer (as strnlen).
inline size_t BoundedLength(const char* z, size_t most) {
    size_t n = 0;
    while (n < most && z[n]) ++n;
    return n;
}

}  // namespace tv
