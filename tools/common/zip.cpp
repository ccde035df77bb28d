// The ZIP writer (see zip.h): local headers, central directory and end record
// of the plain 32-bit format, entries deflated by zlib or stored.
#include "tools/common/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tools {

const char ZipWriter::kTooLarge[] = "the archive would exceed its size limit";
const char ZipWriter::kSourceFailed[] = "the source of the entry failed";

namespace {

constexpr size_t kLocalHeader = 30, kCentralHeader = 46, kEndRecord = 22;
constexpr size_t kPiece = 65536;  // bytes pulled from a source at a time
constexpr uint32_t kMethodStored = 0, kMethodDeflated = 8;

void Put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Raw deflate (no zlib header) of a stream fed in pieces, into a string that may
// not grow past a room; once it would, the stream is given up.
class Deflater {
  public:
    // wanted false: a stream that is given up from the start.
    Deflater(size_t room, bool wanted) : room_(room) {
        std::memset(&z_, 0, sizeof z_);
        live_ = wanted && deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() { GiveUp(); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool live() const { return live_; }
    std::string& packed() { return packed_; }

    // Feeds n bytes (finish: the last of them); false once the stream is given up.
    bool Feed(const uint8_t* data, size_t n, bool finish) {
        if (!live_) return false;
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(n);
        uint8_t out[kPiece];
        for (;;) {
            z_.next_out = out;
            z_.avail_out = sizeof out;
            int rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) return GiveUp();
            size_t made = sizeof out - z_.avail_out;
            if (packed_.size() + made > room_) return GiveUp();
            packed_.append(reinterpret_cast<const char*>(out), made);
            if (finish ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) return true;
        }
    }

  private:
    bool GiveUp() {
        if (live_) deflateEnd(&z_);
        live_ = false;
        packed_.clear();
        packed_.shrink_to_fit();
        return false;
    }

    z_stream z_;
    bool live_ = false;
    size_t room_;
    std::string packed_;
};

}  // namespace

ZipWriter::ZipWriter(uint16_t dosDate, uint16_t dosTime, size_t limit)
    : date_(dosDate), time_(dosTime), limit_(limit) {}

std::string ZipWriter::Add(const std::string& name, const Source& source, Method method) {
    if (name.empty() || name.size() > 0xFFFF) return "unusable name for a ZIP entry";
    if (count_ >= 0xFFFF) return "too many files for a ZIP archive";
    size_t fixed = local_.size() + central_.size() + kEndRecord + kLocalHeader + kCentralHeader + 2 * name.size();
    if (fixed > limit_) return kTooLarge;
    const size_t room = limit_ - fixed;

    // The bytes are deflated and, while they could still be stored, kept as
    // they are; an entry fails only when neither form can fit.
    Deflater deflater(room, method == kSmaller);
    bool deflating = deflater.live();
    std::string raw;
    bool keepRaw = true;
    uint64_t total = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<uint8_t> piece(kPiece);
    for (;;) {
        long n = source(piece.data(), piece.size());
        if (n < 0) return kSourceFailed;
        size_t got = static_cast<size_t>(n);
        total += got;
        if (total >= 0xFFFFFFFFu) return "too large for a ZIP archive";
        crc = crc32(crc, piece.data(), static_cast<uInt>(got));
        if (keepRaw && raw.size() + got > room) {
            keepRaw = false;
            raw.clear();
            raw.shrink_to_fit();
        }
        if (keepRaw) raw.append(reinterpret_cast<const char*>(piece.data()), got);
        if (deflating) deflating = deflater.Feed(piece.data(), got, got == 0);
        if (!deflating && !keepRaw) return kTooLarge;
        if (got == 0) break;
    }

    bool deflated = deflating && (!keepRaw || deflater.packed().size() < raw.size());
    const std::string& data = deflated ? deflater.packed() : raw;
    uint32_t how = deflated ? kMethodDeflated : kMethodStored;
    uint32_t needed = deflated ? 20 : 10;  // version needed to extract: 2.0 for deflate
    if (local_.size() + kLocalHeader + name.size() + data.size() >= 0xFFFFFFFFu)
        return "too large for a ZIP archive";
    uint32_t offset = static_cast<uint32_t>(local_.size());

    Put32(local_, 0x04034B50);
    Put16(local_, needed);
    Put16(local_, 0);  // flags
    Put16(local_, how);
    Put16(local_, time_);
    Put16(local_, date_);
    Put32(local_, static_cast<uint32_t>(crc));
    Put32(local_, static_cast<uint32_t>(data.size()));
    Put32(local_, static_cast<uint32_t>(total));
    Put16(local_, static_cast<uint32_t>(name.size()));
    Put16(local_, 0);  // no extra field
    local_ += name;
    local_ += data;

    Put32(central_, 0x02014B50);
    Put16(central_, 20);  // made by: DOS, 2.0
    Put16(central_, needed);
    Put16(central_, 0);
    Put16(central_, how);
    Put16(central_, time_);
    Put16(central_, date_);
    Put32(central_, static_cast<uint32_t>(crc));
    Put32(central_, static_cast<uint32_t>(data.size()));
    Put32(central_, static_cast<uint32_t>(total));
    Put16(central_, static_cast<uint32_t>(name.size()));
    Put16(central_, 0);     // extra
    Put16(central_, 0);     // comment
    Put16(central_, 0);     // disk
    Put16(central_, 0);     // internal attributes
    Put32(central_, 0x20);  // external: the archive bit
    Put32(central_, offset);
    central_ += name;
    ++count_;
    return "";
}

std::string ZipWriter::Add(const std::string& name, const std::string& bytes, Method method) {
    size_t at = 0;
    return Add(
        name,
        [&](uint8_t* buffer, size_t n) {
            size_t take = std::min(n, bytes.size() - at);
            std::memcpy(buffer, bytes.data() + at, take);
            at += take;
            return static_cast<long>(take);
        },
        method);
}

std::string ZipWriter::Finish(const std::string& comment) {
    std::string zip;
    zip.swap(local_);
    uint32_t centralOffset = static_cast<uint32_t>(zip.size());
    zip += central_;
    Put32(zip, 0x06054B50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, count_);
    Put16(zip, count_);
    Put32(zip, static_cast<uint32_t>(central_.size()));
    Put32(zip, centralOffset);
    Put16(zip, static_cast<uint32_t>(comment.size() & 0xFFFF));
    zip += comment.substr(0, 0xFFFF);
    central_.clear();
    count_ = 0;
    return zip;
}

}  // namespace tools
