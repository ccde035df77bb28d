// tlrelease: builds and inspects release containers, and makes the release ZIP.
// A host program over the same layout code as the installer (container/format.h).
//
//   tlrelease build --image IMAGE --members DIR -o OUT
//   tlrelease list FILE
//   tlrelease extract FILE -o DIR
//   tlrelease check FILE
//   tlrelease zip --exe EXE [--extra FILE...] -o ZIP
//   tlrelease verify-zip ZIP
//   tlrelease --version
//
// Every input must be a regular file, and its size is checked before it is
// read; members pass through a fixed buffer, so memory does not grow with the
// release. Every failure is one line "tlrelease: PATH: reason" naming the input
// at fault. Exit status: 0 success, 1 the work failed (bad or unreadable input),
// 2 a wrong command line.
//
// Contents: files, the container's head, the subcommands, the command line, main.
#include <dirent.h>
#include <errno.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "container/format.h"
#include "tools/common/files.h"
#include "tools/release/version.h"
#include "tools/release/zipstamp.h"

namespace {

// A failure of the work at hand: printed as one line, exit status 1.
struct Failure {
    std::string message;  // "PATH: reason"
};

void Must(const std::string& error) {
    if (!error.empty()) throw Failure{error};
}

// Members are copied through a buffer of this size.
constexpr size_t kPiece = 65536;

// ============================================================================
// Files
// ============================================================================

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The path of the entry in dir whose name is name without regard to case (an
// exact match first), whatever kind of file it is; "" when there is none.
std::string FindMember(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.c_str());
    if (!d) throw Failure{dir + ": cannot read directory: " + std::strerror(errno)};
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
    return found.empty() ? "" : dir + "/" + found;
}

// XORs n bytes with the key.
void Scramble(uint8_t* data, size_t n, uint8_t key) {
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(data[i] ^ key);
}

// ============================================================================
// The container's head
// ============================================================================

// An open container file: its size, and its head with the directory plain.
struct Container {
    tools::Input file;
    uint8_t head[tv::kHeadSize];
};

// Whether the directory holds any member's own name in that member's field: the
// tool writes all 14, the bytes of a file that is no container hold none.
bool LooksLikeContainer(const uint8_t* head) {
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        int length = 0;
        const uint8_t* name = tv::MemberName(head, k, &length);
        if (static_cast<size_t>(length) == std::strlen(tv::kBuiltInNames[k - 1]) &&
            std::memcmp(name, tv::kBuiltInNames[k - 1], static_cast<size_t>(length)) == 0)
            return true;
    }
    return false;
}

// Opens a container and reads its head; a file that cannot be one is refused.
void OpenContainer(const std::string& path, Container& c) {
    Must(c.file.Open(path));
    int64_t size = c.file.size();
    if (size < tv::kHeadSize)
        throw Failure{path + ": " + std::to_string(size) + " bytes, shorter than the " +
                      std::to_string(tv::kHeadSize) + "-byte head of a container"};
    if (size > INT32_MAX)
        throw Failure{path + ": " + std::to_string(size) + " bytes, larger than a container can be (" +
                      std::to_string(INT32_MAX) + " bytes)"};
    Must(c.file.ReadAt(0, c.head, sizeof c.head));
    tv::UnscrambleDirectory(c.head);
    if (!LooksLikeContainer(c.head))
        throw Failure{path + ": not a release container: no member's name in its directory"};
}

std::string NameField(const Container& c, int k) {
    int length = 0;
    const uint8_t* name = tv::MemberName(c.head, k, &length);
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

// Everything wrong with a container: first the installer's own test (the
// whole 32-bit length against the file size), then what the installer would
// not notice but a sound container has none of: names, sizes, offsets back to
// back, the end.
std::vector<std::string> Problems(const Container& c) {
    std::vector<std::string> problems;
    const int64_t fileSize = c.file.size();
    int32_t total = tv::TotalLength(c.head);
    if (static_cast<int64_t>(total) != fileSize)
        problems.push_back("totalLength " + std::to_string(total) + " differs from the file size " +
                           std::to_string(fileSize) + " (the installer says \"Release file invalid\")");
    int64_t expected = tv::kHeadSize;
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        std::string tag = "member " + std::to_string(k) + " (" + tv::kBuiltInNames[k - 1] + ")";
        if (NameField(c, k) != tv::kBuiltInNames[k - 1])
            problems.push_back(tag + ": name field holds \"" + NameField(c, k) + "\"");
        int32_t size = tv::MemberSize(c.head, k);
        int32_t offset = tv::MemberOffset(c.head, k);
        if (size < 0) problems.push_back(tag + ": negative size " + std::to_string(size));
        if (offset != expected)
            problems.push_back(tag + ": offset " + std::to_string(offset) + ", expected " +
                               std::to_string(expected));
        if (offset >= 0 && size >= 0 && static_cast<int64_t>(offset) + size > fileSize)
            problems.push_back(tag + ": ends at " + std::to_string(static_cast<int64_t>(offset) + size) +
                               ", beyond the file's " + std::to_string(fileSize) + " bytes");
        expected = static_cast<int64_t>(offset) + (size > 0 ? size : 0);
    }
    if (expected != total)
        problems.push_back("the last member ends at " + std::to_string(expected) + ", totalLength is " +
                           std::to_string(total));
    return problems;
}

