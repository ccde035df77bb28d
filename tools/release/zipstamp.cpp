// Writing and checking the release ZIP. The archive is written by the tools'
// ZIP writer (tools/common/zip.h), deflated with zlib; the trailer at the end of
// the archive comment is computed with integrity/checks.h, the same code that
// the installer runs. Inputs are streamed: neither side holds more than the
// archive itself, which the trailer keeps to about a megabyte.
#include "tools/release/zipstamp.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "container/format.h"
#include "integrity/checks.h"
#include "tools/common/files.h"
#include "tools/common/zip.h"

namespace release {

namespace {

// ---- Little helpers ---------------------------------------------------------

std::string Hex(uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- The trailer --------------------------------------------------------------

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

// The most that the archive may hold before its comment: the covered part ends
// just before the trailer's length field, and can be at most kMaxCovered bytes.
constexpr size_t kMaxBeforeComment =
    static_cast<size_t>(tv::kMaxCovered) - (sizeof kCommentLead - 1) - static_cast<size_t>(tv::kLengthOffset);

std::string TooLarge(const std::string& path) {
    return path + ": too large for the release ZIP, whose trailer can cover at most " +
           std::to_string(tv::kMaxCovered) + " bytes";
}

// The release ZIP's file scan: the installer's chunked scan over a file.
struct FileChunks {
    tools::Input* in;
    uint8_t buffer[tv::kScanChunk];
    bool failed;
};

const uint8_t* ReadChunk(void* context, uint16_t ask, uint16_t* n) {
    FileChunks* f = static_cast<FileChunks*>(context);
    size_t done = 0;
    while (done < ask) {
        long got = f->in->Read(f->buffer + done, ask - done);
        if (got <= 0) {
            f->failed = got < 0;
            break;
        }
        done += static_cast<size_t>(got);
    }
    *n = static_cast<uint16_t>(done);
    return f->buffer;
}

}  // namespace

// ---- Writing --------------------------------------------------------------------

std::string MakeReleaseZip(const std::string& zipPath, const std::vector<std::string>& files) {
    tools::ZipWriter writer(tv::kReleaseDate, tv::kReleaseTime, kMaxBeforeComment);
    std::set<std::string> names;
    for (const std::string& path : files) {
        tools::Input in;
        std::string error = in.Open(path);
        if (!error.empty()) return error;
        std::string name = BaseName(path);
        if (name.empty()) return path + ": no file name to store it under";
        if (!names.insert(name).second) return path + ": a second file named " + name;
        error = writer.Add(
            name, [&in](uint8_t* buffer, size_t n) { return in.Read(buffer, n); }, tools::ZipWriter::kSmaller);
        if (error == tools::ZipWriter::kTooLarge) return TooLarge(path);
        if (error == tools::ZipWriter::kSourceFailed) return in.ReadError();
        if (!error.empty()) return path + ": " + error;
    }
    std::string zip = writer.Finish(kCommentLead + BlankTrailer());

    // The covered part ends just before the length field, the first byte that
    // the stamp changes.
    int64_t size = static_cast<int64_t>(zip.size());
    int64_t covered = size - tv::kTrailerSize + tv::kLengthOffset;
    if (covered > tv::kMaxCovered)
        return zipPath + ": the release ZIP is too large for its trailer: " + std::to_string(covered) +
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
        return zipPath + ": internal error: the stamped trailer does not read back";

    return tools::WriteWholeFile(zipPath, zip, 0644);
}

// ---- Checking -------------------------------------------------------------------

ZipVerdict VerifyReleaseZip(const std::string& zipPath) {
    tools::Input in;
    std::string error = in.Open(zipPath);
    if (!error.empty()) return {false, error, true};
    if (in.size() < tv::kTrailerSize)
        return {false, "shorter than the " + std::to_string(tv::kTrailerSize) + "-byte trailer", false};
    if (in.size() > INT32_MAX) return {false, "larger than a DOS file size can say", false};
    int32_t size = static_cast<int32_t>(in.size());
    uint8_t trailer[tv::kTrailerSize];
    error = in.ReadAt(size - tv::kTrailerSize, trailer, sizeof trailer);
    if (!error.empty()) return {false, error, true};
    int32_t covered = tv::CoveredLength(trailer, size);

    FileChunks chunks{&in, {}, false};
    tv::ChunkSource source{ReadChunk, nullptr, &chunks};
    uint16_t acc[tv::kAccumulatorCount];
    bool whole = tv::ScanChecks(source, covered, acc);
    if (chunks.failed) return {false, in.ReadError(), true};
    if (!whole) return {false, zipPath + ": ends before its covered part, shorter than when it was opened", true};
    int k = tv::FirstMismatch(trailer, acc);
    std::string span = "covered " + std::to_string(covered) + " of " + std::to_string(size) + " bytes";
    if (k != 0)
        return {false, "check value " + std::to_string(k) + " is " + Hex(acc[k - 1], 4) +
                           ", the trailer holds " + Hex(tv::ExpectedCheck(trailer, k - 1), 4) +
                           " (" + span + ")", false};
    return {true, span, false};
}

}  // namespace release
