// tlrelease: builds and inspects release containers, and makes the release ZIP.
// A host program over the same layout code as the installer (container/format.h).
//
//   tlrelease build --image IMAGE --members DIR -o OUT
//   tlrelease list FILE
//   tlrelease extract FILE -o DIR
//   tlrelease check [--zip ZIP] FILE
//   tlrelease zip --exe EXE [--extra FILE...] -o ZIP
//   tlrelease verify-zip ZIP
//   tlrelease --version, tlrelease [SUBCOMMAND] --help
//
// Every input must be a regular file, and its size is checked before it is
// read; members pass through a fixed buffer, so memory does not grow with the
// release. Every failure is one line "tlrelease: PATH: reason" naming the input
// at fault. Exit status: 0 success, 1 the work failed (bad or unreadable input),
// 2 a wrong command line. Files are made as the installer makes them: 0666
// less the umask, programs (the container, and extracted .EXE, .COM and .BAT
// members) 0777 less the umask; no output may be one of the inputs.
//
// Contents: files, the container's head, the subcommands, the command line, main.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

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

// The process's umask, read once at the start.
mode_t fileMask = 022;

// The mode of a file made under that name: DOS runs programs by their extension.
mode_t ModeFor(const std::string& name) {
    std::string ext = name.size() >= 4 ? name.substr(name.size() - 4) : "";
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool program = ext == ".EXE" || ext == ".COM" || ext == ".BAT";
    return (program ? 0777 : 0666) & ~fileMask;
}

// Refuses an output that is an existing input file under any of its names.
void MustNotBeInput(const std::string& out, const std::string& input, const std::string& what) {
    struct stat a, b;
    if (stat(out.c_str(), &a) == 0 && stat(input.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        throw Failure{out + ": is also " + what + "; name another output"};
}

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
    MustNotBeInput(outPath, imagePath, "the image");
    for (int k = 1; k <= tv::kMemberCount; ++k)
        MustNotBeInput(outPath, paths[static_cast<size_t>(k - 1)],
                       "member " + std::to_string(k) + " (" + tv::kBuiltInNames[k - 1] + ")");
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
    Must(out.Commit(0777 & ~fileMask));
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
        Must(out.Commit(ModeFor(tv::kBuiltInNames[k - 1]), stamp));
    }
    std::printf("%s: %d members written to %s\n", path.c_str(), tv::kMemberCount, dir.c_str());
    return 0;
}

// The layout; and with a release ZIP, that the container is the ZIP's own
// copy of the program file, which is what covers the members' bytes (the
// container's format holds no checksums of them).
int Check(const std::string& path, const std::string& zip) {
    Container c;
    OpenContainer(path, c);
    if (ReportProblems(path, Problems(c))) return 1;
    std::string sealed;
    if (!zip.empty()) {
        release::ZipVerdict v = release::VerifyReleaseZip(zip);
        if (v.unreadable) throw Failure{v.detail};
        if (!v.pass) throw Failure{zip + ": " + (v.notZip || v.noTrailer ? "" : "fails its check: ") + v.detail};
        std::string entry;
        Must(release::CompareWithFirstEntry(zip, path, &entry));
        sealed = entry;
    }
    std::printf("%s: valid container, %d members, %d bytes\n", path.c_str(), tv::kMemberCount,
                tv::TotalLength(c.head));
    if (zip.empty())
        std::printf("%s: member contents are not checked: the container format holds no checksums of its members "
                    "(check --zip ZIP compares the file with the release ZIP's copy)\n",
                    path.c_str());
    else
        std::printf("%s: the same bytes as %s in %s, which passes its check\n", path.c_str(), sealed.c_str(),
                    zip.c_str());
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
    MustNotBeInput(zip, exe, "the program file");
    for (const std::string& extra : extras) MustNotBeInput(zip, extra, "an extra file");
    Must(release::MakeReleaseZip(zip, files, 0666 & ~fileMask));
    std::printf("%s: %zu file%s\n", zip.c_str(), files.size(), files.size() == 1 ? "" : "s");
    return 0;
}

