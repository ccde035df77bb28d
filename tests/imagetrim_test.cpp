// tlimagetrim from outside: a linked program loses the bytes that no program
// header covers and its section header table, and still runs as before; small
// ELF files built here show where the cut falls and what is refused, with one
// line and the file left as it was.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/drive.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tvtest::ReadHost;
using tvtest::ReadHostBytes;
using tvtest::WriteHost;

const std::string kTool = std::string(TV_BUILD_DIR) + "/tools/imagetrim/tlimagetrim";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the shell command line in dir and collects its exit status, stdout and stderr.
Outcome Shell(const std::string& dir, const std::string& command) {
    std::string out = dir + "/.out", err = dir + "/.err";
    int raw = std::system(("cd " + dir + " && " + command + " >" + out + " 2>" + err + " </dev/null").c_str());
    Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadHost(out), ReadHost(err)};
    unlink(out.c_str());
    unlink(err.c_str());
    return o;
}

Elf64_Ehdr Header(const Bytes& file) {
    Elf64_Ehdr h;
    std::memcpy(&h, file.data(), sizeof h);
    return h;
}

// The end of what the program headers cover, the header table itself included:
// worked out here from the system's own ELF structures.
size_t CoveredEnd(const Bytes& file) {
    Elf64_Ehdr h = Header(file);
    size_t end = h.e_phoff + static_cast<size_t>(h.e_phnum) * h.e_phentsize;
    for (size_t k = 0; k < h.e_phnum; ++k) {
        Elf64_Phdr p;
        std::memcpy(&p, file.data() + h.e_phoff + k * h.e_phentsize, sizeof p);
        if (p.p_filesz > 0) end = std::max<size_t>(end, p.p_offset + p.p_filesz);
    }
    return end;
}

// True for the bytes of the header fields that name the section header table.
bool SectionField(size_t at) {
    auto in = [at](size_t offset, size_t size) { return at >= offset && at < offset + size; };
    return in(offsetof(Elf64_Ehdr, e_shoff), 8) || in(offsetof(Elf64_Ehdr, e_shentsize), 2) ||
           in(offsetof(Elf64_Ehdr, e_shnum), 2) || in(offsetof(Elf64_Ehdr, e_shstrndx), 2);
}

// The file as the tool must leave it: cut at its covered end, the section
// header fields zero, every other byte as it was.
void ExpectTrimmed(const Bytes& before, const Bytes& after) {
    ASSERT_GE(after.size(), sizeof(Elf64_Ehdr));
    EXPECT_EQ(after.size(), CoveredEnd(before));
    Elf64_Ehdr h = Header(after);
    EXPECT_EQ(h.e_shoff, 0u);
    EXPECT_EQ(h.e_shentsize, 0u);
    EXPECT_EQ(h.e_shnum, 0u);
    EXPECT_EQ(h.e_shstrndx, 0u);
    size_t changed = 0;
    for (size_t i = 0; i < after.size() && i < before.size(); ++i) {
        if (SectionField(i)) continue;
        if (after[i] != before[i] && changed++ < 5) ADD_FAILURE() << "byte " << i << " changed";
    }
}

class ImageTrimTest : public ::testing::Test {
  protected:
    void SetUp() override { work = tvtest::MakeHostDir(drive.Beside("work")); }
    Outcome Trim(const std::string& args) { return Shell(work, kTool + " " + args); }

    tvtest::TempDrive drive;
    std::string work;
};

// ============================================================================
// Real programs
// ============================================================================

