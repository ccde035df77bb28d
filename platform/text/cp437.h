// Code page 437: the glyph of every byte as a Unicode code point, and back.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace cp437 {

// The PC's glyph for byte b (0x00-0x1F and 0x7F are the graphic characters that
// the adapter shows for them; 0x00 shows as a blank).
uint16_t Glyph(uint8_t b);
// The byte whose glyph is code point u; for u < 0x80 the byte u itself. Returns
// -1 when code page 437 has no such character.
int FromUnicode(uint32_t u);
// Encodes code point u as UTF-8 into out (at least 4 bytes); returns the length.
size_t EncodeUtf8(uint32_t u, char* out);

}  // namespace cp437
