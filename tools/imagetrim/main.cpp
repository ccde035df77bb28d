// tlimagetrim: drops from a linked 64-bit ELF program every byte that no program
// header covers. The loader and the dynamic linker read only the program headers
// and the segments; the section header table, the section names and sections such
// as .comment are for other tools and lie behind the last segment. The file is cut
// after its last segment, and the ELF header says that there are no sections.
//
//   tlimagetrim FILE      (FILE is rewritten in place, its mode kept)
//
// Exit status: 0 success (also when nothing was left to drop), 1 the file is not
// a program that can be trimmed or cannot be read or written (one line, FILE and
// the reason), 2 usage. A refused file is left as it was.
//
// Contents: little-endian fields, the trimming rule, files, main.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ============================================================================
// Little-endian fields
// ============================================================================

uint64_t Get(const Bytes& b, size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}

void Put(Bytes& b, size_t at, int width, uint64_t v) {
    for (int i = 0; i < width; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// ============================================================================
// The trimming rule
// ============================================================================

// The fields of the 64-bit ELF header and program header that the rule reads.
constexpr size_t kHeaderSize = 64;
constexpr size_t kTypeAt = 16, kPhoffAt = 32, kShoffAt = 40, kPhentsizeAt = 54, kPhnumAt = 56,
                 kShentsizeAt = 58, kShnumAt = 60, kShstrndxAt = 62;
constexpr size_t kProgramHeaderSize = 56;
constexpr size_t kOffsetAt = 8, kFileSizeAt = 32;
constexpr uint32_t kLoad = 1;
constexpr uint64_t kExecutable = 2, kSharedObject = 3;
constexpr uint64_t kTooManyHeaders = 0xFFFF;  // the real count is in the section table

// Cuts file after the last byte that a program header covers and clears the
// section header fields. Returns "" on success, else why the file was refused
// (then file is unchanged).
std::string Trim(Bytes& file) {
    if (file.size() < kHeaderSize || std::memcmp(file.data(), "\x7f" "ELF", 4) != 0)
        return "not an ELF file";
    if (file[4] != 2) return "not a 64-bit ELF file";
    if (file[5] != 1) return "not a little-endian ELF file";
    uint64_t type = Get(file, kTypeAt, 2);
    if (type != kExecutable && type != kSharedObject)
        return "not a linked program (ELF type " + std::to_string(type) + ")";

    uint64_t phoff = Get(file, kPhoffAt, 8);
    uint64_t phentsize = Get(file, kPhentsizeAt, 2);
    uint64_t phnum = Get(file, kPhnumAt, 2);
    if (phnum == 0) return "no program headers";
    if (phnum == kTooManyHeaders) return "too many program headers: their count is in the section table";
    if (phentsize < kProgramHeaderSize) return "program headers of " + std::to_string(phentsize) + " bytes";
    if (phoff < kHeaderSize) return "the program header table overlaps the ELF header";
    if (phoff > file.size() || phnum * phentsize > file.size() - phoff)
        return "the program header table lies outside the file";

    uint64_t keep = phoff + phnum * phentsize;
    bool loads = false;
    for (uint64_t k = 0; k < phnum; ++k) {
        size_t at = static_cast<size_t>(phoff + k * phentsize);
        uint64_t offset = Get(file, at + kOffsetAt, 8);
        uint64_t size = Get(file, at + kFileSizeAt, 8);
        if (Get(file, at, 4) == kLoad) loads = true;
        if (size == 0) continue;
        if (offset > file.size() || size > file.size() - offset)
            return "program header " + std::to_string(k) + " reaches past the end of the file";
        if (offset + size > keep) keep = offset + size;
    }
    if (!loads) return "no loadable segment";

    file.resize(static_cast<size_t>(keep));
    Put(file, kShoffAt, 8, 0);
    Put(file, kShentsizeAt, 2, 0);
    Put(file, kShnumAt, 2, 0);
    Put(file, kShstrndxAt, 2, 0);
    return "";
}

// ============================================================================
// Files
// ============================================================================

std::string ErrnoText() { return std::strerror(errno); }

// Reads the whole file; "" or why not.
std::string ReadWhole(const std::string& path, Bytes& data, mode_t& mode) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "cannot open: " + ErrnoText();
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return "not a regular file";
    }
    mode = st.st_mode & 07777;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    return bad ? "read error" : "";
}

// Writes the file through a temporary one beside it and a rename, so that it is
// either the old file or the whole new one; "" or why not.
std::string WriteWhole(const std::string& path, const Bytes& data, mode_t mode) {
    std::string tmp = path + ".trimXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return "cannot create a file beside it: " + ErrnoText();
    std::string why;
    size_t done = 0;
    while (why.empty() && done < data.size()) {
        ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) why = "write error: " + ErrnoText();
        else done += static_cast<size_t>(w);
    }
    if (why.empty() && (fchmod(fd, mode) != 0 || fsync(fd) != 0)) why = "cannot finish: " + ErrnoText();
    if (close(fd) != 0 && why.empty()) why = "cannot finish: " + ErrnoText();
    if (why.empty() && std::rename(name.data(), path.c_str()) != 0) why = "cannot rename into place: " + ErrnoText();
    if (!why.empty()) unlink(name.data());
    return why;
}

}  // namespace

// ============================================================================
// main
// ============================================================================

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: tlimagetrim FILE\n");
        return 2;
    }
    const std::string path = argv[1];
    Bytes file;
    mode_t mode = 0;
    std::string why = ReadWhole(path, file, mode);
    if (why.empty()) {
        const Bytes before = file;
        why = Trim(file);
        if (why.empty() && file != before) why = WriteWhole(path, file, mode);
    }
    if (!why.empty()) {
        std::fprintf(stderr, "tlimagetrim: %s: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    return 0;
}
