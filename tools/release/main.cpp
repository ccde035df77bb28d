// tlrelease: builds and inspects release containers, and makes the release ZIP.
// A host program over the same layout code as the installer (container/format.h).
//
//   tlrelease build --image IMAGE --members DIR -o OUT
//   tlrelease list FILE
//   tlrelease extract FILE -o DIR
//   tlrelease check FILE
//   tlrelease zip --exe EXE [--extra FILE...] -o ZIP
//   tlrelease verify-zip ZIP
//
// Exit status: 0 success, 1 the work failed (bad or unreadable input), 2 usage.
//
// Contents: files, the container in memory, the subcommands, main.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "container/format.h"

#if TLRELEASE_ZIP
#include "tools/release/zipstamp.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// A failure of the work at hand: printed as one line, exit status 1.
struct Failure {
    std::string message;
};

// ============================================================================
// Files
// ============================================================================

std::string ErrnoText() { return std::strerror(errno); }

Bytes ReadWholeFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw Failure{path + ": cannot open: " + ErrnoText()};
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        throw Failure{path + ": is a directory"};
    }
    Bytes data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) throw Failure{path + ": read error"};
    return data;
}

// Writes the file through a temporary one in the same directory and a rename,
// so that OUT is either the old file or the whole new one.
void WriteFileAtomic(const std::string& path, const Bytes& data, mode_t mode) {
    std::string tmp = path + ".tmpXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) throw Failure{path + ": cannot create: " + ErrnoText()};
    size_t done = 0;
    while (done < data.size()) {
        ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            std::string why = ErrnoText();
            close(fd);
            unlink(name.data());
            throw Failure{path + ": write error: " + why};
        }
        done += static_cast<size_t>(w);
    }
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0 || close(fd) != 0) {
        std::string why = ErrnoText();
        unlink(name.data());
        throw Failure{path + ": cannot finish: " + why};
    }
    if (std::rename(name.data(), path.c_str()) != 0) {
        std::string why = ErrnoText();
        unlink(name.data());
        throw Failure{path + ": cannot rename into place: " + why};
    }
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The path of the file in dir whose name is name without regard to case (an
// exact match first); "" when there is none.
std::string FindMember(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.c_str());
    if (!d) throw Failure{dir + ": cannot read directory: " + ErrnoText()};
    std::string found;
    while (dirent* e = readdir(d)) {
        std::string entry = e->d_name;
        if (entry == name) {
            found = entry;
            break;
        }
        if (found.empty() && Upper(entry) == name) found = entry;
    }
    closedir(d);
    if (found.empty()) return "";
    std::string path = dir + "/" + found;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    return path;
}

void MakeDirectory(const std::string& dir) {
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        throw Failure{dir + ": cannot create directory: " + ErrnoText()};
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Failure{dir + ": not a directory"};
}

// ============================================================================
// The container in memory
// ============================================================================

// A container file read whole, its head copied and the directory unscrambled.
struct Container {
    std::string path;
    Bytes file;
    Bytes head;  // kHeadSize bytes, directory plain
};

Container LoadContainer(const std::string& path) {
    Container c;
    c.path = path;
    c.file = ReadWholeFile(path);
    if (c.file.size() < static_cast<size_t>(tv::kHeadSize))
        throw Failure{path + ": " + std::to_string(c.file.size()) + " bytes, shorter than the " +
                      std::to_string(tv::kHeadSize) + "-byte head of a container"};
    c.head.assign(c.file.begin(), c.file.begin() + tv::kHeadSize);
    tv::UnscrambleDirectory(c.head.data());
    return c;
}

std::string NameField(const Container& c, int k) {
    int length = 0;
    const uint8_t* name = tv::MemberName(c.head.data(), k, &length);
    std::string s;
    for (int i = 0; i < length; ++i) {
        uint8_t b = name[i];
        if (b >= 0x20 && b < 0x7F) {
            s += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            s += hex;
        }
    }
    return s;
}

