// Length-prefixed byte strings of at most 255 characters (code page 437),
// the one string type of the installer. No heap: a Text is a plain value.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace tv {

struct Text {
    uint8_t len;       // number of valid bytes in ch
    uint8_t ch[255];   // the characters; bytes past len are undefined
};

// A text from a NUL-terminated string, cut at 255 bytes.
Text MakeText(const char* z);
// A text from n bytes, cut at 255.
Text MakeText(const void* bytes, size_t n);
// Appends, cutting the result at 255 bytes.
void AppendText(Text& t, const Text& s);
void AppendText(Text& t, const char* z);
void AppendByte(Text& t, uint8_t b);
// The first n bytes of t (all of it when n >= t.len).
Text LeftText(const Text& t, uint8_t n);
bool SameText(const Text& a, const Text& b);
bool SameText(const Text& a, const char* z);
// Copies t into out[256] with a terminating NUL.
void TextToZ(const Text& t, char* out);
// The decimal digits of v, with a minus sign when negative.
Text DecimalText(int64_t v);

}  // namespace tv