// Each program is trimmed in a copy; the copy then runs as the original does.
TEST_F(ImageTrimTest, LinkedProgramsLoseTheirUnloadedBytesAndStillRun) {
    struct Case {
        const char* what;
        std::string program;
        std::string args;
    } cases[] = {
        // A position-independent program with debug information and a symbol table.
        {"this test program", "/proc/self/exe", "--gtest_list_tests"},
        // The installer as the linker wrote it: given a parameter it says that
        // none is applicable and ends with 200. (Without one, what it says of
        // itself as a release file depends on its size, which trimming changes.)
        {"the installer image", std::string(TV_BUILD_DIR) + "/TL-1062V.linked", "X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes original = ReadHostBytes(c.program);
        ASSERT_GT(original.size(), 4096u);
        ASSERT_GT(Header(original).e_shnum, 0) << "the original must have section headers to drop";
        ASSERT_LT(CoveredEnd(original), original.size()) << "the original must have bytes to drop";
        const std::string copy = work + "/program";
        WriteHost(copy, original, 0751);

        Outcome t = Trim(copy);
        EXPECT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(t.out, "");
        EXPECT_EQ(t.err, "");
        Bytes trimmed = ReadHostBytes(copy);
        ExpectTrimmed(original, trimmed);
        struct stat st;
        ASSERT_EQ(stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0751u);

        // A second run finds nothing more to drop.
        Outcome again = Trim(copy);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(ReadHostBytes(copy), trimmed);

        WriteHost(work + "/original", original, 0755);
        Outcome ran = Shell(work, "TOLLVANE_DRIVE_C=" + work + " ./program " + c.args);
        Outcome ref = Shell(work, "TOLLVANE_DRIVE_C=" + work + " ./original " + c.args);
        EXPECT_EQ(ran.status, ref.status);
        EXPECT_EQ(ran.out, ref.out);
        EXPECT_EQ(ran.err, ref.err);
        EXPECT_NE(ref.out + ref.err, "") << "the comparison needs some output";
    }
}

// ============================================================================
// Small ELF files
// ============================================================================

// A 64-bit little-endian executable of size bytes with program headers at phoff:
// each segment is {type, offset, file size}. The bytes are a pattern, never 0.
struct Segment {
    uint32_t type;
    uint64_t offset, size;
};

Bytes Elf(size_t size, uint64_t phoff, const std::vector<Segment>& segments) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(1 + (i * 31) % 251);
    Elf64_Ehdr h{};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = ELFCLASS64;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = ET_EXEC;
    h.e_machine = EM_X86_64;
    h.e_version = EV_CURRENT;
    h.e_phoff = phoff;
    h.e_shoff = size - 128;  // a made-up table, behind everything
    h.e_ehsize = sizeof h;
    h.e_phentsize = sizeof(Elf64_Phdr);
    h.e_phnum = static_cast<uint16_t>(segments.size());
    h.e_shentsize = sizeof(Elf64_Shdr);
    h.e_shnum = 2;
    h.e_shstrndx = 1;
    std::memcpy(b.data(), &h, sizeof h);
    for (size_t k = 0; k < segments.size(); ++k) {
        Elf64_Phdr p{};
        p.p_type = segments[k].type;
        p.p_offset = segments[k].offset;
        p.p_filesz = segments[k].size;
        p.p_memsz = segments[k].size;
        if (phoff + (k + 1) * sizeof p <= size) std::memcpy(b.data() + phoff + k * sizeof p, &p, sizeof p);
    }
    return b;
}

