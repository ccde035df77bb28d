// The key decoder: byte sequences that real terminals send, fed in one piece,
// byte by byte, or split at every point, and finished with the timeout.
#include "platform/term/keydecode.h"

#include "platform/bios/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Keys = std::vector<uint16_t>;

constexpr uint16_t Ext(int scan) { return pckey::Extended(static_cast<uint8_t>(scan)); }

using pckey::kEsc;
using pckey::kEnter;
using pckey::kTab;
using pckey::kF1;
using pckey::kF2;
using pckey::kF3;
using pckey::kF4;
using pckey::kF5;
using pckey::kF6;
using pckey::kF7;
using pckey::kF8;
using pckey::kF9;
using pckey::kF10;
using pckey::kF11;
using pckey::kF12;
using pckey::kHome;
using pckey::kUp;
using pckey::kPgUp;
using pckey::kLeft;
using pckey::kRight;
using pckey::kEnd;
using pckey::kDown;
using pckey::kPgDn;
using pckey::kIns;
using pckey::kDel;
constexpr uint16_t kBs = pckey::kBackspace;

std::string Show(const std::string& s) {
    std::string o;
    char buf[8];
    for (unsigned char c : s) {
        if (c == 27) o += "ESC ";
        else if (c > 32 && c < 127) { o += static_cast<char>(c); o += ' '; }
        else { snprintf(buf, sizeof buf, "\\x%02X ", c); o += buf; }
    }
    return o;
}

std::string ShowKeys(const Keys& k) {
    std::string o;
    char buf[12];
    for (uint16_t w : k) {
        snprintf(buf, sizeof buf, "%04X ", w);
        o += buf;
    }
    return o;
}

// Feeds the pieces one call each, then the timeout (when timeout is true).
Keys Decode(const std::vector<std::string>& pieces, bool timeout = true) {
    keydecode::Decoder d;
    keydecode::Reset(d);
    Keys all;
    for (const std::string& p : pieces) {
        uint16_t keys[256 + keydecode::kMaxSequence];
        int n = keydecode::Feed(d, reinterpret_cast<const uint8_t*>(p.data()), p.size(), keys);
        all.insert(all.end(), keys, keys + n);
    }
    if (timeout) {
        uint16_t keys[keydecode::kMaxSequence];
        int n = keydecode::Timeout(d, keys);
        all.insert(all.end(), keys, keys + n);
        EXPECT_FALSE(keydecode::Pending(d));
    }
    return all;
}

struct Case {
    const char* what;
    std::string bytes;
    Keys keys;
};

