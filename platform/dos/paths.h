// DOS names as text, without touching the host: resolving a DOS path against
// the current drive and directories, the code page 437 <-> UTF-8 form of a
// name on the host, letter case and wildcards. Used by the file layer
// (drives.cpp, files.cpp, exec.cpp), which does the host look-ups.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/text/text.h"

namespace paths {

// Resolves the DOS path name against the current drive and each drive's current
// directory (cwd[26], each like "DOWNLOAD\SUB" without drive or leading
// backslash; "" is the root). On success returns 0 and sets drive (0 = A:) and
// abs, the path from that drive's root in the same form. "/" counts as "\",
// "." is dropped, ".." goes up but never above the root.
// Errors (DOS codes): 3 for an empty name, an empty component ("A\\B", a
// trailing backslash after a name), a component of three or more dots, a byte
// below 20h, 7Fh or one of " < > | : in a name, a wildcard before the last
// component, or a result longer than 252 bytes; 2 for a wildcard in the last
// component unless wild; 15 for a drive that is not a letter.
int16_t Resolve(const tv::Text& name, uint8_t currentDrive, const tv::Text* cwd, bool wild,
                uint8_t& drive, tv::Text& abs);

// The host form of n DOS name bytes: bytes below 80h as they are, the others as
// their code page 437 character in UTF-8. Writes a NUL-terminated string into
// out[cap]; returns its length, or -1 when it does not fit.
int ToHost(const uint8_t* dos, size_t n, char* out, size_t cap);

// The DOS form of a host name (one component, NUL-terminated): UTF-8 decoded and
// each character mapped to its code page 437 byte. False when the name is not
// valid UTF-8, holds a character that code page 437 lacks or a byte that no DOS
// name may hold (below 20h, 7Fh, "\", "/" or ":"), or is longer than 255 bytes.
bool FromHost(const char* host, tv::Text& out);

// ASCII letters upper-cased, every other byte as it is.
uint8_t Upper(uint8_t b);
void UpperAll(tv::Text& t);
// Equal without regard to ASCII letter case.
bool SameName(const tv::Text& a, const tv::Text& b);
// Whether t has a small ASCII letter.
bool HasSmall(const tv::Text& t);
// Whether name matches pattern, without regard to ASCII case. "?" matches one
// byte, "*" any run; as in DOS, "*.*" also matches a name without a dot and
// "NAME.*" matches "NAME".
bool Matches(const tv::Text& pattern, const tv::Text& name);
bool HasWildcard(const tv::Text& t);

// The last component of a resolved path ("A\B" gives "B"); start receives the
// index where it begins.
tv::Text LastComponent(const tv::Text& abs, uint8_t& start);

}  // namespace paths
