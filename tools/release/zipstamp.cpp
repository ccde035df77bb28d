// Writing and checking the release ZIP. The archive is written by the tools'
// ZIP writer (tools/common/zip.h), deflated with zlib; the trailer at the end of
// the archive comment is computed with integrity/checks.h, the same code that
// the installer runs. Inputs are streamed: neither side holds more than the
// archive itself, which the trailer keeps to about a megabyte.
#include "tools/release/zipstamp.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include <zlib.h>

#include "container/format.h"
#include "integrity/checks.h"
#include "tools/common/files.h"
#include "tools/common/zip.h"

namespace release {

namespace {

// ---- Little helpers ---------------------------------------------------------

std::string Hex(uint32_t v, int digits) {
    // The digit count is a minimum width, not a limit: Hex(0x1A, 4) gives "001A", while a value
    // that needs more digits keeps them all.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

std::string BaseName(const std::string& path) {
    // A path that ends in a slash gives an empty name, which MakeReleaseZip refuses.
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- The trailer --------------------------------------------------------------

// Comment text before the trailer, and the trailer's readable parts.
const char kCommentLead[] = "Tollvane release archive\r\n";
const char kTrailerLead[] = "Seal:";  // trailer bytes 0-4
const char kTrailerTail[] = " release seal: keep this archive as it is.\r\n";  // bytes 26-69

constexpr size_t kTrailerBytes = static_cast<size_t>(tv::kTrailerSize);
// sizeof counts the closing null, hence the minus 1. The two asserts tie the literals to the
// offsets in integrity/checks.h, so new wording that changes either length stops the build.
static_assert(sizeof kTrailerLead - 1 == tv::kLengthOffset, "trailer lead");
static_assert(sizeof kTrailerTail - 1 ==
                  kTrailerBytes - tv::kCheckOffset[3] - tv::kCheckDigits,
              "trailer tail");

// The trailer with its fields still blank: the text the checks do not read.
std::string BlankTrailer() {
    std::string t = kTrailerLead;
    // One run of zeros fills the length and check fields, bytes 5 to 25. It must be as long as the
    // real fields, because MakeReleaseZip overwrites it in place once the archive is complete.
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
    // Borrowed: the input must stay open until the scan is over.
    tools::Input* in;
    // Refilled by each ReadChunk call, so a chunk is good only until the next one is asked for.
    uint8_t buffer[tv::kScanChunk];
    bool failed;
};

const uint8_t* ReadChunk(void* context, uint16_t ask, uint16_t* n) {
    FileChunks* f = static_cast<FileChunks*>(context);
    // One Read may deliver less than asked, so the loop gathers until the chunk is full. ask must
    // not exceed kScanChunk, since nothing else bounds the writes into buffer.
    size_t done = 0;
    while (done < ask) {
        long got = f->in->Read(f->buffer + done, ask - done);
        if (got <= 0) {
            // Zero is the end of the file, a negative count a failure. The scan gets a short chunk
            // in both cases; this flag lets VerifyReleaseZip tell them apart.
            f->failed = got < 0;
            break;
        }
        done += static_cast<size_t>(got);
    }
    *n = static_cast<uint16_t>(done);
    return f->buffer;
}


// ---- Reading an archive ----------------------------------------------------------

constexpr size_t kEndRecord = 22;  // the end of central directory record, comment left out
// The comment's length is a 16-bit field, so the end record starts at most 22 + 65535 = 65557
// bytes before the end of the file.
constexpr size_t kMaxComment = 65535;

// ZIP numbers are little-endian: the bytes 34 12 read as 0x1234.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return static_cast<uint32_t>(Get16(p)) | static_cast<uint32_t>(Get16(p + 2)) << 16; }

// Where the end record of the archive in.file lies, and its comment's length:
// the last "PK\5\6" whose comment runs exactly to the end of the file. false
// with *error empty when there is none, with *error set when the file cannot
// be read.
bool FindEndRecord(const tools::Input& in, int64_t* at, size_t* commentLength, std::string* error) {
    error->clear();
    const int64_t size = in.size();
    if (size < static_cast<int64_t>(kEndRecord)) return false;
    const size_t tail = static_cast<size_t>(std::min<int64_t>(size, kEndRecord + kMaxComment));
    std::vector<uint8_t> bytes(tail);
    *error = in.ReadAt(size - static_cast<int64_t>(tail), bytes.data(), tail);
    if (!error->empty()) return false;
    // p runs from tail - 22 down to 0. The test comes before the decrement, so the unsigned index
    // is never used below zero; a tail of 22 bytes gets one pass, at p = 0.
    for (size_t p = tail - kEndRecord + 1; p-- > 0;) {
        const uint8_t* r = bytes.data() + p;
        // The length test passes over a signature that merely occurs in the comment or in packed
        // data. A 96-byte comment puts the record at tail - 118, and tail - 118 + 22 + 96 is tail
        // again.
        if (r[0] == 'P' && r[1] == 'K' && r[2] == 5 && r[3] == 6 && p + kEndRecord + Get16(r + 20) == tail) {
            *at = size - static_cast<int64_t>(tail - p);
            *commentLength = Get16(r + 20);
            return true;
        }
    }
    return false;
}

}  // namespace

// ---- Writing --------------------------------------------------------------------

std::string MakeReleaseZip(const std::string& zipPath, const std::vector<std::string>& files, mode_t mode) {
    // With the limit known to the writer, Add can refuse the very file that goes over it, and the
    // error can name that file.
    tools::ZipWriter writer(tv::kReleaseDate, tv::kReleaseTime, kMaxBeforeComment);
    std::set<std::string> names;
    // The program file has to lead the list, because CompareWithFirstEntry looks at the first
    // entry alone.
    for (const std::string& path : files) {
        tools::Input in;
        std::string error = in.Open(path);
        if (!error.empty()) return error;
        std::string name = BaseName(path);
        if (name.empty()) return path + ": no file name to store it under";
        // Directories are dropped, so a/README and b/README would both be stored as README; the
        // second is refused.
        if (!names.insert(name).second) return path + ": a second file named " + name;
        // The callback refers to in, which lives only until the end of this pass, so Add has to be
        // done with it when it returns.
        error = writer.Add(
            name, [&in](uint8_t* buffer, size_t n) { return in.Read(buffer, n); }, tools::ZipWriter::kSmaller);
        if (error == tools::ZipWriter::kTooLarge) return TooLarge(path);
        if (error == tools::ZipWriter::kSourceFailed) return in.ReadError();
        if (!error.empty()) return path + ": " + error;
    }
    // The archive is completed with a blank trailer first, because the length and the checks
    // depend on all that comes before them.
    std::string zip = writer.Finish(kCommentLead + BlankTrailer());

    // The covered part ends just before the length field, the first byte that
    // the stamp changes.
    int64_t size = static_cast<int64_t>(zip.size());
    // With a 70-byte trailer whose length field is at byte 5, an archive of 100000 bytes has
    // 100000 - 70 + 5 = 99935 covered. The 64-bit result is tested before it is narrowed to
    // int32_t.
    int64_t covered = size - tv::kTrailerSize + tv::kLengthOffset;
    if (covered > tv::kMaxCovered)
        return zipPath + ": the release ZIP is too large for its trailer: " + std::to_string(covered) +
               " bytes to cover, at most " + std::to_string(tv::kMaxCovered) + " can be";

    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(zip.data());
    uint16_t acc[tv::kAccumulatorCount];
    tv::ComputeChecks(bytes, static_cast<int32_t>(covered), acc);
    size_t trailer = zip.size() - kTrailerBytes;
    // The length field holds the covered length plus 2: 99935 is written as 99937, hex 18661. The
    // read-back below insists that CoveredLength turns it into 99935 again.
    std::string stamp = Hex(static_cast<uint32_t>(covered + 2), tv::kLengthDigits);
    for (uint16_t v : acc) stamp += Hex(v, tv::kCheckDigits);
    // As many characters go in as come out, so neither the archive's size nor the comment length
    // in its end record changes.
    zip.replace(trailer + tv::kLengthOffset, stamp.size(), stamp);

    // Read back as the installer will.
    int32_t fileSize = static_cast<int32_t>(size);
    const uint8_t* t = bytes + trailer;
    // This tests the trailer's text against the values in acc; the checks are not computed a
    // second time. FirstMismatch gives 0 when all agree.
    if (tv::CoveredLength(t, fileSize) != covered || tv::FirstMismatch(t, acc) != 0)
        return zipPath + ": internal error: the stamped trailer does not read back";

    // The only write to disk: each error above returns before it, which is why a failure leaves
    // nothing written.
    return tools::WriteWholeFile(zipPath, zip, mode);
}

// ---- Checking -------------------------------------------------------------------

ZipVerdict VerifyReleaseZip(const std::string& zipPath) {
    tools::Input in;
    std::string error = in.Open(zipPath);
    if (!error.empty()) return {false, error, true};
    // Tested first, since the trailer is later read at size - kTrailerSize, which must not be
    // negative.
    if (in.size() < tv::kTrailerSize) {
        ZipVerdict v{false, "not a release ZIP: " + std::to_string(in.size()) + " bytes, shorter than the " +
                                std::to_string(tv::kTrailerSize) + "-byte trailer", false};
        v.notZip = true;
        return v;
    }
    {
        int64_t end = 0;
        size_t comment = 0;
        if (!FindEndRecord(in, &end, &comment, &error)) {
            if (!error.empty()) return {false, error, true};
            ZipVerdict v{false, "not a ZIP archive (no end of central directory record)", false};
            v.notZip = true;
            return v;
        }
        // FindEndRecord accepts only a comment that runs to the end of the file, so one of at
        // least 70 bytes contains the file's last 70, where the trailer is read.
        if (comment < kTrailerBytes) {
            ZipVerdict v{false, "a ZIP archive without the release trailer (its comment is " + std::to_string(comment) +
                                    " bytes, the trailer " + std::to_string(tv::kTrailerSize) + ")",
                         false};
            v.noTrailer = true;
            return v;
        }
    }
    // The check code counts in int32_t, so the size must fit before the cast.
    if (in.size() > INT32_MAX) return {false, "larger than a DOS file size can say", false};
    int32_t size = static_cast<int32_t>(in.size());
    uint8_t trailer[tv::kTrailerSize];
    error = in.ReadAt(size - tv::kTrailerSize, trailer, sizeof trailer);
    if (!error.empty()) return {false, error, true};
    int32_t covered = tv::CoveredLength(trailer, size);

    // ReadChunk reads on from the input's current place, so no in.Read may come before this scan,
    // which has to start at the first byte.
    FileChunks chunks{&in, {}, false};
    tv::ChunkSource source{ReadChunk, nullptr, &chunks};
    uint16_t acc[tv::kAccumulatorCount];
    bool whole = tv::ScanChecks(source, covered, acc);
    // Asked before whole, because a read error also cuts the scan short and would otherwise be
    // reported as a file that shrank.
    if (chunks.failed) return {false, in.ReadError(), true};
    if (!whole) return {false, zipPath + ": ends before its covered part, shorter than when it was opened", true};
    // k counts from 1, with 0 for no mismatch, hence the k - 1 in the indexes below.
    int k = tv::FirstMismatch(trailer, acc);
    std::string span = "covered " + std::to_string(covered) + " of " + std::to_string(size) + " bytes";
    if (k != 0)
        return {false, "check value " + std::to_string(k) + " is " + Hex(acc[k - 1], 4) +
                           ", the trailer holds " + Hex(tv::ExpectedCheck(trailer, k - 1), 4) +
                           " (" + span + ")", false};
    return {true, span, false};
}

// ---- Comparing with the program file in it ----------------------------------------

std::string CompareWithFirstEntry(const std::string& zipPath, const std::string& filePath, std::string* entryName) {
    tools::Input zip, file;
    std::string error = zip.Open(zipPath);
    if (error.empty()) error = file.Open(filePath);
    if (!error.empty()) return error;
    int64_t end = 0;
    size_t comment = 0;
    if (!FindEndRecord(zip, &end, &comment, &error))
        return error.empty() ? zipPath + ": not a ZIP archive (no end of central directory record)" : error;
    const std::string broken = zipPath + ": the archive's directory is damaged";
    uint8_t record[kEndRecord];
    error = zip.ReadAt(end, record, sizeof record);
    if (!error.empty()) return error;
    if (Get16(record + 10) == 0) return zipPath + ": an empty archive, no program file in it";
    // Offsets are unsigned 32-bit in the file and kept in int64_t here, so the sums in the bounds
    // tests cannot overflow.
    const int64_t directory = Get32(record + 16);
    uint8_t central[46];
    if (directory + static_cast<int64_t>(sizeof central) > end) return broken;
    error = zip.ReadAt(directory, central, sizeof central);
    if (!error.empty()) return error;
    if (Get32(central) != 0x02014B50u) return broken;
    const uint16_t method = Get16(central + 10);
    const uint32_t crc = Get32(central + 16);
    const int64_t packed = Get32(central + 20), length = Get32(central + 24);
    const size_t nameLength = Get16(central + 28);
    const int64_t local = Get32(central + 42);
    if (directory + 46 + static_cast<int64_t>(nameLength) > end) return broken;
    std::string name(nameLength, '\0');
    error = zip.ReadAt(directory + 46, &name[0], nameLength);
    if (!error.empty()) return error;
    *entryName = name;
    uint8_t header[30];
    if (local + 30 > directory) return broken;
    error = zip.ReadAt(local, header, sizeof header);
    if (!error.empty()) return error;
    if (Get32(header) != 0x04034B50u) return broken;
    // The name and extra lengths come from the local header, since its extra field may differ from
    // the directory's. An entry at 0 with a 6-byte name and no extra field has its data at 36.
    const int64_t data = local + 30 + Get16(header + 26) + Get16(header + 28);
    if (data + packed > directory) return broken;
    if (method != 0 && method != 8)
        return zipPath + ": " + name + " is stored with method " + std::to_string(method) +
               ", which the tool cannot read";

    // The entry, inflated a piece at a time, against the file read alongside.
    constexpr size_t kPiece = 65536;
    std::vector<uint8_t> in(kPiece), out(kPiece), theirs(kPiece);
    z_stream z{};
    // Negative window bits select raw deflate, the form ZIP uses, without zlib's own header and
    // checksum.
    if (method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) return zipPath + ": cannot start zlib";
    // read counts packed bytes taken from the archive, made the unpacked bytes compared so far;
    // made is also the offset in the file.
    int64_t read = 0, made = 0;
    uint32_t sum = static_cast<uint32_t>(crc32(0, nullptr, 0));
    std::string verdict;
    bool ended = false;
    while (verdict.empty() && !ended) {
        size_t n = 0;
        if (method == 0) {
            n = static_cast<size_t>(std::min<int64_t>(packed - read, static_cast<int64_t>(kPiece)));
            if (n == 0) break;
            error = zip.ReadAt(data + read, out.data(), n);
            if (!error.empty()) verdict = error;
            read += static_cast<int64_t>(n);
        } else {
            // Input is refilled only when used up: a full output piece can leave some unread, and
            // the next pass goes on with it.
            if (z.avail_in == 0 && read < packed) {
                size_t k = static_cast<size_t>(std::min<int64_t>(packed - read, static_cast<int64_t>(kPiece)));
                error = zip.ReadAt(data + read, in.data(), k);
                if (!error.empty()) {
                    verdict = error;
                    break;
                }
                read += static_cast<int64_t>(k);
                z.next_in = in.data();
                z.avail_in = static_cast<uInt>(k);
            }
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(kPiece);
            int rc = inflate(&z, Z_NO_FLUSH);
            n = kPiece - z.avail_out;
            // The stream must end by its own mark. Input that runs out first, or any result but
            // Z_OK, counts as damage.
            if (rc == Z_STREAM_END) {
                ended = true;
            } else if (rc != Z_OK || (n == 0 && z.avail_in == 0 && read >= packed)) {
                verdict = zipPath + ": " + name + " cannot be inflated: its data is damaged";
                break;
            }
        }
        // An inflate call may take input and give no output yet; the loop condition then decides
        // whether to go on.
        if (!verdict.empty() || n == 0) continue;
        sum = static_cast<uint32_t>(crc32(sum, out.data(), static_cast<uInt>(n)));
        // The file's bytes at the same place, as far as it has them.
        const int64_t left = std::max<int64_t>(0, file.size() - made);
        size_t common = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(n)));
        if (common > 0) {
            error = file.ReadAt(made, theirs.data(), common);
            if (!error.empty()) {
                verdict = error;
                break;
            }
            for (size_t i = 0; i < common; ++i)
                if (theirs[i] != out[i]) {
                    verdict = filePath + ": differs from " + name + " in " + zipPath + " at byte " +
                              std::to_string(made + static_cast<int64_t>(i));
                    break;
                }
        }
        made += static_cast<int64_t>(n);
        // Longer than the file: said now, not after inflating what may be
        // far more than the archive's own size.
        if (verdict.empty() && made > file.size())
            verdict = filePath + ": " + std::to_string(file.size()) + " bytes, " + name + " in " + zipPath +
                      " is longer";
    }
    // Failures inside the loop set verdict and leave it instead of returning, so that zlib's state
    // is released here.
    if (method == 8) inflateEnd(&z);
    if (!verdict.empty()) return verdict;
    if (made != length || sum != crc)
        return zipPath + ": " + name + " fails its CRC-32 or its size: the archive is damaged";
    // A longer entry has already ended the loop, so here the file is the longer one, with all the
    // entry's bytes matching its start.
    if (file.size() != made)
        return filePath + ": " + std::to_string(file.size()) + " bytes, " + name + " in " + zipPath + " is " +
               std::to_string(made) + " bytes";
    return "";
}

}  // namespace release