TEST_F(ImageTrimTest, CutFallsAfterTheLastCoveredByte) {
    struct Case {
        const char* what;
        Bytes file;
        size_t size;  // after trimming
    } cases[] = {
        {"one segment from the start", Elf(600, 64, {{PT_LOAD, 0, 400}}), 400},
        {"the later of two segments", Elf(900, 64, {{PT_LOAD, 0, 300}, {PT_LOAD, 304, 396}}), 700},
        {"segments listed last first", Elf(900, 64, {{PT_LOAD, 304, 396}, {PT_LOAD, 0, 300}}), 700},
        {"a note past the loaded ones", Elf(900, 64, {{PT_LOAD, 0, 300}, {PT_NOTE, 500, 20}}), 520},
        {"the header table behind the segments", Elf(900, 700, {{PT_LOAD, 0, 300}}), 756},
        {"an empty segment anywhere", Elf(600, 64, {{PT_LOAD, 0, 400}, {PT_GNU_STACK, 99999, 0}}), 400},
        {"nothing to drop but the fields", Elf(400, 64, {{PT_LOAD, 0, 400}}), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = work + "/small";
        WriteHost(path, c.file, 0644);
        Outcome t = Trim(path);
        ASSERT_EQ(t.status, 0) << t.err;
        Bytes after = ReadHostBytes(path);
        EXPECT_EQ(after.size(), c.size);
        ExpectTrimmed(c.file, after);
    }
}

TEST_F(ImageTrimTest, RefusesWhatIsNotALinkedProgramAndLeavesItAsItWas) {
    // good with the little-endian field of width bytes at `at` set to v.
    const Bytes good = Elf(600, 64, {{PT_LOAD, 0, 400}});
    auto with = [&good](size_t at, uint64_t v, size_t width = 1) {
        Bytes b = good;
        for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return b;
    };
    struct Case {
        const char* what;
        Bytes file;
        std::string reason;
    } cases[] = {
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not an ELF file"},
        {"a header cut short", Bytes(good.begin(), good.begin() + 63), "not an ELF file"},
        {"another magic", with(1, 'e'), "not an ELF file"},
        {"32-bit", with(EI_CLASS, ELFCLASS32), "not a 64-bit ELF file"},
        {"big-endian", with(EI_DATA, ELFDATA2MSB), "not a little-endian ELF file"},
        {"an object file", with(offsetof(Elf64_Ehdr, e_type), ET_REL, 2), "not a linked program (ELF type 1)"},
        {"no program headers", Elf(600, 64, {}), "no program headers"},
        {"a count kept in the section table", with(offsetof(Elf64_Ehdr, e_phnum), PN_XNUM, 2),
         "too many program headers: their count is in the section table"},
        {"short program headers", with(offsetof(Elf64_Ehdr, e_phentsize), 32, 2), "program headers of 32 bytes"},
        {"header table past the end", Elf(600, 560, {{PT_LOAD, 0, 400}}),
         "the program header table lies outside the file"},
        {"header table inside the ELF header", with(offsetof(Elf64_Ehdr, e_phoff), 8, 8),
         "the program header table overlaps the ELF header"},
        {"a segment past the end", Elf(600, 64, {{PT_LOAD, 0, 400}, {PT_LOAD, 400, 201}}),
         "program header 1 reaches past the end of the file"},
        {"a segment far past the end", Elf(600, 64, {{PT_LOAD, 0xFFFFFFFFFFFFFF00u, 0x200}}),
         "program header 0 reaches past the end of the file"},
        {"nothing loadable", Elf(600, 64, {{PT_NOTE, 0, 400}}), "no loadable segment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = work + "/bad";
        WriteHost(path, c.file, 0644);
        Outcome t = Trim(path);
        EXPECT_EQ(t.status, 1);
        EXPECT_EQ(t.err, "tlimagetrim: " + path + ": " + c.reason + "\n");
        EXPECT_EQ(ReadHostBytes(path), c.file);
    }
}

TEST_F(ImageTrimTest, FilesThatCannotBeReadAndWrongCommandLines) {
    Outcome missing = Trim(work + "/none");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tlimagetrim: " + work + "/none: cannot open: No such file or directory\n");

    Outcome dir = Trim(work);
    EXPECT_EQ(dir.status, 1);
    EXPECT_EQ(dir.err, "tlimagetrim: " + work + ": not a regular file\n");

    for (const char* args : {"", "a b", "''"}) {
        SCOPED_TRACE(args);
        Outcome u = Trim(args);
        EXPECT_EQ(u.status, 2);
        EXPECT_EQ(u.err, "usage: tlimagetrim FILE\n");
    }
}

}  // namespace
