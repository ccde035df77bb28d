// The terminal key decoder over any byte stream, cut anywhere, with the short
// wait that ends a lone ESC at chosen places.
//
// Input: records of one control byte and up to 31 stream bytes: the low five
// bits are the number of bytes that follow, bit 5 means "nothing more came"
// (Timeout) after them. The stream is decoded three ways, which must give the
// same keys: a Feed per record, a Feed per byte, and one Feed per stretch
// between two timeouts.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/bios/keys.h"
#include "platform/term/keydecode.h"

namespace {

constexpr uint16_t kCanary = 0xA5C3;
constexpr int kCanaryCount = 8;

struct Piece {
    const uint8_t* bytes;
    size_t n;
    bool timeout;
};

std::vector<Piece> Pieces(const uint8_t* data, size_t size) {
    std::vector<Piece> pieces;
    size_t p = 0;
    while (p < size) {
        uint8_t ctl = data[p++];
        size_t n = ctl & 31u;
        if (n > size - p) n = size - p;
        pieces.push_back(Piece{data + p, n, (ctl & 0x20) != 0});
        p += n;
    }
    return pieces;
}

void CheckState(const keydecode::Decoder& d, const char* after) {
    FUZZ_CHECK(d.count < keydecode::kMaxSequence, "after %s: %d bytes pending", after, d.count);
}

// Feeds n bytes with a key buffer of exactly the room the contract asks for,
// followed by canaries; appends the keys to out.
void FeedChecked(keydecode::Decoder& d, const uint8_t* bytes, size_t n, std::vector<uint16_t>& out) {
    size_t room = n + keydecode::kMaxSequence;
    std::vector<uint16_t> keys(room + kCanaryCount, kCanary);
    int got = keydecode::Feed(d, bytes, n, keys.data());
    FUZZ_CHECK(got >= 0 && static_cast<size_t>(got) <= room, "Feed of %zu bytes wrote %d keys", n, got);
    for (int i = 0; i < kCanaryCount; ++i)
        FUZZ_CHECK(keys[room + static_cast<size_t>(i)] == kCanary, "Feed wrote past the room it was given");
    for (int i = 0; i < got; ++i) {
        FUZZ_CHECK(keys[static_cast<size_t>(i)] != 0, "Feed gave a key word of 0");
        out.push_back(keys[static_cast<size_t>(i)]);
    }
    CheckState(d, "Feed");
}

void TimeoutChecked(keydecode::Decoder& d, std::vector<uint16_t>& out) {
    bool loneEsc = d.count == 1 && d.pending[0] == 27;
    std::vector<uint16_t> keys(keydecode::kMaxSequence + kCanaryCount, kCanary);
    int got = keydecode::Timeout(d, keys.data());
    FUZZ_CHECK(got >= 0 && got <= keydecode::kMaxSequence, "Timeout wrote %d keys", got);
    for (int i = 0; i < kCanaryCount; ++i)
        FUZZ_CHECK(keys[keydecode::kMaxSequence + static_cast<size_t>(i)] == kCanary,
                   "Timeout wrote past the room it was given");
    FUZZ_CHECK(!keydecode::Pending(d), "something is still pending after Timeout");
    if (loneEsc) FUZZ_CHECK(got == 1 && keys[0] == pckey::kEsc, "a lone ESC gave %d keys, the first %04x", got, keys[0]);
    for (int i = 0; i < got; ++i) {
        FUZZ_CHECK(keys[static_cast<size_t>(i)] != 0, "Timeout gave a key word of 0");
        out.push_back(keys[static_cast<size_t>(i)]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Piece> pieces = Pieces(data, size);

    // One Feed per record.
    std::vector<uint16_t> perRecord;
    keydecode::Decoder d;
    keydecode::Reset(d);
    for (const Piece& p : pieces) {
        FeedChecked(d, p.bytes, p.n, perRecord);
        if (p.timeout) TimeoutChecked(d, perRecord);
    }

    // One Feed per byte; a printable byte with nothing pending is its own key.
    std::vector<uint16_t> perByte;
    keydecode::Reset(d);
    for (const Piece& p : pieces) {
        for (size_t i = 0; i < p.n; ++i) {
            uint8_t b = p.bytes[i];
            bool plain = !keydecode::Pending(d) && !d.skipping && b >= 0x20 && b <= 0x7E;
            size_t before = perByte.size();
            FeedChecked(d, &b, 1, perByte);
            if (plain) {
                FUZZ_CHECK(perByte.size() == before + 1 && (perByte.back() & 0xFF) == b,
                           "the printable byte %02x alone gave %zu keys", b, perByte.size() - before);
            }
        }
        if (p.timeout) TimeoutChecked(d, perByte);
    }

    // One Feed per stretch between timeouts.
    std::vector<uint16_t> perStretch;
    std::vector<uint8_t> stretch;
    keydecode::Reset(d);
    for (const Piece& p : pieces) {
        stretch.insert(stretch.end(), p.bytes, p.bytes + p.n);
        if (p.timeout) {
            FeedChecked(d, stretch.data(), stretch.size(), perStretch);
            TimeoutChecked(d, perStretch);
            stretch.clear();
        }
    }
    FeedChecked(d, stretch.data(), stretch.size(), perStretch);

    FUZZ_CHECK(perRecord == perByte, "keys differ between a Feed per record (%zu) and per byte (%zu)",
               perRecord.size(), perByte.size());
    FUZZ_CHECK(perRecord == perStretch, "keys differ between a Feed per record (%zu) and per stretch (%zu)",
               perRecord.size(), perStretch.size());
    return 0;
}