// The problems that the installer would not notice but a sound container has
// none of: names, sizes, offsets back to back, the end.
std::vector<std::string> StructureProblems(const Container& c) {
    std::vector<std::string> problems;
    int64_t expected = tv::kHeadSize;
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        std::string tag = "member " + std::to_string(k) + " (" + tv::kBuiltInNames[k - 1] + ")";
        if (NameField(c, k) != tv::kBuiltInNames[k - 1])
            problems.push_back(tag + ": name field holds \"" + NameField(c, k) + "\"");
        int32_t size = tv::MemberSize(c.head.data(), k);
        int32_t offset = tv::MemberOffset(c.head.data(), k);
        if (size < 0) problems.push_back(tag + ": negative size " + std::to_string(size));
        if (offset != expected)
            problems.push_back(tag + ": offset " + std::to_string(offset) + ", expected " +
                               std::to_string(expected));
        if (offset >= 0 && size >= 0 && static_cast<int64_t>(offset) + size > static_cast<int64_t>(c.file.size()))
            problems.push_back(tag + ": ends at " + std::to_string(static_cast<int64_t>(offset) + size) +
                               ", beyond the file's " + std::to_string(c.file.size()) + " bytes");
        expected = static_cast<int64_t>(offset) + (size > 0 ? size : 0);
    }
    int32_t total = tv::TotalLength(c.head.data());
    if (expected != total)
        problems.push_back("the last member ends at " + std::to_string(expected) + ", totalLength is " +
                           std::to_string(total));
    return problems;
}

// ============================================================================
// The subcommands
// ============================================================================

int Build(const std::string& imagePath, const std::string& membersDir, const std::string& outPath) {
    Bytes image = ReadWholeFile(imagePath);
    if (image.size() > static_cast<size_t>(tv::kImageSize))
        throw Failure{imagePath + ": image is " + std::to_string(image.size()) + " bytes, " +
                      std::to_string(image.size() - static_cast<size_t>(tv::kImageSize)) +
                      " bytes over the " + std::to_string(tv::kImageSize) + "-byte image part"};

    Bytes head(static_cast<size_t>(tv::kHeadSize), 0);
    std::copy(image.begin(), image.end(), head.begin());
    for (int32_t p = static_cast<int32_t>(image.size()); p < tv::kImageSize; ++p)
        head[static_cast<size_t>(p)] = tv::FillerByte(p);

    std::vector<Bytes> members;
    std::vector<std::string> missing;
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        std::string path = FindMember(membersDir, tv::kBuiltInNames[k - 1]);
        if (path.empty()) {
            missing.push_back(tv::kBuiltInNames[k - 1]);
            members.emplace_back();
        } else {
            members.push_back(ReadWholeFile(path));
        }
    }
    if (!missing.empty()) {
        std::string list;
        for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
        throw Failure{membersDir + ": missing member" + (missing.size() > 1 ? "s " : " ") + list};
    }

    int64_t offset = tv::kHeadSize;
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        const Bytes& m = members[static_cast<size_t>(k - 1)];
        if (offset + static_cast<int64_t>(m.size()) > INT32_MAX)
            throw Failure{std::string(tv::kBuiltInNames[k - 1]) + ": the container would exceed 2 GB"};
        tv::PutMemberName(head.data(), k, tv::kBuiltInNames[k - 1]);
        tv::PutInt32(head.data() + tv::SizeFieldPosition(k), static_cast<int32_t>(m.size()));
        tv::PutInt32(head.data() + tv::OffsetFieldPosition(k), static_cast<int32_t>(offset));
        offset += static_cast<int64_t>(m.size());
    }
    tv::PutInt32(head.data() + tv::kTotalLengthOffset, static_cast<int32_t>(offset));

    Bytes out = head;
    tv::ScrambleDirectory(out.data());
    out.reserve(static_cast<size_t>(offset));
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        uint8_t key = tv::MemberKey(head.data(), k);
        for (uint8_t b : members[static_cast<size_t>(k - 1)]) out.push_back(static_cast<uint8_t>(b ^ key));
    }
    WriteFileAtomic(outPath, out, 0755);
    std::printf("%s: %lld bytes, image %zu bytes, %d members\n", outPath.c_str(),
                static_cast<long long>(offset), image.size(), tv::kMemberCount);
    return 0;
}

