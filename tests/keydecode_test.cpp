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
