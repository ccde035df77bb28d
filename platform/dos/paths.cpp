// DOS names as text: path resolution, host name forms, case and wildcards.
// No I/O here; the file layer feeds these routines and does the look-ups.
#include "platform/dos/paths.h"

#include <string.h>

#include "platform/text/cp437.h"
#include "platform/text/bytes.h"

namespace paths {
namespace {

constexpr uint8_t kMaxAbs = 252;  // "X:\" + path must fit a Text

bool IsSeparator(uint8_t b) { return b == '\\' || b == '/'; }

// A byte that no DOS name may hold.
bool IsBadNameByte(uint8_t b) {
    return b < 0x20 || b == 0x7F || b == '"' || b == '<' || b == '>' || b == '|' || b == ':';
}

// Drops the last component of a path in the "A\B" form.
void DropLast(tv::Text& t) {
    while (t.len > 0 && t.ch[t.len - 1] != '\\') --t.len;
    if (t.len > 0) --t.len;
}

// Matches without the DOS extras: "?" one byte, "*" any run (greedy with one
// back-tracking point, so the work stays quadratic at worst).
bool Glob(const uint8_t* p, size_t pn, const uint8_t* s, size_t sn) {
    size_t pi = 0, si = 0, starP = 0, starS = 0;
    bool star = false;
    while (si < sn) {
        if (pi < pn && p[pi] == '*') {
            star = true;
            starP = ++pi;
            starS = si;
        } else if (pi < pn && (p[pi] == '?' || Upper(p[pi]) == Upper(s[si]))) {
            ++pi;
            ++si;
        } else if (star) {
            pi = starP;
            si = ++starS;
        } else {
            return false;
        }
    }
    while (pi < pn && p[pi] == '*') ++pi;
    return pi == pn;
}

}  // namespace

int16_t Resolve(const tv::Text& name, uint8_t currentDrive, const tv::Text* cwd, bool wild,
                uint8_t& drive, tv::Text& abs) {
    const uint8_t* c = name.ch;
    size_t n = name.len, i = 0;
    if (n == 0) return 3;
    drive = currentDrive;
    if (n >= 2 && c[1] == ':') {
        uint8_t d = Upper(c[0]);
        if (d < 'A' || d > 'Z') return 15;
        drive = static_cast<uint8_t>(d - 'A');
        i = 2;
    }
    tv::Text out;
    if (i < n && IsSeparator(c[i])) {
        out.len = 0;
        ++i;
    } else {
        out = cwd[drive];
    }
    while (i < n) {
        size_t start = i;
        while (i < n && !IsSeparator(c[i])) ++i;
        size_t len = i - start;
        bool last = i == n;
        if (!last && ++i == n) return 3;  // a trailing separator after a name
        if (len == 0) return 3;
        const uint8_t* comp = c + start;
        size_t dots = 0;
        while (dots < len && comp[dots] == '.') ++dots;
        if (dots == len) {
            if (len == 2) DropLast(out);
            if (len > 2) return 3;
            continue;
        }
        for (size_t k = 0; k < len; ++k) {
            uint8_t b = comp[k];
            if (IsBadNameByte(b)) return 3;
            if (b == '*' || b == '?') {
                if (!last) return 3;
                if (!wild) return 2;
            }
        }
        if (out.len + (out.len > 0 ? 1u : 0u) + len > kMaxAbs) return 3;
        if (out.len > 0) out.ch[out.len++] = '\\';
        memcpy(out.ch + out.len, comp, len);  // it fits: see above
        out.len = static_cast<uint8_t>(out.len + len);
    }
    abs = out;
    return 0;
}

int ToHost(const uint8_t* dos, size_t n, char* out, size_t cap) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        char enc[4];
        size_t m = 1;
        if (dos[i] < 0x80)
            enc[0] = static_cast<char>(dos[i]);
        else
            m = cp437::EncodeUtf8(cp437::Glyph(dos[i]), enc);
        if (k + m >= cap) return -1;
        memcpy(out + k, enc, m);
        k += m;
    }
    if (k >= cap) return -1;
    out[k] = 0;
    return static_cast<int>(k);
}

bool FromHost(const char* host, tv::Text& out) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(host);
    out.len = 0;
    while (*s) {
        uint32_t u = *s++;
        int more = 0;
        if (u >= 0x80) {  // a lead byte, C2-F4: the bytes that follow it
            if (u < 0xC2 || u >= 0xF5) return false;
            more = u >= 0xF0 ? 3 : u >= 0xE0 ? 2 : 1;
            u &= 0x3Fu >> more;
        }
        for (int k = 0; k < more; ++k, ++s) {
            if ((*s & 0xC0) != 0x80) return false;
            u = (u << 6) | (*s & 0x3Fu);
        }
        static const uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
        if (u < kLeast[more]) return false;  // over-long form
        int b = cp437::FromUnicode(u);
        if (b < 0 || b == '\\' || b == '/' || IsBadNameByte(static_cast<uint8_t>(b))) return false;
        if (out.len == 255) return false;
        tv::AppendByte(out, static_cast<uint8_t>(b));
    }
    return true;
}

uint8_t Upper(uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b; }

void UpperAll(tv::Text& t) {
    for (uint8_t i = 0; i < t.len; ++i) t.ch[i] = Upper(t.ch[i]);
}

namespace {

// Whether t holds the byte a or the byte b.
bool Holds(const tv::Text& t, uint8_t a, uint8_t b) {
    for (uint8_t i = 0; i < t.len; ++i)
        if (t.ch[i] == a || t.ch[i] == b) return true;
    return false;
}

}  // namespace

bool HasSmall(const tv::Text& t) {
    for (uint8_t i = 0; i < t.len; ++i)
        if (Upper(t.ch[i]) != t.ch[i]) return true;
    return false;
}

bool SameName(const tv::Text& a, const tv::Text& b) {
    if (a.len != b.len) return false;
    for (uint8_t i = 0; i < a.len; ++i)
        if (Upper(a.ch[i]) != Upper(b.ch[i])) return false;
    return true;
}

bool Matches(const tv::Text& pattern, const tv::Text& name) {
    if (Glob(pattern.ch, pattern.len, name.ch, name.len)) return true;
    // "NAME.*" also matches "NAME", and "*.*" a name without a dot.
    if (pattern.len >= 2 && pattern.ch[pattern.len - 2] == '.' &&
        pattern.ch[pattern.len - 1] == '*' && !Holds(name, '.', '.'))
        return Glob(pattern.ch, pattern.len - 2u, name.ch, name.len);
    return false;
}

bool HasWildcard(const tv::Text& t) {
    return Holds(t, '*', '?');
}

tv::Text LastComponent(const tv::Text& abs, uint8_t& start) {
    start = abs.len;
    while (start > 0 && abs.ch[start - 1] != '\\') --start;
    return tv::MakeText(abs.ch + start, abs.len - start);
}

}  // namespace paths
