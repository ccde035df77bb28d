// Member extraction: one member of the release container copied into the
// current directory under its built-in name, unscrambled chunk by chunk and
// stamped with the release date and time.
//
// A member that cannot be created, read, written in full, dated or put in
// place does not stop the run; the first one is remembered so that the end of
// the run can say so, and whether the release file itself fell short, which is
// what it then says. What was copied of it does not take its name: the file
// layer writes a member beside its name and puts it in place only whole.
#include "container/container.h"

#include "container/format.h"
#include "container/release.h"
#include "platform/dos/dos.h"
#include "screen/screen.h"

namespace tv {

namespace {

// Member data passes through here, one chunk at a time; held as 64-bit words
// so that the unscrambling goes a word at a time.
uint64_t chunkWords[kChunkSize / 8];
uint8_t* const chunkBuffer = reinterpret_cast<uint8_t*>(chunkWords);
bool extractionFailed = false;    // some member so far was not written in full
int failedMember = 0;             // 1-14: the first member that failed; 0 none
bool releaseDamaged = false;      // some member could not be read in full

void RecordFailure(int k) {
    if (!extractionFailed) failedMember = k;
    extractionFailed = true;
}

// XORs the first n bytes of the chunk with key, eight bytes a step (a byte at a
// time is most of the extraction's own time); the odd end goes in the last
// word whole, with bytes past n that are never written out.
void Unscramble(uint16_t n, uint8_t key) {
    uint64_t word = key * 0x0101010101010101u;
    for (uint16_t i = 0; i * 8 < n; ++i) chunkWords[i] ^= word;
}

}  // namespace

void ResetExtraction() {
    extractionFailed = false;
    failedMember = 0;
    releaseDamaged = false;
}

bool ExtractionSucceeded() { return !extractionFailed; }

bool ReleaseFileDamaged() { return releaseDamaged; }

Text FailedMemberName() { return MakeText(failedMember ? kBuiltInNames[failedMember - 1] : ""); }

void ExtractMember(int k) {
    if (k < 1 || k > kMemberCount) return;
    Text name = MakeText(kBuiltInNames[k - 1]);
    bool whole = true;

    dos::Handle out = dos::CreateHandle(name);
    if (out < 0) whole = false;
    int32_t offset = MemberOffset(headBuffer, k);
    int32_t left = MemberSize(headBuffer, k);
    // A damaged entry gives one pass of 0 bytes rather than a read from
    // wherever the file happens to stand.
    if (left < 0 || offset < 0) {
        whole = false;
        releaseDamaged = true;
        left = 0;
        offset = 0;
    }
    dos::SeekHandle(releaseHandle, offset);
    uint8_t key = MemberKey(headBuffer, k);

    do {
        uint16_t chunk = left < kChunkSize ? static_cast<uint16_t>(left) : kChunkSize;
        left -= chunk;
        uint16_t n = dos::ReadHandle(releaseHandle, chunk, chunkBuffer);
        if (dos::LastCallFailed() || n > chunk) n = 0;  // an error code is no count
        // The release file ends before the member does, or cannot be read: what
        // came is written and the member ends here, rather than going on through
        // empty reads for as long as its size says (up to 2 GB of them).
        if (n != chunk) {
            whole = false;
            releaseDamaged = true;
            left = 0;
        }
        Unscramble(n, key);
        uint16_t w = 0;
        if (out >= 0) {
            w = dos::WriteHandle(out, n, chunkBuffer);
            if (dos::LastCallFailed() || w > n) w = 0;
        }
        if (w != n) whole = false;
        // The counts wrap in 32 bits: a damaged directory can start them anywhere.
        remainingBytes = static_cast<int32_t>(static_cast<uint32_t>(remainingBytes) - w);
        FillGauge(static_cast<int32_t>(static_cast<uint32_t>(containerSize) - static_cast<uint32_t>(remainingBytes)),
                  containerSize);
    } while (left > 0);

    // Dated through the handle it was written with, so that it takes its name
    // with its date. A member not copied whole, not dated or not put in place
    // leaves its name as it was.
    if (out >= 0) {
        if (whole) dos::SetFileDateTime(out, kReleaseDate, kReleaseTime);
        whole = whole && !dos::LastCallFailed();
        if (whole) {
            dos::CloseHandle(out);
            whole = !dos::LastCallFailed();
        } else {
            dos::DiscardHandle(out);
        }
    }
    if (!whole) RecordFailure(k);
}

}  // namespace tv
