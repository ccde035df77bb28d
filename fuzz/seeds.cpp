// Writes the seed corpus of every fuzz target from real inputs:
//   tv_fuzz_seeds OUT_DIR CONTAINER ZIP
// CONTAINER is a release container made by tlrelease from small members, ZIP the
// release ZIP that tlrelease made of it (fuzz/make-seeds.sh builds both). The
// seeds go to OUT_DIR/NAME/, one file each. A host program.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "container/format.h"
#include "integrity/checks.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
    Bytes data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

std::string outDir;

void Seed(const std::string& target, const std::string& name, const Bytes& data) {
    std::string dir = outDir + "/" + target;
    mkdir(outDir.c_str(), 0777);
    mkdir(dir.c_str(), 0777);
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    if (!f || (data.size() && fwrite(data.data(), 1, data.size(), f) != data.size())) {
        perror(name.c_str());
        exit(1);
    }
    fclose(f);
}

Bytes B(const char* s) { return Bytes(s, s + strlen(s)); }
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- container --------------------------------------------------------------

void ContainerSeeds(const Bytes& exe) {
    Seed("container", "real-container", Cat(Bytes{0x00}, exe));
    Bytes plain = exe;
    tv::UnscrambleDirectory(plain.data());
    Bytes dir(plain.begin() + tv::kDirectoryOffset, plain.begin() + tv::kHeadSize);
    Bytes members(exe.begin() + tv::kHeadSize, exe.end());
    // Compact form: the real directory and members behind the fixed image.
    Seed("container", "compact-real", Cat(Cat(Bytes{0x01}, dir), members));
    Seed("container", "compact-real-length-fixed", Cat(Cat(Bytes{0x03}, dir), members));
    Seed("container", "raw-short", Cat(Bytes{0x00}, Bytes(exe.begin(), exe.begin() + 4000)));
    // Damaged entries: a negative size, an offset past the end, a negative
    // offset, two members on the same bytes, a member over the end, a size of 0
    // with its offset far out.
    auto damaged = [&](const char* name, void (*edit)(uint8_t* d), uint8_t flags = 0x03) {
        Bytes h = plain;
        edit(h.data());
        Bytes d(h.begin() + tv::kDirectoryOffset, h.begin() + tv::kHeadSize);
        Seed("container", name, Cat(Cat(Bytes{flags}, d), members));
    };
    damaged("negative-size", [](uint8_t* h) { tv::PutInt32(h + tv::SizeFieldPosition(3), -5); });
    damaged("offset-past-end", [](uint8_t* h) { tv::PutInt32(h + tv::OffsetFieldPosition(4), 0x7FFFFF00); });
    damaged("negative-offset", [](uint8_t* h) { tv::PutInt32(h + tv::OffsetFieldPosition(5), -46298); });
    damaged("shared-bytes", [](uint8_t* h) {
        tv::PutInt32(h + tv::OffsetFieldPosition(7), tv::MemberOffset(h, 6));
        tv::PutInt32(h + tv::SizeFieldPosition(7), tv::MemberSize(h, 6));
    });
    damaged("over-the-end", [](uint8_t* h) { tv::PutInt32(h + tv::SizeFieldPosition(14), 40000); });
    damaged("empty-far-out", [](uint8_t* h) {
        tv::PutInt32(h + tv::SizeFieldPosition(2), 0);
        tv::PutInt32(h + tv::OffsetFieldPosition(2), 0x7FFFFFFF);
    });
    // 2 GB asked of a member in the middle of the file: 131,072 chunks, nearly all empty.
    damaged("two-gigabytes", [](uint8_t* h) { tv::PutInt32(h + tv::SizeFieldPosition(6), 0x7FFFFFFF); }, 0xA3);
    damaged("from-the-start", [](uint8_t* h) {
        tv::PutInt32(h + tv::OffsetFieldPosition(1), 0);
        tv::PutInt32(h + tv::SizeFieldPosition(1), 16385);
    });
}

// ---- trailer ----------------------------------------------------------------

std::string Hex(uint32_t v, int digits, bool lower) {
    char buf[16];
    snprintf(buf, sizeof buf, lower ? "%0*x" : "%0*X", digits, v);
    return buf;
}

