// Terminal input to PC key words.
//
//   Plain bytes      control keys, letters with their scan codes, UTF-8 to code page 437
//   ESC sequences    CSI (ESC [) and SS3 (ESC O) forms, the ~ $ ^ @ forms, the console's
//                    ESC [ [ A-E, st's editing forms without keypad transmit mode, Alt+key
//                    as ESC and the key (Alt+digit: a function key)
//   Feeding          the pending buffer, over-long sequences, the timeout
#include "platform/term/keydecode.h"

#include <string.h>

#include "platform/bios/keys.h"
#include "platform/text/cp437.h"

namespace keydecode {
namespace {

constexpr uint8_t kEscByte = 27;

// Scan codes of the letters a-z on the PC keyboard.
constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

using pckey::Extended;
using pckey::ScanOf;

// Scan codes for ESC [ n ~ by n (0: no key). 1/7 Home, 4/8 End, 11-15 F1-F5,
// 17-21 F6-F10, 23/24 F11/F12.
constexpr uint8_t kTildeScan[25] = {
    0,                  ScanOf(pckey::kHome), ScanOf(pckey::kIns), ScanOf(pckey::kDel),  ScanOf(pckey::kEnd),
    ScanOf(pckey::kPgUp), ScanOf(pckey::kPgDn), ScanOf(pckey::kHome), ScanOf(pckey::kEnd), 0,
    0,                  ScanOf(pckey::kF1),  ScanOf(pckey::kF2),  ScanOf(pckey::kF3),  ScanOf(pckey::kF4),
    ScanOf(pckey::kF5),  0,                  ScanOf(pckey::kF6),  ScanOf(pckey::kF7),  ScanOf(pckey::kF8),
    ScanOf(pckey::kF9),  ScanOf(pckey::kF10), 0,                  ScanOf(pckey::kF11), ScanOf(pckey::kF12)};

__attribute__((always_inline)) inline uint16_t WithScan(uint8_t scan, uint8_t ch) { return static_cast<uint16_t>(scan << 8 | ch); }

// Bytes below 0x80 with a key word of their own (the others take their scan
// code from the letter or digit they are, or none).
struct Special {
    uint8_t byte;
    uint16_t key;
};
constexpr Special kSpecials[] = {
    {8, pckey::kBackspace}, {127, pckey::kBackspace}, {9, pckey::kTab},        {10, pckey::kEnter},
    {13, pckey::kEnter},    {kEscByte, pckey::kEsc},  {' ', pckey::kSpace},
};

// The key word of one byte below 0x80 (0: no key).
uint16_t PlainKey(uint8_t c) {
    for (const Special& sp : kSpecials)
        if (sp.byte == c) return sp.key;
    if (c == 0) return 0;
    // Ctrl+letter and either case of a letter: the letter's scan code.
    uint8_t letter = c <= 26 ? static_cast<uint8_t>(c + 0x60) : static_cast<uint8_t>(c | 0x20);
    if (letter >= 'a' && letter <= 'z') return WithScan(kLetterScan[letter - 'a'], c);
    if (c >= '0' && c <= '9') return WithScan(static_cast<uint8_t>(c == '0' ? 11 : c - '0' + 1), c);
    return c;
}

// Alt with the key k: letters give their scan code, - and = 130 and 131; a digit
// is the function key of that digit (Alt+1 F1, Alt+0 F10), since several
// terminals keep F10 and other function keys for their own menus. Other keys
// have no Alt form here (0).
uint16_t AltOf(uint16_t k) {
    uint8_t c = static_cast<uint8_t>(k & 0xFF), scan;
    uint8_t letter = static_cast<uint8_t>(c | 0x20);
    if (letter >= 'a' && letter <= 'z') scan = ScanOf(k);
    else if (c >= '1' && c <= '9') scan = static_cast<uint8_t>(ScanOf(pckey::kF1) + c - '1');
    else if (c == '0') scan = ScanOf(pckey::kF10);
    else if (c == '-') scan = ScanOf(pckey::kAltMinus);
    else if (c == '=') scan = ScanOf(pckey::kAltEquals);
    else return 0;
    return Extended(scan);
}

// The key of a final letter of a CSI or SS3 sequence (0: none): A-D (or a-d)
// the arrows, H Home, F End, P-S F1-F4.
constexpr char kFinals[] = "ABCDHFPQRS";
constexpr uint8_t kFinalScan[] = {ScanOf(pckey::kUp),   ScanOf(pckey::kDown), ScanOf(pckey::kRight),
                                  ScanOf(pckey::kLeft), ScanOf(pckey::kHome), ScanOf(pckey::kEnd),
                                  ScanOf(pckey::kF1),   ScanOf(pckey::kF2),   ScanOf(pckey::kF3),
                                  ScanOf(pckey::kF4)};

uint16_t LetterKey(uint8_t f) {
    if (f >= 'a' && f <= 'd') f = static_cast<uint8_t>(f - 0x20);
    for (int i = 0; i < 10; ++i)
        if (kFinals[i] == f) return Extended(kFinalScan[i]);
    return 0;
}

// What st sends for its editing keys when keypad transmit mode is off: ANSI
// editing functions, one final byte and at most the parameter 2 or 4.
struct StForm {
    uint8_t param;  // '2', '4' or 0 for none
    uint8_t final;
    uint16_t key;
};
constexpr StForm kStForms[] = {
    {0, 'P', pckey::kDel},    // Delete
    {'4', 'h', pckey::kIns},  // Insert
    {'4', 'l', pckey::kIns},  // Shift+Insert
    {0, 'L', pckey::kIns},    // Ctrl+Insert
    {0, 'M', pckey::kDel},    // Ctrl+Delete
    {'2', 'K', pckey::kDel},  // Shift+Delete
    {'2', 'J', pckey::kHome}, // Shift+Home
    {0, 'J', pckey::kEnd},    // Ctrl+End
    {0, 'K', pckey::kEnd},    // Shift+End
};

// Result of a parse step: the key (0: the bytes are dropped) and the number of
// bytes used, or none used when more bytes are needed.
struct Step {
    uint16_t key;
    int16_t used;
};

constexpr Step kNeedMore = {0, 0};

Step Done(uint16_t key, int used) { return Step{key, static_cast<int16_t>(used)}; }

// One key that does not start with ESC: a byte below 0x80 or a UTF-8 character.
Step ParsePlain(const uint8_t* b, int n, bool atEnd) {
    uint8_t c = b[0];
    if (c < 0x80) return Done(PlainKey(c), 1);
    if (c < 0xC2 || c > 0xF4) return Done(0, 1);  // a stray continuation byte or an invalid lead
    int need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    uint32_t cp = c & (0x3Fu >> need);
    for (int i = 1; i <= need; ++i) {
        if (i >= n) return atEnd ? Done(0, n) : kNeedMore;
        if ((b[i] & 0xC0) != 0x80) return Done(0, i);  // broken: the next byte starts afresh
        cp = cp << 6 | (b[i] & 0x3Fu);
    }
    // An overlong form is no character. (Four bytes below U+10000 are caught by
    // U+8000: no code page 437 glyph lies between the two.)
    int byte = cp >= 1u << (need * 4 + 3) ? cp437::FromUnicode(cp) : -1;
    return Done(byte < 0 ? 0 : static_cast<uint16_t>(byte), need + 1);
}

// The key of a CSI or SS3 sequence b[0..len) whose final byte is b[len - 1].
uint16_t SequenceKey(const uint8_t* b, int len, bool ss3) {
    uint8_t f = b[len - 1];
    if (ss3) {
        if (f == 'M') return pckey::kEnter;                                    // keypad Enter
        if (f == 'X') return '=';                                        // keypad =
        if (f >= 'j' && f <= 'y') return PlainKey(static_cast<uint8_t>(f - 0x40));  // keypad * + , - . / 0-9
        return LetterKey(f);
    }
    if (f == 'Z') return pckey::kShiftTab;
    if (len == 3 || (len == 4 && (b[2] == '2' || b[2] == '4'))) {
        // st without keypad transmit mode: editing functions for its keys
        // (Delete ESC [ P, Insert ESC [ 4 h; with Shift or Ctrl the others).
        uint8_t p = len == 4 ? b[2] : 0;
        for (const StForm& st : kStForms)
            if (st.param == p && st.final == f) return st.key;
    }
    if (f == '~' || f == '$' || f == '^' || f == '@') {
        int p = 0;
        for (int i = 2; i < len - 1 && b[i] >= '0' && b[i] <= '9'; ++i) {
            p = p * 10 + (b[i] - '0');
            if (p > 99) return 0;
        }
        if (len > 3 && (b[2] < '0' || b[2] > '9')) return 0;  // private forms (ESC [ ? ..., ESC [ < ...)
        return p < 25 ? Extended(kTildeScan[p]) : 0;
    }
    if (len > 3 && (b[2] == '<' || b[2] == '?' || b[2] == '>' || b[2] == '=')) return 0;
    return LetterKey(f);
}

// A sequence from ESC [ or ESC O on: parameter and intermediate bytes up to a
// final byte. A control byte inside breaks it off (dropped; the byte starts afresh).
Step ParseSequence(const uint8_t* b, int n, bool atEnd) {
    bool ss3 = b[1] == 'O';
    if (!ss3 && n >= 3 && b[2] == '[') {  // the console's ESC [ [ A .. E
        if (n < 4) return atEnd ? Done(0, n) : kNeedMore;
        uint8_t f = b[3];
        if (f >= 'A' && f <= 'E') return Done(pckey::FunctionKey(1 + f - 'A'), 4);
        return Done(0, f >= 0x40 && f <= 0x7E ? 4 : 3);
    }
    for (int i = 2; i < n; ++i) {
        uint8_t c = b[i];
        if (c == '$' || (c >= 0x40 && c <= 0x7E)) return Done(SequenceKey(b, i + 1, ss3), i + 1);
        if (c >= 0x20 && c <= 0x3F) continue;
        return Done(0, i);
    }
    if (!atEnd) return kNeedMore;
    if (n == 2 && ss3) return Done(Extended(kLetterScan['o' - 'a']), 2);  // ESC O alone was Alt+O
    return Done(0, n);
}

// One key from the bytes at b (n >= 1).
Step Parse(const uint8_t* b, int n, bool atEnd) {
    if (b[0] != kEscByte) return ParsePlain(b, n, atEnd);
    if (n == 1) return atEnd ? Done(PlainKey(kEscByte), 1) : kNeedMore;
    if (b[1] == '[' || b[1] == 'O') return ParseSequence(b, n, atEnd);
    if (b[1] == kEscByte) {
        // ESC ESC [ ... is a sequence with Alt (the same key); otherwise the
        // first ESC was a key of its own.
        if (n == 2 && !atEnd) return kNeedMore;
        if (n >= 3 && (b[2] == '[' || b[2] == 'O')) {
            Step s = ParseSequence(b + 1, n - 1, atEnd);
            if (s.used) ++s.used;
            return s;
        }
        return Done(PlainKey(kEscByte), 1);
    }
    Step s = ParsePlain(b + 1, n - 1, atEnd);
    if (!s.used) return s;
    return Done(s.used == 1 ? AltOf(s.key) : 0, s.used + 1);
}

// Takes complete keys off the front of the pending bytes.
int Drain(Decoder& d, bool atEnd, uint16_t* keys) {
    int out = 0;
    while (d.count > 0) {
        Step s = Parse(d.pending, d.count, atEnd);
        if (!s.used) break;
        if (s.key != 0) keys[out++] = s.key;
        d.count = static_cast<uint8_t>(d.count - s.used);
        memmove(d.pending, d.pending + s.used, d.count);
    }
    return out;
}

}  // namespace

void Reset(Decoder& d) {
    d.count = 0;
    d.skipping = false;
}

int Feed(Decoder& d, const uint8_t* bytes, size_t n, uint16_t* keys) {
    int out = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = bytes[i];
        if (d.skipping) {
            if (c >= 0x20) {
                if (c == '$' || (c >= 0x40 && c <= 0x7E)) d.skipping = false;
                continue;
            }
            d.skipping = false;  // a control byte ends the broken sequence and counts
        }
        d.pending[d.count++] = c;
        out += Drain(d, false, keys + out);
        if (d.count == kMaxSequence) {  // only a control sequence grows this long
            d.count = 0;
            d.skipping = true;
        }
    }
    return out;
}

bool Pending(const Decoder& d) { return d.count > 0; }

int Timeout(Decoder& d, uint16_t* keys) {
    d.skipping = false;
    return Drain(d, true, keys);
}

}  // namespace keydecode