// One sequence per row; each must give its keys fed whole, byte by byte, and
// split in two at every position.
const std::vector<Case> kSequences = {
    // xterm and its kin, normal and application cursor mode, with modifiers
    {"xterm Up", "\x1b[A", {kUp}},
    {"xterm Down", "\x1b[B", {kDown}},
    {"xterm Right", "\x1b[C", {kRight}},
    {"xterm Left", "\x1b[D", {kLeft}},
    {"xterm Home", "\x1b[H", {kHome}},
    {"xterm End", "\x1b[F", {kEnd}},
    {"app Up", "\x1bOA", {kUp}},
    {"app Home", "\x1bOH", {kHome}},
    {"app End", "\x1bOF", {kEnd}},
    {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {kF1, kF2, kF3, kF4}},
    {"xterm F5", "\x1b[15~", {kF5}},
    {"xterm F6 F10", "\x1b[17~\x1b[21~", {kF6, kF10}},
    {"xterm F11 F12", "\x1b[23~\x1b[24~", {kF11, kF12}},
    {"xterm Ctrl+Up", "\x1b[1;5A", {kUp}},
    {"xterm Shift+F1", "\x1b[1;2P", {kF1}},
    {"xterm Ctrl+F10", "\x1b[21;5~", {kF10}},
    {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {kIns, kDel, kPgUp, kPgDn}},
    // VT220, tmux and screen
    {"vt220 Home End", "\x1b[1~\x1b[4~", {kHome, kEnd}},
    {"vt220 F10", "\x1b[21~", {kF10}},
    // rxvt
    {"rxvt F1", "\x1b[11~", {kF1}},
    {"rxvt Home End", "\x1b[7~\x1b[8~", {kHome, kEnd}},
    {"rxvt Shift+Ins", "\x1b[2$", {kIns}},
    {"rxvt Ctrl+Del", "\x1b[3^", {kDel}},
    {"rxvt Ctrl+Shift+F1", "\x1b[11@", {kF1}},
    {"rxvt Shift+Up", "\x1b[a", {kUp}},
    {"rxvt Ctrl+Left", "\x1bOd", {kLeft}},
    {"rxvt Alt+Up", "\x1b\x1b[A", {kUp}},
    // the Linux console
    {"console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {kF1, kF2, kF3, kF4, kF5}},
    // keypad in application mode
    {"keypad Enter and digits", "\x1bOM\x1bOp\x1bOy\x1bOk", {kEnter, 0x0B30, 0x0A39, '+'}},
    {"Shift+Tab", "\x1b[Z", {Ext(15)}},
    // plain bytes
    {"Backspace 127", "\x7f", {kBs}},
    {"Backspace 8", "\x08", {kBs}},
    {"Enter CR", "\r", {kEnter}},
    {"Enter LF", "\n", {kEnter}},
    {"Tab", "\t", {kTab}},
    {"Ctrl+C Ctrl+Z", "\x03\x1a", {pckey::kCtrlC, pckey::kCtrlZ}},
    {"Ctrl+N Ctrl+Y", "\x0e\x19", {pckey::kCtrlN, pckey::kCtrlY}},
    {"other control byte", "\x1c", {0x001C}},
    {"letters digits", "aZ1 0", {0x1E61, 0x2C5A, 0x0231, pckey::kSpace, 0x0B30}},
    {"punctuation", "\\.", {'\\', '.'}},
    // Alt as ESC and the key
    {"Alt+A", "\x1b" "a", {Ext(30)}},
    {"Alt+Shift+X", "\x1bX", {Ext(45)}},
    // Alt+digit is the function key of that digit, for terminals that keep F10
    // (and other function keys) for their own menus
    {"Alt+1 Alt+0 are F1 F10", "\x1b" "1\x1b" "0", {kF1, kF10}},
    {"Alt+2 to Alt+9 are F2 to F9", "\x1b" "2\x1b" "3\x1b" "4\x1b" "5\x1b" "6\x1b" "7\x1b" "8\x1b" "9",
     {kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9}},
    {"Alt+0 then a digit", "\x1b" "01", {kF10, 0x0231}},
    {"ESC ESC 0: ESC, then Alt+0", "\x1b\x1b" "0", {kEsc, kF10}},
    {"Alt+- Alt+=", "\x1b-\x1b=", {Ext(130), Ext(131)}},
    {"Alt+punctuation dropped", "\x1b.x", {0x2D78}},
    {"Alt+Enter dropped", "\x1b\r" "a", {0x1E61}},
    // UTF-8
    {"e acute", "\xc3\xa9", {0x82}},
    {"sharp s", "\xc3\x9f", {0xE1}},
    {"box corner", "\xe2\x94\x8c", {0xDA}},
    {"no-break space", "\xc2\xa0", {0xFF}},
    {"euro sign dropped", "\xe2\x82\xac" "b", {0x3062}},
    {"emoji dropped", "\xf0\x9f\x98\x80" "c", {0x2E63}},
    {"Alt+e acute dropped", "\x1b\xc3\xa9" "d", {0x2064}},
    // swallowed
    {"unknown CSI", "\x1b[99~x", {0x2D78}},
    {"unknown CSI with params", "\x1b[1;2;3;4;5Jq", {0x1071}},
    {"mouse report", "\x1b[<0;12;5M" "a", {0x1E61}},
    {"keypad 5", "\x1b[E" "b", {0x3062}},
    {"bracketed paste marker", "\x1b[200~" "z", {0x2C7A}},
    {"unknown SS3", "\x1bOz" "a", {0x1E61}},
    {"console unknown", "\x1b[[Z" "a", {0x1E61}},
    {"NUL dropped", std::string("\0a", 2), {0x1E61}},
};

TEST(KeyDecode, SequencesWholeByteByByteAndSplit) {
    for (const Case& c : kSequences) {
        SCOPED_TRACE(std::string(c.what) + ": " + Show(c.bytes));
        Keys whole = Decode({c.bytes});
        EXPECT_EQ(whole, c.keys) << "whole gave " << ShowKeys(whole);
        std::vector<std::string> bytes;
        for (char ch : c.bytes) bytes.push_back(std::string(1, ch));
        Keys single = Decode(bytes);
        EXPECT_EQ(single, c.keys) << "byte by byte gave " << ShowKeys(single);
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            Keys split = Decode({c.bytes.substr(0, cut), c.bytes.substr(cut)});
            EXPECT_EQ(split, c.keys) << "split at " << cut << " gave " << ShowKeys(split);
        }
    }
}

