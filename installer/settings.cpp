// The settings file TOLLVAN.INS: line 1 releaseDir, line 2 installDir, each
// ended by CR LF. ReadSettings keeps the start-up values for lines that the file
// does not have; WriteSettings always writes both lines, or leaves the file as
// it was.
#include "installer/settingsdecode.h"

#include <string.h>

#include "installer/installer.h"
#include "platform/dos/dos.h"

namespace tv {

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCtrlZ = 26;

const char kSettingsName[] = "TOLLVAN.INS";

}  // namespace

// Out of line with clang: the reader's start inlined into the install
// sequence comes out larger. GCC grows when told to.
#if defined(__clang__)
__attribute__((noinline))
#endif
void StartSettings(SettingsReader& r) {
    r.line[0].len = 0;
    r.line[1].len = 0;
    r.begun = 0;
    r.inLine = false;
    r.skipLf = false;
    r.done = false;
}

bool FeedSettings(SettingsReader& r, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n && !r.done; ++i) {
        uint8_t b = bytes[i];
        if (b == kCtrlZ) {
            r.done = true;
            break;
        }
        if (r.skipLf) {
            r.skipLf = false;
            if (b == kLf) continue;
        }
        if (!r.inLine) {
            // A byte other than Ctrl-Z here means the file is not at its end:
            // the next line exists, even if it is empty.
            if (r.begun == 2) {
                r.done = true;
                break;
            }
            ++r.begun;
            r.inLine = true;
        }
        if (b == kCr) {
            r.inLine = false;
            r.skipLf = true;
            continue;
        }
        Text& line = r.line[r.begun - 1];
        if (line.len < 255) line.ch[line.len++] = b;  // beyond 255 the line is skipped
    }
    return !r.done;
}

void ReadSettings() {
    dos::Handle h = dos::OpenForReading(MakeText(kSettingsName));
    if (h < 0) return;
    SettingsReader r;
    StartSettings(r);
    uint8_t bytes[kSettingsReach];
    // Only as far as two lines of the longest a Text holds can reach: a huge
    // file (one endless line) would otherwise be read to its end before the
    // title appears. A second line behind a longer first one is cut there.
    uint16_t taken = 0;
    while (taken < kSettingsReach) {
        uint16_t got = dos::ReadHandle(h, static_cast<uint16_t>(kSettingsReach - taken), bytes + taken);
        if (dos::LastCallFailed() || got == 0) break;
        taken = static_cast<uint16_t>(taken + got);
    }
    dos::CloseHandle(h);
    FeedSettings(r, bytes, taken);
    if (r.begun >= 1) releaseDir = r.line[0];
    if (r.begun >= 2) installDir = r.line[1];
}

void WriteSettings(const Text& dir) {
    dos::Handle h = dos::CreateHandle(MakeText(kSettingsName));
    if (h < 0) return;
    uint8_t out[2 * (255 + 2)];
    uint16_t n = 0;
    const Text* lines[2] = {&releaseDir, &dir};
    for (const Text* t : lines) {
        memcpy(out + n, t->ch, t->len);
        n = static_cast<uint16_t>(n + t->len);
        out[n++] = kCr;
        out[n++] = kLf;
    }
    // Only the two lines whole replace the file; a short write keeps the old one.
    if (dos::WriteHandle(h, n, out) == n && !dos::LastCallFailed()) {
        dos::CloseHandle(h);
    } else {
        dos::DiscardHandle(h);
    }
}

}  // namespace tv