// body followed by a 70-byte trailer; the first size - uncovered bytes are
// covered (tlrelease stamps with 65: everything up to the length field).
Bytes Stamped(const Bytes& body, bool lower, int32_t uncovered = 65) {
    Bytes file = Cat(body, B("Seal:"));
    int32_t size = static_cast<int32_t>(file.size()) + 65;
    uint16_t acc[tv::kAccumulatorCount];
    tv::ComputeChecks(file.data(), size - uncovered, acc);
    std::string fields = Hex(static_cast<uint32_t>(size - uncovered + 2), 5, lower);
    for (uint16_t a : acc) fields += Hex(a, 4, lower);
    file = Cat(file, B(fields));
    std::string rest = " release seal: keep this archive as is.\r\n";
    rest.resize(44, ' ');
    return Cat(file, B(rest));
}

void TrailerSeeds(const Bytes& zip) {
    Seed("trailer", "real-zip", zip);
    Bytes esc = zip;
    esc.back() = static_cast<uint8_t>(esc.back() | 1);
    esc[esc.size() - 30] ^= 0x40;  // inside the covered part: the test fails
    Seed("trailer", "real-zip-damaged-esc", esc);
    Bytes body;
    for (int i = 0; i < 200; ++i) body.push_back(static_cast<uint8_t>(i * 7));
    Seed("trailer", "stamped-small", Stamped(body, false));
    Seed("trailer", "stamped-small-lower", Stamped(body, true));
    Seed("trailer", "stamped-empty", Stamped(Bytes(), false));  // 75 bytes
    Bytes two(16384 + 100, 0x41);
    Seed("trailer", "stamped-two-chunks", Stamped(two, false));
    Seed("trailer", "stamped-lowest-plausible", Stamped(Bytes(9000, 0x5A), false, 8192));
    Bytes moved = Stamped(body, false);
    moved[moved.size() - 2] = 0x02;  // the search saw a size 128 bytes larger
    moved[moved.size() - 1] = 0x80;
    Seed("trailer", "size-changed", moved);
    Seed("trailer", "too-short", B("Seal:00040C3D2"));
}

// ---- settings ---------------------------------------------------------------

void SettingsSeeds() {
    Seed("settings", "both-lines", B("C:\\DOWNLOAD\r\nC:\\TOLLVANE\r\n"));
    Seed("settings", "one-line", B("A:\\\r\n"));
    Seed("settings", "no-final-cr", B("C:\\DOWNLOAD\r\nD:\\TL"));
    Seed("settings", "ctrl-z", B("C:\\DOWNLOAD\r\n\x1a" "C:\\IGNORED\r\n"));
    Seed("settings", "lone-lf", B("C:\\A\nB\rC:\\C\r\n\r\nthird\r\n"));
    Seed("settings", "empty-lines", B("\r\n\r\n"));
    Seed("settings", "long-line", Cat(Cat(B(std::string(300, 'X')), B("\r\n")), B(std::string(130, 'Y'))));
    Seed("settings", "empty", Bytes());
    // Two long lines: the second runs past what ReadSettings reads.
    Seed("settings", "past-the-reach",
         Cat(Cat(B(std::string(300, 'X')), B("\r\n")), Cat(B(std::string(300, 'Y')), B("\r\n"))));
}

// ---- keys -------------------------------------------------------------------

// Records of the key target: each sequence as typed, then the short wait.
Bytes Keys(const std::vector<std::string>& typed) {
    Bytes out;
    for (const std::string& s : typed) {
        for (size_t p = 0; p < s.size(); p += 31) {
            size_t n = s.size() - p < 31 ? s.size() - p : 31;
            bool last = p + n == s.size();
            out.push_back(static_cast<uint8_t>(n | (last ? 0x20 : 0)));
            out.insert(out.end(), s.begin() + static_cast<long>(p), s.begin() + static_cast<long>(p + n));
        }
    }
    return out;
}