// What each terminal sends for the installer's keys, in both modes: without
// and with keypad transmit mode (ESC [ ? 1 h ESC =, which the installer asks
// for: application cursor keys and keypad), from the terminals' own tables:
// xterm's ctlseqs ("PC-Style Function Keys"), st's config.def.h key table
// (the appkey and appcursor columns), rxvt-unicode's rxvt(7) "Key Codes", the
// Linux console's default keymap, tmux's xterm forms. Alt+0 comes as ESC 0
// (xterm once asked for metaSendsEscape, ESC [ ? 1036 h).
struct TerminalCase {
    const char* terminal;
    const char* mode;  // "" where the mode changes nothing
    const char* key;
    std::string bytes;
    uint16_t word;
};

const std::vector<TerminalCase> kTerminals = {
    {"xterm", "normal", "Up", "\x1b[A", kUp},
    {"xterm", "normal", "Down", "\x1b[B", kDown},
    {"xterm", "normal", "Right", "\x1b[C", kRight},
    {"xterm", "normal", "Left", "\x1b[D", kLeft},
    {"xterm", "normal", "Home", "\x1b[H", kHome},
    {"xterm", "normal", "End", "\x1b[F", kEnd},
    {"xterm", "keypad", "Up", "\x1bOA", kUp},
    {"xterm", "keypad", "Left", "\x1bOD", kLeft},
    {"xterm", "keypad", "Home", "\x1bOH", kHome},
    {"xterm", "keypad", "End", "\x1bOF", kEnd},
    {"xterm", "", "Insert", "\x1b[2~", kIns},
    {"xterm", "", "Delete", "\x1b[3~", kDel},
    {"xterm", "", "PgUp", "\x1b[5~", kPgUp},
    {"xterm", "", "PgDn", "\x1b[6~", kPgDn},
    {"xterm", "", "F1", "\x1bOP", kF1},
    {"xterm", "", "F4", "\x1bOS", kF4},
    {"xterm", "", "F5", "\x1b[15~", kF5},
    {"xterm", "", "F10", "\x1b[21~", kF10},
    {"xterm", "", "Ctrl+Up", "\x1b[1;5A", kUp},
    {"xterm", "", "Shift+End", "\x1b[1;2F", kEnd},
    {"xterm", "", "Ctrl+Delete", "\x1b[3;5~", kDel},
    {"xterm", "", "Shift+F1", "\x1b[1;2P", kF1},
    {"xterm", "", "Ctrl+F10", "\x1b[21;5~", kF10},
    {"xterm", "metaSendsEscape", "Alt+0", "\x1b" "0", kF10},
    {"xterm", "keypad", "keypad Enter", "\x1bOM", kEnter},
    {"xterm", "keypad", "keypad 0", "\x1bOp", 0x0B30},
    {"xterm", "keypad", "keypad .", "\x1bOn", '.'},
    {"xterm", "keypad", "keypad +", "\x1bOk", '+'},
    {"st", "normal", "Delete", "\x1b[P", kDel},
    {"st", "normal", "Insert", "\x1b[4h", kIns},
    {"st", "normal", "Shift+Insert", "\x1b[4l", kIns},
    {"st", "normal", "Ctrl+Insert", "\x1b[L", kIns},
    {"st", "normal", "Ctrl+Delete", "\x1b[M", kDel},
    {"st", "normal", "Shift+Delete", "\x1b[2K", kDel},
    {"st", "normal", "Home", "\x1b[H", kHome},
    {"st", "normal", "Shift+Home", "\x1b[2J", kHome},
    {"st", "normal", "Ctrl+End", "\x1b[J", kEnd},
    {"st", "normal", "Shift+End", "\x1b[K", kEnd},
    {"st", "normal", "Up", "\x1b[A", kUp},
    {"st", "keypad", "Delete", "\x1b[3~", kDel},
    {"st", "keypad", "Insert", "\x1b[2~", kIns},
    {"st", "keypad", "Shift+Insert", "\x1b[2;2~", kIns},
    {"st", "keypad", "Ctrl+Insert", "\x1b[2;5~", kIns},
    {"st", "keypad", "Ctrl+Delete", "\x1b[3;5~", kDel},
    {"st", "keypad", "Shift+Delete", "\x1b[3;2~", kDel},
    {"st", "keypad", "Home", "\x1b[1~", kHome},
    {"st", "keypad", "Shift+Home", "\x1b[1;2H", kHome},
    {"st", "keypad", "Ctrl+End", "\x1b[1;5F", kEnd},
    {"st", "keypad", "Shift+End", "\x1b[1;2F", kEnd},
    {"st", "keypad", "Up", "\x1bOA", kUp},
    {"st", "", "End", "\x1b[4~", kEnd},
    {"st", "", "F1", "\x1bOP", kF1},
    {"st", "", "F10", "\x1b[21~", kF10},
    {"st", "", "Alt+0", "\x1b" "0", kF10},
    {"rxvt-unicode", "", "Insert", "\x1b[2~", kIns},
    {"rxvt-unicode", "", "Shift+Insert", "\x1b[2$", kIns},
    {"rxvt-unicode", "", "Ctrl+Insert", "\x1b[2^", kIns},
    {"rxvt-unicode", "", "Ctrl+Shift+Insert", "\x1b[2@", kIns},
    {"rxvt-unicode", "", "Delete", "\x1b[3~", kDel},
    {"rxvt-unicode", "", "Ctrl+Delete", "\x1b[3^", kDel},
    {"rxvt-unicode", "", "Home", "\x1b[7~", kHome},
    {"rxvt-unicode", "", "Shift+Home", "\x1b[7$", kHome},
    {"rxvt-unicode", "", "Ctrl+Home", "\x1b[7^", kHome},
    {"rxvt-unicode", "", "Ctrl+Shift+Home", "\x1b[7@", kHome},
    {"rxvt-unicode", "", "End", "\x1b[8~", kEnd},
    {"rxvt-unicode", "", "Shift+End", "\x1b[8$", kEnd},
    {"rxvt-unicode", "", "Ctrl+End", "\x1b[8^", kEnd},
    {"rxvt-unicode", "normal", "Up", "\x1b[A", kUp},
    {"rxvt-unicode", "keypad", "Up", "\x1bOA", kUp},
    {"rxvt-unicode", "", "Shift+Up", "\x1b[a", kUp},
    {"rxvt-unicode", "", "Ctrl+Up", "\x1bOa", kUp},
    {"rxvt-unicode", "", "Shift+Left", "\x1b[d", kLeft},
    {"rxvt-unicode", "", "F1", "\x1b[11~", kF1},
    {"rxvt-unicode", "", "F4", "\x1b[14~", kF4},
    {"rxvt-unicode", "", "F10", "\x1b[21~", kF10},
    {"rxvt-unicode", "", "Ctrl+F10", "\x1b[21^", kF10},
    {"rxvt-unicode", "", "Alt+0", "\x1b" "0", kF10},
    {"rxvt-unicode", "keypad", "keypad Enter", "\x1bOM", kEnter},
    {"Linux console", "", "F1", "\x1b[[A", kF1},
    {"Linux console", "", "F5", "\x1b[[E", kF5},
    {"Linux console", "", "F10", "\x1b[21~", kF10},
    {"Linux console", "", "Home", "\x1b[1~", kHome},
    {"Linux console", "", "Insert", "\x1b[2~", kIns},
    {"Linux console", "", "Delete", "\x1b[3~", kDel},
    {"Linux console", "", "End", "\x1b[4~", kEnd},
    {"Linux console", "normal", "Up", "\x1b[A", kUp},
    {"Linux console", "keypad", "Up", "\x1bOA", kUp},
    {"Linux console", "keypad", "keypad 5", "\x1bOu", 0x0635},
    {"Linux console", "", "Alt+0", "\x1b" "0", kF10},
    {"tmux", "", "Home", "\x1b[1~", kHome},
    {"tmux", "", "End", "\x1b[4~", kEnd},
    {"tmux", "", "Delete", "\x1b[3~", kDel},
    {"tmux", "keypad", "Up", "\x1bOA", kUp},
    {"tmux", "", "F10", "\x1b[21~", kF10},
    {"tmux", "", "Alt+0", "\x1b" "0", kF10},
};