int VerifyZip(const std::string& zip) {
    release::ZipVerdict v = release::VerifyReleaseZip(zip);
    if (v.unreadable) throw Failure{v.detail};
    if (v.pass) {
        std::printf("%s: passes%s%s\n", zip.c_str(), v.detail.empty() ? "" : ": ", v.detail.c_str());
        return 0;
    }
    std::fprintf(stderr, "tlrelease: %s: %s%s\n", zip.c_str(), v.notZip || v.noTrailer ? "" : "fails its check: ",
                 v.detail.c_str());
    return 1;
}

// ============================================================================
// The command line
// ============================================================================

const char kUsage[] =
    "usage: tlrelease build --image IMAGE --members DIR -o OUT\n"
    "       tlrelease list FILE\n"
    "       tlrelease extract FILE -o DIR\n"
    "       tlrelease check [--zip ZIP] FILE\n"
    "       tlrelease zip --exe EXE [--extra FILE...] -o ZIP\n"
    "       tlrelease verify-zip ZIP\n"
    "       tlrelease --version\n"
    "       tlrelease [SUBCOMMAND] --help\n"
    "Long options also take their value as --name=VALUE; -o is also --output.\n";

const char kHelp[] =
    "Builds and inspects Tollvane release containers (TL-1062V.EXE: the installer's\n"
    "program image with the release directory and the 14 release files behind it),\n"
    "and makes and checks the release ZIP (TL-1062V.ZIP), whose trailer the\n"
    "installer's integrity test reads.\n"
    "\n"
    "Subcommands:\n"
    "  build       make a container from an installer image and a directory of members\n"
    "  list        show a container's directory: each member's size, offset, name, key\n"
    "  extract     write a container's 14 members into a directory\n"
    "  check       check a container's layout; with --zip, that it is the release\n"
    "              ZIP's own copy (the layout alone says nothing of member contents)\n"
    "  zip         make and seal the release ZIP of a container and extra files\n"
    "  verify-zip  test a release ZIP as the installer's integrity test does\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help; 'tlrelease SUBCOMMAND --help' shows that subcommand's\n"
    "  --version   show the version\n"
    "\n"
    "New files get mode 0666 less the umask; the container and extracted programs\n"
    "(.EXE, .COM, .BAT) 0777 less the umask. An output is never one of the inputs.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  the work failed: an input is bad, unreadable or fails its check, or an\n"
    "     output cannot be written (each line on standard error names the file\n"
    "     at fault and the reason)\n"
    "  2  a wrong command line\n"
    "\n"
    "Report bugs on the Tollvane project's issue tracker, with the command line, the\n"
    "whole output and 'tlrelease --version'; the README's \"Reporting a bug\" section\n"
    "says more (in the package: /usr/share/doc/tollvane/README.md.gz).\n";

// Each subcommand's own help: its usage line first.
struct SubcommandHelp {
    const char* name;
    const char* text;
};
const SubcommandHelp kSubcommandHelp[] = {
    {"build",
     "usage: tlrelease build --image IMAGE --members DIR -o OUT\n"
     "Makes the release container OUT: the program image IMAGE (at most 46000 bytes,\n"
     "filled up to them), the scrambled directory, and the 14 members found in DIR by\n"
     "name without regard to case (other files there are ignored). OUT is written\n"
     "whole or not at all, with mode 0777 less the umask; it may not be IMAGE or a\n"
     "member.\n"},
    {"list",
     "usage: tlrelease list FILE\n"
     "Shows the directory of the container FILE: each member's number, size, offset,\n"
     "name and key, and whether the recorded total length matches the file's size.\n"
     "A damaged container is listed too.\n"},
    {"extract",
     "usage: tlrelease extract FILE -o DIR\n"
     "Writes the 14 members of the container FILE into DIR (made with its parents),\n"
     "stamped with the release's date as the installer stamps them: mode 0666 less\n"
     "the umask, .EXE, .COM and .BAT names 0777 less the umask. Every member is\n"
     "checked to lie inside the file before anything is written.\n"},
    {"check",
     "usage: tlrelease check [--zip ZIP] FILE\n"
     "Checks the layout of the container FILE: the total length against the file's\n"
     "size (the installer's own test), the members' names, sizes and back-to-back\n"
     "offsets. The container's format holds no checksums of its members, so the\n"
     "layout says nothing of their contents. With --zip ZIP it also checks the\n"
     "release ZIP as verify-zip does and that FILE is the same bytes as the ZIP's\n"
     "first entry, its own copy of the program file; a changed member then fails.\n"},
    {"zip",
     "usage: tlrelease zip --exe EXE [--extra FILE...] -o ZIP\n"
     "Makes the release ZIP: the container EXE (checked first, stored first) and the\n"
     "extra files under their base names, deflated, sealed with the trailer that the\n"
     "installer's integrity test checks. ZIP gets mode 0666 less the umask and may\n"
     "not be one of the files it holds.\n"},
    {"verify-zip",
     "usage: tlrelease verify-zip ZIP\n"
     "Tests ZIP as the installer's integrity test does: the four check values over\n"
     "its covered part against its trailer. A file that is no ZIP archive, and a ZIP\n"
     "archive without the release trailer, are told apart from one that fails.\n"},
};