void KeySeeds() {
    Seed("keys", "xterm-cursor", Keys({"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[H", "\x1b[F", "\x1bOA", "\x1bOH"}));
    Seed("keys", "xterm-function", Keys({"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~", "\x1b[17~", "\x1b[21~",
                                          "\x1b[24~", "\x1b[1;5P", "\x1b[15;2~"}));
    Seed("keys", "vt-editing", Keys({"\x1b[1~", "\x1b[2~", "\x1b[3~", "\x1b[4~", "\x1b[5~", "\x1b[6~", "\x1b[7~", "\x1b[8~"}));
    Seed("keys", "linux-console", Keys({"\x1b[[A", "\x1b[[B", "\x1b[[E", "\x1b[3$", "\x1b[2^", "\x1b[5@"}));
    Seed("keys", "rxvt-shifted", Keys({"\x1b[a", "\x1b[d", "\x1bOa", "\x1b[Z", "\x1bOM", "\x1bOj", "\x1bOy"}));
    Seed("keys", "alt-and-esc", Keys({"\x1bx", "\x1b" "1", "\x1b", "\x1b\x1b[A", "\x1b\x1b", "\x1bO", "\x1b\xc3\xa9"}));
    Seed("keys", "typing", Keys({"C:\\TOLLVANE\r", "agree\r", "\x7f\x08\t\x0e\x19\x03", "\xc3\xa9\xc3\xbc\xe2\x96\x91"}));
    Seed("keys", "reports", Keys({"\x1b[12;40R", "\x1b[?1;2c", "\x1b[<0;10;5M", "\x1b[200~paste\x1b[201~",
                                   "\x1b[" + std::string(40, '1') + "~", "\x1b]0;title\x07"}));
    Bytes runOn = Keys({"\x1b[A\x1b[B\x1bOPab\x1b[3~"});
    runOn[0] = static_cast<uint8_t>(runOn[0] & 31);  // no wait anywhere: a paste
    Seed("keys", "no-waits", runOn);
}

// ---- editor -----------------------------------------------------------------

// Row, column, width, colour, adapter, the field's text, then the keys.
Bytes Field(uint8_t row, uint8_t col, uint8_t len, const std::string& text, const Bytes& keys) {
    Bytes out = {row, col, static_cast<uint8_t>(len - 1), 2, 0};
    std::string t = text;
    t.resize(len, ' ');
    out = Cat(out, B(t));
    return Cat(out, keys);
}

// Named keys of the editor target (its table order).
enum : uint8_t { kHome = 0x80, kEnd, kLeft, kRight, kBack, kDel, kIns, kEnter, kEsc, kUp, kDown, kPgUp, kPgDn, kF1, kF9, kF10, kTab };

void EditorSeeds() {
    Seed("editor", "directory-typed", Field(17, 12, 56, "C:\\DOWNLOAD", Cat(B("D:\\TL"), Bytes{kEnd, kBack, kBack, kEnter})));
    Seed("editor", "directory-insert", Field(17, 12, 56, "C:\\TOLLVANE", Bytes{kHome, kRight, kRight, kRight, kIns, 'N', 'E', 'W', kDel, kF10}));
    Seed("editor", "agree", Field(21, 62, 5, "", Cat(B("agree"), Bytes{'x', kBack, kBack, kEnter})));
    Seed("editor", "agree-insert-full", Field(21, 62, 5, "ABCDE", Bytes{kIns, 'z', kDel, 'q', kLeft, kHome, kLeft, kEnd, kTab, kPgDn}));
    Seed("editor", "underscores", Field(3, 0, 78, "name____", Bytes{kEnd, kIns, 'a', kEnd, kBack, 0xE0, 0xC7, 0x00, kUp}));
    Seed("editor", "one-cell", Field(0, 78, 1, "x", Bytes{kBack, kBack, 'a', 'b', kDel, kIns, 'c', 'd', kEsc}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: tv_fuzz_seeds OUT_DIR CONTAINER ZIP\n");
        return 2;
    }
    outDir = argv[1];
    Bytes exe = ReadFile(argv[2]);
    if (exe.size() < static_cast<size_t>(tv::kHeadSize)) {
        fprintf(stderr, "%s: not a container\n", argv[2]);
        return 1;
    }
    ContainerSeeds(exe);
    TrailerSeeds(ReadFile(argv[3]));
    SettingsSeeds();
    KeySeeds();
    EditorSeeds();
    return 0;
}