int List(const std::string& path) {
    Container c = LoadContainer(path);
    std::printf("%-3s %10s %10s  %-12s %s\n", "k", "size", "offset", "name", "key");
    for (int k = 1; k <= tv::kMemberCount; ++k)
        std::printf("%-3d %10d %10d  %-12s %02Xh\n", k, tv::MemberSize(c.head.data(), k),
                    tv::MemberOffset(c.head.data(), k), NameField(c, k).c_str(),
                    tv::MemberKey(c.head.data(), k));
    int32_t total = tv::TotalLength(c.head.data());
    bool match = static_cast<int64_t>(total) == static_cast<int64_t>(c.file.size());
    std::printf("totalLength %d, file %zu bytes: %s\n", total, c.file.size(), match ? "matches" : "DIFFERS");
    return 0;
}

int Extract(const std::string& path, const std::string& dir) {
    Container c = LoadContainer(path);
    // Every member is checked before anything is written.
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        int32_t size = tv::MemberSize(c.head.data(), k);
        int32_t offset = tv::MemberOffset(c.head.data(), k);
        if (size < 0 || offset < 0 || static_cast<int64_t>(offset) + size > static_cast<int64_t>(c.file.size()))
            throw Failure{path + ": member " + std::to_string(k) + " (" + tv::kBuiltInNames[k - 1] +
                          ") lies outside the file: offset " + std::to_string(offset) + ", size " +
                          std::to_string(size)};
    }
    MakeDirectory(dir);
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        size_t size = static_cast<size_t>(tv::MemberSize(c.head.data(), k));
        size_t offset = static_cast<size_t>(tv::MemberOffset(c.head.data(), k));
        uint8_t key = tv::MemberKey(c.head.data(), k);
        Bytes data(c.file.begin() + static_cast<std::ptrdiff_t>(offset),
                   c.file.begin() + static_cast<std::ptrdiff_t>(offset + size));
        for (uint8_t& b : data) b = static_cast<uint8_t>(b ^ key);
        WriteFileAtomic(dir + "/" + tv::kBuiltInNames[k - 1], data, 0644);
    }
    std::printf("%s: %d members written to %s\n", path.c_str(), tv::kMemberCount, dir.c_str());
    return 0;
}

int Check(const std::string& path) {
    Container c = LoadContainer(path);
    std::vector<std::string> problems;
    int32_t total = tv::TotalLength(c.head.data());
    // The installer's own test: the whole 32-bit length against the file size.
    if (static_cast<int64_t>(total) != static_cast<int64_t>(c.file.size()))
        problems.push_back("totalLength " + std::to_string(total) + " differs from the file size " +
                           std::to_string(c.file.size()) + " (the installer says \"Release file invalid\")");
    for (const std::string& p : StructureProblems(c)) problems.push_back(p);
    if (problems.empty()) {
        std::printf("%s: valid container, %d members, %d bytes\n", path.c_str(), tv::kMemberCount, total);
        return 0;
    }
    for (const std::string& p : problems) std::fprintf(stderr, "%s: %s\n", path.c_str(), p.c_str());
    return 1;
}

#if TLRELEASE_ZIP
int Zip(const std::string& exe, const std::vector<std::string>& extras, const std::string& zip) {
    std::vector<std::string> files{exe};
    files.insert(files.end(), extras.begin(), extras.end());
    std::string error = release::MakeReleaseZip(zip, files);
    if (!error.empty()) throw Failure{zip + ": " + error};
    std::printf("%s: %zu files\n", zip.c_str(), files.size());
    return 0;
}

int VerifyZip(const std::string& zip) {
    release::ZipVerdict v = release::VerifyReleaseZip(zip);
    if (v.pass) {
        std::printf("%s: passes%s%s\n", zip.c_str(), v.detail.empty() ? "" : ": ", v.detail.c_str());
        return 0;
    }
    std::fprintf(stderr, "%s: fails: %s\n", zip.c_str(), v.detail.c_str());
    return 1;
}
#endif