TEST(KeyDecode, WhatEachTerminalSendsInBothModes) {
    for (const TerminalCase& c : kTerminals) {
        SCOPED_TRACE(std::string(c.terminal) + " " + c.mode + " " + c.key + ": " + Show(c.bytes));
        Keys want = {c.word};
        EXPECT_EQ(Decode({c.bytes}), want) << "whole gave " << ShowKeys(Decode({c.bytes}));
        std::vector<std::string> bytes;
        for (char ch : c.bytes) bytes.push_back(std::string(1, ch));
        EXPECT_EQ(Decode(bytes), want) << "byte by byte gave " << ShowKeys(Decode(bytes));
        // Followed at once by a letter: the sequence ends where the terminal's does.
        Keys then = {c.word, 0x1E61};
        EXPECT_EQ(Decode({c.bytes + "a"}), then) << "then 'a' gave " << ShowKeys(Decode({c.bytes + "a"}));
    }
}

// The 8-bit form of Alt+0 that xterm sends without metaSendsEscape (B0h in the
// C locale, C2 B0 in UTF-8) is the degree sign on many keyboards, as the other
// digits' forms are the superscripts: it is never taken for a function key.
TEST(KeyDecode, EightBitAltDigitIsNoFunctionKey) {
    EXPECT_EQ(Decode({"\xc2\xb0"}), Keys({0xF8}));  // the degree sign, code page 437 F8h
    EXPECT_EQ(Decode({"\xb0" "a"}), Keys({0x1E61}));  // a lone 8-bit byte is dropped
}