// Prints the problems, one line each, and says whether there were any.
bool ReportProblems(const std::string& path, const std::vector<std::string>& problems) {
    for (const std::string& p : problems) std::fprintf(stderr, "tlrelease: %s: %s\n", path.c_str(), p.c_str());
    return !problems.empty();
}

// ============================================================================
// The subcommands
// ============================================================================

int Build(const std::string& imagePath, const std::string& membersDir, const std::string& outPath) {
    tools::Input image;
    Must(image.Open(imagePath));
    if (image.size() > tv::kImageSize)
        throw Failure{imagePath + ": image is " + std::to_string(image.size()) + " bytes, " +
                      std::to_string(image.size() - tv::kImageSize) + " bytes over the " +
                      std::to_string(tv::kImageSize) + "-byte image part"};
    const int32_t imageSize = static_cast<int32_t>(image.size());

    uint8_t head[tv::kHeadSize] = {};
    Must(image.ReadAt(0, head, static_cast<size_t>(imageSize)));
    for (int32_t p = imageSize; p < tv::kImageSize; ++p) head[p] = tv::FillerByte(p);

    // Every member is found and opened, and the sizes add up, before a byte
    // of any of them is read.
    std::vector<std::string> paths, missing;
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        paths.push_back(FindMember(membersDir, tv::kBuiltInNames[k - 1]));
        if (paths.back().empty()) missing.push_back(tv::kBuiltInNames[k - 1]);
    }
    if (!missing.empty()) {
        std::string list;
        for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
        throw Failure{membersDir + ": missing member" + (missing.size() > 1 ? "s " : " ") + list};
    }
    std::vector<tools::Input> members(tv::kMemberCount);
    int64_t offset = tv::kHeadSize;
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        tools::Input& m = members[static_cast<size_t>(k - 1)];
        Must(m.Open(paths[static_cast<size_t>(k - 1)]));
        if (offset + m.size() > INT32_MAX)
            throw Failure{m.path() + ": " + std::to_string(m.size()) + " bytes; the container would end at " +
                          std::to_string(offset + m.size()) + ", beyond the " + std::to_string(INT32_MAX) +
                          " bytes that it can hold"};
        tv::PutMemberName(head, k, tv::kBuiltInNames[k - 1]);
        tv::PutInt32(head + tv::SizeFieldPosition(k), static_cast<int32_t>(m.size()));
        tv::PutInt32(head + tv::OffsetFieldPosition(k), static_cast<int32_t>(offset));
        offset += m.size();
    }
    tv::PutInt32(head + tv::kTotalLengthOffset, static_cast<int32_t>(offset));

    uint8_t keys[tv::kMemberCount];
    for (int k = 1; k <= tv::kMemberCount; ++k) keys[k - 1] = tv::MemberKey(head, k);
    tv::ScrambleDirectory(head);
    tools::Output out;
    Must(out.Create(outPath));
    Must(out.Write(head, sizeof head));
    std::vector<uint8_t> piece(kPiece);
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        tools::Input& m = members[static_cast<size_t>(k - 1)];
        int64_t left = m.size();
        for (;;) {
            long n = m.Read(piece.data(), piece.size());
            if (n < 0) throw Failure{m.ReadError()};
            if (n > left) throw Failure{m.path() + ": grew while it was being read"};
            if (n == 0) break;
            left -= n;
            Scramble(piece.data(), static_cast<size_t>(n), keys[k - 1]);
            Must(out.Write(piece.data(), static_cast<size_t>(n)));
        }
        if (left != 0) throw Failure{m.path() + ": shrank while it was being read"};
    }
    Must(out.Commit(0755));
    std::printf("%s: %lld bytes, image %d bytes, %d members\n", outPath.c_str(), static_cast<long long>(offset),
                imageSize, tv::kMemberCount);
    return 0;
}

int List(const std::string& path) {
    Container c;
    OpenContainer(path, c);
    std::printf("%-3s %10s %10s  %-12s %s\n", "k", "size", "offset", "name", "key");
    for (int k = 1; k <= tv::kMemberCount; ++k)
        std::printf("%-3d %10d %10d  %-12s %02Xh\n", k, tv::MemberSize(c.head, k), tv::MemberOffset(c.head, k),
                    NameField(c, k).c_str(), tv::MemberKey(c.head, k));
    int32_t total = tv::TotalLength(c.head);
    bool match = static_cast<int64_t>(total) == c.file.size();
    std::printf("totalLength %d, file %lld bytes: %s\n", total, static_cast<long long>(c.file.size()),
                match ? "matches" : "DIFFERS");
    return 0;
}