const char* HelpOf(const std::string& name) {
    for (const SubcommandHelp& h : kSubcommandHelp)
        if (name == h.name) return h.text;
    return nullptr;
}

// A wrong command line: the reason and the usage, exit status 2.
struct UsageError {
    std::string message;
};

// Options of one subcommand: "--name value" or "--name=value" pairs
// (repeatable ones collected) and plain operands.
struct Options {
    std::vector<std::pair<std::string, std::string>> named;
    std::vector<std::string> operands;
    bool help = false;  // --help or -h among the options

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
        if (a == "--help" || a == "-h") {
            o.help = true;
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

// Prints the subcommand's help when the options asked for it.
bool Helped(const Options& o, const std::string& cmd) {
    if (o.help) std::fputs(HelpOf(cmd), stdout);
    return o.help;
}

int Run(int argc, char** argv) {
    if (argc < 2) throw UsageError{"no subcommand"};
    std::string cmd = argv[1];
    if (cmd == "build") {
        Options o = ParseOptions(argc, argv, {"--image", "--members", "-o"});
        if (Helped(o, cmd)) return 0;
        ExpectOperands(o, 0);
        return Build(o.One("--image"), o.One("--members"), o.One("-o"));
    }
    if (cmd == "list") {
        Options o = ParseOptions(argc, argv, {});
        if (Helped(o, cmd)) return 0;
        ExpectOperands(o, 1);
        return List(o.operands[0]);
    }
    if (cmd == "extract") {
        Options o = ParseOptions(argc, argv, {"-o"});
        if (Helped(o, cmd)) return 0;
        ExpectOperands(o, 1);
        return Extract(o.operands[0], o.One("-o"));
    }
    if (cmd == "check") {
        Options o = ParseOptions(argc, argv, {"--zip"});
        if (Helped(o, cmd)) return 0;
        ExpectOperands(o, 1);
        std::vector<std::string> zip = o.All("--zip");
        return Check(o.operands[0], zip.empty() ? "" : o.One("--zip"));
    }
    if (cmd == "zip") {
        Options o = ParseOptions(argc, argv, {"--exe", "--extra", "-o"});
        if (Helped(o, cmd)) return 0;
        ExpectOperands(o, 0);
        return Zip(o.One("--exe"), o.All("--extra"), o.One("-o"));
    }
    if (cmd == "verify-zip") {
        Options o = ParseOptions(argc, argv, {});
        if (Helped(o, cmd)) return 0;
        ExpectOperands(o, 1);
        return VerifyZip(o.operands[0]);
    }
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        if (argc > 2 && cmd == "help") {
            const char* text = HelpOf(argv[2]);
            if (!text) throw UsageError{std::string("unknown subcommand ") + argv[2]};
            std::fputs(text, stdout);
            return 0;
        }
        std::fputs(kUsage, stdout);
        std::fputs("\n", stdout);
        std::fputs(kHelp, stdout);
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
    fileMask = umask(0);
    umask(fileMask);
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