TEST(KeyDecode, CompleteKeysNeedNoTimeout) {
    // Every sequence that ends in a complete key gives it at once: nothing waits.
    for (const std::string s : {"\x1b[A", "\x1bOP", "\x1b[21~", "\x1b[[E", "\x1b" "a", "\xc3\xa9", "x"}) {
        SCOPED_TRACE(Show(s));
        EXPECT_EQ(Decode({s}, false).size(), 1u);
    }
}

TEST(KeyDecode, EscAloneOnlyAfterTimeout) {
    keydecode::Decoder d;
    keydecode::Reset(d);
    uint16_t keys[64];
    const uint8_t esc = 27;
    EXPECT_EQ(keydecode::Feed(d, &esc, 1, keys), 0);
    EXPECT_TRUE(keydecode::Pending(d));
    ASSERT_EQ(keydecode::Timeout(d, keys), 1);
    EXPECT_EQ(keys[0], kEsc);
    EXPECT_FALSE(keydecode::Pending(d));
    // A timeout with nothing pending gives nothing.
    EXPECT_EQ(keydecode::Timeout(d, keys), 0);
}

struct TimedCase {
    const char* what;
    std::vector<std::string> pieces;  // a timeout after each piece
    Keys keys;
};

TEST(KeyDecode, TimeoutFinishesWhatIsPending) {
    const std::vector<TimedCase> cases = {
        {"two ESCs pressed", {"\x1b\x1b"}, {kEsc, kEsc}},
        {"ESC then a key later", {"\x1b", "a"}, {kEsc, 0x1E61}},
        {"ESC O alone is Alt+O", {"\x1bO"}, {Ext(24)}},
        {"ESC [ alone dropped", {"\x1b[", "a"}, {0x1E61}},
        {"broken sequence dropped", {"\x1b[12;", "b"}, {0x3062}},
        {"half a UTF-8 character", {"\xc3", "a"}, {0x1E61}},
        {"ESC then Up", {"\x1b", "\x1b[A"}, {kEsc, kUp}},
    };
    for (const TimedCase& c : cases) {
        SCOPED_TRACE(c.what);
        keydecode::Decoder d;
        keydecode::Reset(d);
        Keys all;
        for (const std::string& p : c.pieces) {
            uint16_t keys[64];
            int n = keydecode::Feed(d, reinterpret_cast<const uint8_t*>(p.data()), p.size(), keys);
            all.insert(all.end(), keys, keys + n);
            n = keydecode::Timeout(d, keys);
            all.insert(all.end(), keys, keys + n);
        }
        EXPECT_EQ(all, c.keys) << ShowKeys(all);
    }
}

TEST(KeyDecode, BrokenInputRecovers) {
    const std::vector<Case> cases = {
        {"control byte inside a sequence starts afresh", "\x1b[1\r", {kEnter}},
        {"ESC inside a sequence starts a new one", "\x1b[1\x1b[B", {kDown}},
        {"UTF-8 lead then ASCII", "\xc3" "a", {0x1E61}},
        {"stray continuation bytes", "\x80\xbf" "a", {0x1E61}},
        {"invalid lead bytes", "\xc0\xc1\xf8\xff" "a", {0x1E61}},
        {"overlong encoding of CR", "\xe0\x80\x8d" "a", {0x1E61}},
        {"over-long sequence skipped to its final byte",
         "\x1b[" + std::string(100, '1') + "~" "a", {0x1E61}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + Show(c.bytes));
        EXPECT_EQ(Decode({c.bytes}), c.keys);
        std::vector<std::string> bytes;
        for (char ch : c.bytes) bytes.push_back(std::string(1, ch));
        EXPECT_EQ(Decode(bytes), c.keys);
    }
}

TEST(KeyDecode, ManyKeysInOneRead) {
    // A paste or fast typing: 200 bytes in one read, every key kept in order.
    std::string s;
    Keys want;
    for (int i = 0; i < 40; ++i) {
        s += "\x1b[A" "x";
        want.push_back(kUp);
        want.push_back(0x2D78);
    }
    s += std::string(40, '\r');
    want.insert(want.end(), 40, kEnter);
    EXPECT_EQ(Decode({s}), want);
}

}  // namespace
