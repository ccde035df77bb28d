/*
 * Builds, joins, compares and converts byte strings that carry their length in one byte. Whatever
 * would pass 255 bytes is silently cut off, and lengths rather than a NUL mark the end.
 */
#include "platform/text/text.h"

#include <string.h>

namespace tv {

Text MakeText(const void* bytes, size_t n) {
    Text t;
    if (n > 255) n = 255;
    t.len = static_cast<uint8_t>(n);
    if (n) memcpy(t.ch, bytes, n);
    return t;
}

Text MakeText(const char* z) { return MakeText(z, strlen(z)); }

void AppendByte(Text& t, uint8_t b) {
    if (t.len < 255) t.ch[t.len++] = b;
}

void AppendText(Text& t, const Text& s) {
    size_t n = s.len;
    // Clamps to the room left: at length 200, a 100-byte s adds only 55.
    if (n > 255u - t.len) n = 255u - t.len;
    memcpy(t.ch + t.len, s.ch, n);
    t.len = static_cast<uint8_t>(t.len + n);
}

void AppendText(Text& t, const char* z) { AppendText(t, MakeText(z)); }

Text LeftText(const Text& t, uint8_t n) {
    Text r = t;
    if (r.len > n) r.len = n;
    return r;
}

bool SameText(const Text& a, const Text& b) {
    return a.len == b.len && memcmp(a.ch, b.ch, a.len) == 0;
}

bool SameText(const Text& a, const char* z) {
    size_t n = strlen(z);
    return n == a.len && memcmp(a.ch, z, n) == 0;
}

// out needs room for t.len + 1 bytes, at most 256.
void TextToZ(const Text& t, char* out) {
    memcpy(out, t.ch, t.len);
    out[t.len] = 0;
}

Text DecimalText(int64_t v) {
    char digits[24];
    int n = 0;
    // Work on the negative side so that the most negative value needs no special case.
    int64_t x = v < 0 ? v : -v;
    do {
        // The remainder is zero or negative here, so it is subtracted: -42 gives '2', then '4',
        // lowest digit first.
        digits[n++] = static_cast<char>('0' - (x % 10));
        x /= 10;
    } while (x != 0);
    Text t;
    t.len = 0;
    if (v < 0) AppendByte(t, '-');
    while (n > 0) AppendByte(t, static_cast<uint8_t>(digits[--n]));
    return t;
}

}  // namespace tv
