// Writing and checking the release ZIP. The archive is written here (local
// headers, central directory, end record), deflated with zlib; the trailer at
// the end of the archive comment is computed with integrity/checks.h, the same
// code that the installer runs.
#include "tools/release/zipstamp.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "integrity/checks.h"

namespace release {

namespace {

// ---- Little helpers ---------------------------------------------------------

void Put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::string Hex(uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

bool ReadWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Raw deflate (no zlib header) of data; false on a zlib failure.
bool Deflate(const std::string& data, std::string& out) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

// ---- The trailer --------------------------------------------------------------

// Every member carries the release date, 21 March 1992 01:01:00, in DOS form.
constexpr uint32_t kDosTime = (1 << 11) | (1 << 5) | 0;
constexpr uint32_t kDosDate = ((1992 - 1980) << 9) | (3 << 5) | 21;

// Comment text before the trailer, and the trailer's readable parts.
const char kCommentLead[] = "Tollvane release archive\r\n";
const char kTrailerLead[] = "Seal:";  // trailer bytes 0-4
const char kTrailerTail[] = " release seal: keep this archive as it is.\r\n";  // bytes 26-69

constexpr size_t kTrailerBytes = static_cast<size_t>(tv::kTrailerSize);
static_assert(sizeof kTrailerLead - 1 == tv::kLengthOffset, "trailer lead");
static_assert(sizeof kTrailerTail - 1 ==
                  kTrailerBytes - tv::kCheckOffset[3] - tv::kCheckDigits,
              "trailer tail");

// The trailer with its fields still blank: the text the checks do not read.
std::string BlankTrailer() {
    std::string t = kTrailerLead;
    t.append(static_cast<size_t>(tv::kCheckOffset[3] + tv::kCheckDigits - tv::kLengthOffset), '0');
    t += kTrailerTail;
    return t;
}

}  // namespace

// ---- Writing --------------------------------------------------------------------

std::string MakeReleaseZip(const std::string& zipPath, const std::vector<std::string>& files) {
    std::string zip, central;
    std::set<std::string> names;
    for (const std::string& path : files) {
        std::string data;
        if (!ReadWhole(path, data)) return "cannot read " + path;
        std::string name = BaseName(path);
        if (name.empty() || name.size() > 0xFFFF) return "unusable file name: " + path;
        if (!names.insert(name).second) return "two files named " + name;
        if (data.size() >= 0xFFFFFFFFu) return path + " is too large for a ZIP archive";
        std::string packed;
        if (!Deflate(data, packed)) return "cannot deflate " + path;
        uint32_t method = 8;
        if (packed.size() >= data.size()) {  // incompressible: stored as it is
            packed = data;
            method = 0;
        }
        uint32_t crc = static_cast<uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        uint32_t offset = static_cast<uint32_t>(zip.size());
        if (zip.size() + packed.size() + name.size() + 30 >= 0xFFFFFFFFu)
            return "the release files are too large for a ZIP archive";

        Put32(zip, 0x04034B50);
        Put16(zip, 20);  // version needed: 2.0
        Put16(zip, 0);   // flags
        Put16(zip, method);
        Put16(zip, kDosTime);
        Put16(zip, kDosDate);
        Put32(zip, crc);
        Put32(zip, static_cast<uint32_t>(packed.size()));
        Put32(zip, static_cast<uint32_t>(data.size()));
        Put16(zip, static_cast<uint32_t>(name.size()));
        Put16(zip, 0);  // no extra field
        zip += name;
        zip += packed;

        Put32(central, 0x02014B50);
        Put16(central, 20);  // made by: DOS, 2.0
        Put16(central, 20);
        Put16(central, 0);
        Put16(central, method);
        Put16(central, kDosTime);
        Put16(central, kDosDate);
        Put32(central, crc);
        Put32(central, static_cast<uint32_t>(packed.size()));
        Put32(central, static_cast<uint32_t>(data.size()));
        Put16(central, static_cast<uint32_t>(name.size()));
        Put16(central, 0);     // extra
        Put16(central, 0);     // comment
        Put16(central, 0);     // disk
        Put16(central, 0);     // internal attributes
        Put32(central, 0x20);  // external: archive bit
        Put32(central, offset);
        central += name;
    }
    if (files.size() > 0xFFFF) return "too many files for a ZIP archive";

    std::string comment = kCommentLead + BlankTrailer();
    uint32_t centralOffset = static_cast<uint32_t>(zip.size());
    zip += central;
    Put32(zip, 0x06054B50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<uint32_t>(files.size()));
    Put16(zip, static_cast<uint32_t>(files.size()));
    Put32(zip, static_cast<uint32_t>(central.size()));
    Put32(zip, centralOffset);
    Put16(zip, static_cast<uint32_t>(comment.size()));
    zip += comment;

    // The covered part ends just before the length field, the first byte that
    // the stamp changes.
    int64_t size = static_cast<int64_t>(zip.size());
    int64_t covered = size - tv::kTrailerSize + tv::kLengthOffset;
    if (covered > tv::kMaxCovered)
        return "the release ZIP is too large for its trailer: " + std::to_string(covered) +
               " bytes to cover, at most " + std::to_string(tv::kMaxCovered) + " can be";

    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(zip.data());
    uint16_t acc[tv::kAccumulatorCount];
    tv::ComputeChecks(bytes, static_cast<int32_t>(covered), acc);
    size_t trailer = zip.size() - kTrailerBytes;
    std::string stamp = Hex(static_cast<uint32_t>(covered + 2), tv::kLengthDigits);
    for (uint16_t v : acc) stamp += Hex(v, tv::kCheckDigits);
    zip.replace(trailer + tv::kLengthOffset, stamp.size(), stamp);

    // Read back as the installer will.
    int32_t fileSize = static_cast<int32_t>(size);
    const uint8_t* t = bytes + trailer;
    if (tv::CoveredLength(t, fileSize) != covered || tv::FirstMismatch(t, acc) != 0)
        return "internal error: the stamped trailer does not read back";

    std::FILE* f = std::fopen(zipPath.c_str(), "wb");
    if (!f) return "cannot create " + zipPath;
    bool ok = std::fwrite(zip.data(), 1, zip.size(), f) == zip.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return "cannot write " + zipPath;
    return "";
}

// ---- Checking -------------------------------------------------------------------

ZipVerdict VerifyReleaseZip(const std::string& zipPath) {
    std::string data;
    if (!ReadWhole(zipPath, data)) return {false, "cannot read " + zipPath};
    if (data.size() < kTrailerBytes)
        return {false, "shorter than the " + std::to_string(tv::kTrailerSize) + "-byte trailer"};
    if (data.size() > 0x7FFFFFFFu) return {false, "larger than a DOS file size can say"};
    int32_t size = static_cast<int32_t>(data.size());
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const uint8_t* trailer = bytes + size - tv::kTrailerSize;
    int32_t covered = tv::CoveredLength(trailer, size);
    uint16_t acc[tv::kAccumulatorCount];
    tv::ComputeChecks(bytes, covered, acc);
    int k = tv::FirstMismatch(trailer, acc);
    std::string span = "covered " + std::to_string(covered) + " of " + std::to_string(size) + " bytes";
    if (k != 0)
        return {false, "check value " + std::to_string(k) + " is " + Hex(acc[k - 1], 4) +
                           ", the trailer holds " + Hex(tv::ExpectedCheck(trailer, k - 1), 4) +
                           " (" + span + ")"};
    return {true, span};
}

}  // namespace release