// ============================================================================
// main
// ============================================================================

const char kUsage[] =
    "usage: tlrelease build --image IMAGE --members DIR -o OUT\n"
    "       tlrelease list FILE\n"
    "       tlrelease extract FILE -o DIR\n"
    "       tlrelease check FILE\n"
#if TLRELEASE_ZIP
    "       tlrelease zip --exe EXE [--extra FILE...] -o ZIP\n"
    "       tlrelease verify-zip ZIP\n"
#endif
    ;

// A wrong command line: the reason and the usage, exit status 2.
struct UsageError {
    std::string message;
};

// Options of one subcommand: "--name value" pairs (repeatable ones collected)
// and plain operands.
struct Options {
    std::vector<std::pair<std::string, std::string>> named;
    std::vector<std::string> operands;

    std::vector<std::string> All(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& kv : named)
            if (kv.first == name) values.push_back(kv.second);
        return values;
    }
    std::string One(const std::string& name) const {
        std::vector<std::string> values = All(name);
        if (values.empty()) throw UsageError{"missing " + name};
        if (values.size() > 1) throw UsageError{name + " given more than once"};
        return values[0];
    }
};

Options ParseOptions(int argc, char** argv, const std::vector<std::string>& known) {
    Options o;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() > 1 && a[0] == '-') {
            bool isKnown = false;
            for (const std::string& k : known) isKnown = isKnown || k == a;
            if (!isKnown) throw UsageError{"unknown option " + a};
            if (i + 1 >= argc) throw UsageError{a + " needs a value"};
            o.named.emplace_back(a, argv[++i]);
            // --extra takes every following word up to the next option.
            if (a == "--extra")
                while (i + 1 < argc && argv[i + 1][0] != '-') o.named.emplace_back(a, argv[++i]);
        } else {
            o.operands.push_back(a);
        }
    }
    return o;
}

void ExpectOperands(const Options& o, size_t n) {
    if (o.operands.size() != n)
        throw UsageError{"expected " + std::to_string(n) + " file operand" + (n == 1 ? "" : "s") + ", got " +
                         std::to_string(o.operands.size())};
}

int Run(int argc, char** argv) {
    if (argc < 2) throw UsageError{"no subcommand"};
    std::string cmd = argv[1];
    if (cmd == "build") {
        Options o = ParseOptions(argc, argv, {"--image", "--members", "-o"});
        ExpectOperands(o, 0);
        return Build(o.One("--image"), o.One("--members"), o.One("-o"));
    }
    if (cmd == "list") {
        Options o = ParseOptions(argc, argv, {});
        ExpectOperands(o, 1);
        return List(o.operands[0]);
    }
    if (cmd == "extract") {
        Options o = ParseOptions(argc, argv, {"-o"});
        ExpectOperands(o, 1);
        return Extract(o.operands[0], o.One("-o"));
    }
    if (cmd == "check") {
        Options o = ParseOptions(argc, argv, {});
        ExpectOperands(o, 1);
        return Check(o.operands[0]);
    }
#if TLRELEASE_ZIP
    if (cmd == "zip") {
        Options o = ParseOptions(argc, argv, {"--exe", "--extra", "-o"});
        ExpectOperands(o, 0);
        return Zip(o.One("--exe"), o.All("--extra"), o.One("-o"));
    }
    if (cmd == "verify-zip") {
        Options o = ParseOptions(argc, argv, {});
        ExpectOperands(o, 1);
        return VerifyZip(o.operands[0]);
    }
#endif
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    throw UsageError{"unknown subcommand " + cmd};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tlrelease: %s\n%s", e.message.c_str(), kUsage);
        return 2;
    } catch (const Failure& e) {
        std::fprintf(stderr, "tlrelease: %s\n", e.message.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tlrelease: %s\n", e.what());
        return 1;
    }
}