int Extract(const std::string& path, const std::string& dir) {
    Container c;
    OpenContainer(path, c);
    // Every member is checked before anything is written.
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        int32_t size = tv::MemberSize(c.head, k);
        int32_t offset = tv::MemberOffset(c.head, k);
        if (size < 0 || offset < 0 || static_cast<int64_t>(offset) + size > c.file.size())
            throw Failure{path + ": member " + std::to_string(k) + " (" + tv::kBuiltInNames[k - 1] +
                          ") lies outside the file: offset " + std::to_string(offset) + ", size " +
                          std::to_string(size)};
    }
    Must(tools::MakeDirectories(dir));
    // Stamped as the installer stamps what it installs.
    const time_t stamp = tools::DosTimeToHost(tv::kReleaseDate, tv::kReleaseTime);
    std::vector<uint8_t> piece(kPiece);
    for (int k = 1; k <= tv::kMemberCount; ++k) {
        int64_t offset = tv::MemberOffset(c.head, k);
        int64_t left = tv::MemberSize(c.head, k);
        uint8_t key = tv::MemberKey(c.head, k);
        tools::Output out;
        Must(out.Create(dir + "/" + tv::kBuiltInNames[k - 1]));
        while (left > 0) {
            size_t n = left < static_cast<int64_t>(piece.size()) ? static_cast<size_t>(left) : piece.size();
            Must(c.file.ReadAt(offset, piece.data(), n));
            Scramble(piece.data(), n, key);
            Must(out.Write(piece.data(), n));
            offset += static_cast<int64_t>(n);
            left -= static_cast<int64_t>(n);
        }
        Must(out.Commit(0644, stamp));
    }
    std::printf("%s: %d members written to %s\n", path.c_str(), tv::kMemberCount, dir.c_str());
    return 0;
}

int Check(const std::string& path) {
    Container c;
    OpenContainer(path, c);
    if (ReportProblems(path, Problems(c))) return 1;
    std::printf("%s: valid container, %d members, %d bytes\n", path.c_str(), tv::kMemberCount,
                tv::TotalLength(c.head));
    return 0;
}

int Zip(const std::string& exe, const std::vector<std::string>& extras, const std::string& zip) {
    // The release ZIP carries a sound container, nothing else in its place.
    {
        Container c;
        OpenContainer(exe, c);
        if (ReportProblems(exe, Problems(c))) return 1;
    }
    std::vector<std::string> files{exe};
    files.insert(files.end(), extras.begin(), extras.end());
    Must(release::MakeReleaseZip(zip, files));
    std::printf("%s: %zu files\n", zip.c_str(), files.size());
    return 0;
}

int VerifyZip(const std::string& zip) {
    release::ZipVerdict v = release::VerifyReleaseZip(zip);
    if (v.unreadable) throw Failure{v.detail};
    if (v.pass) {
        std::printf("%s: passes%s%s\n", zip.c_str(), v.detail.empty() ? "" : ": ", v.detail.c_str());
        return 0;
    }
    std::fprintf(stderr, "tlrelease: %s: fails: %s\n", zip.c_str(), v.detail.c_str());
    return 1;
}

// ============================================================================
// The command line
// ============================================================================

const char kUsage[] =
    "usage: tlrelease build --image IMAGE --members DIR -o OUT\n"
    "       tlrelease list FILE\n"
    "       tlrelease extract FILE -o DIR\n"
    "       tlrelease check FILE\n"
    "       tlrelease zip --exe EXE [--extra FILE...] -o ZIP\n"
    "       tlrelease verify-zip ZIP\n"
    "       tlrelease --version\n"
    "Long options also take their value as --name=VALUE; -o is also --output.\n";

// A wrong command line: the reason and the usage, exit status 2.
struct UsageError {
    std::string message;
};

// Options of one subcommand: "--name value" or "--name=value" pairs
// (repeatable ones collected) and plain operands.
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

// known: the options of the subcommand, each with its value. --output is -o.
// "--" ends the options; "-" alone is an operand.
Options ParseOptions(int argc, char** argv, const std::vector<std::string>& known) {
    Options o;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            o.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = a, value;
        bool joined = false;
        size_t equals = a.find('=');
        if (a.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = a.substr(0, equals);
            value = a.substr(equals + 1);
            joined = true;
        }
        if (name == "--output") name = "-o";
        bool isKnown = false;
        for (const std::string& k : known) isKnown = isKnown || k == name;
        if (!isKnown) throw UsageError{"unknown option " + a.substr(0, joined ? equals : a.size())};
        if (!joined) {
            if (i + 1 >= argc) throw UsageError{name + " needs a value"};
            value = argv[++i];
        }
        if (value.empty()) throw UsageError{name + " needs a value"};
        o.named.emplace_back(name, value);
        // --extra FILE takes every following word up to the next option.
        if (name == "--extra" && !joined)
            while (i + 1 < argc && argv[i + 1][0] != '-') o.named.emplace_back(name, argv[++i]);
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
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (cmd == "--version" || cmd == "version") {
        std::printf("tlrelease %s\n", tlrelease::kVersion);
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
