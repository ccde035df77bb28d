// The settings file TOLLVAN.INS: the line decoder fed the input whole, byte by
// byte and in chunks that the input chooses, against a plain model of the line
// rules; then ReadSettings over the same bytes as a file on the drive.
//
// Input: the file's bytes. The chunk lengths come from the bytes themselves
// (each chunk is 1 + byte % 37 long, taken from a rolling position), so every
// input gives the decoder a different cut without changing the file.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "installer/settingsdecode.h"
#include "installer/installer.h"

namespace {

// What the decoder must find: the lines that exist and their first 255 bytes.
struct Model {
    int begun = 0;
    std::string line[2];
};

// The line rules read straight off: the file ends at Ctrl-Z or its end; a line
// exists when the file has not ended where it begins; it ends at CR, and a LF
// right after that CR belongs to it; at most 255 characters are kept.
Model Expected(const uint8_t* data, size_t size) {
    size_t end = 0;
    while (end < size && data[end] != 26) ++end;
    Model m;
    size_t p = 0;
    for (int k = 0; k < 2 && p < end; ++k) {
        ++m.begun;
        while (p < end && data[p] != 13) {
            if (m.line[k].size() < 255) m.line[k].push_back(static_cast<char>(data[p]));
            ++p;
        }
        if (p < end) {  // the CR
            ++p;
            if (p < end && data[p] == 10) ++p;
        }
    }
    return m;
}

std::string Str(const tv::Text& t) { return std::string(reinterpret_cast<const char*>(t.ch), t.len); }

void CheckReader(const tv::SettingsReader& r, const Model& m, const char* how) {
    FUZZ_CHECK(r.begun == m.begun, "%s: %d lines begun, the model has %d", how, r.begun, m.begun);
    for (int k = 0; k < 2; ++k) {
        std::string got = k < r.begun ? Str(r.line[k]) : std::string();
        FUZZ_CHECK(got == m.line[k], "%s: line %d is \"%s\", the model has \"%s\"", how, k + 1, got.c_str(),
                   m.line[k].c_str());
    }
}

bool Same(const tv::SettingsReader& a, const tv::SettingsReader& b) {
    return a.begun == b.begun && a.inLine == b.inLine && a.skipLf == b.skipLf && a.done == b.done &&
           Str(a.line[0]) == Str(b.line[0]) && Str(a.line[1]) == Str(b.line[1]);
}

// Feeds the bytes in the given cut; once FeedSettings says it wants no more, the
// rest is fed anyway and must change nothing.
tv::SettingsReader Decode(const uint8_t* data, size_t size, size_t (*cut)(const uint8_t*, size_t, size_t)) {
    tv::SettingsReader r;
    tv::StartSettings(r);
    bool wants = true;
    size_t p = 0;
    while (p < size) {
        size_t n = cut(data, size, p);
        if (n > size - p) n = size - p;
        if (!wants) {
            tv::SettingsReader before = r;
            tv::FeedSettings(r, data + p, n);
            FUZZ_CHECK(Same(before, r), "bytes after the decoder had finished changed it");
        } else {
            wants = tv::FeedSettings(r, data + p, n);
        }
        p += n;
    }
    if (size == 0) tv::FeedSettings(r, data, 0);
    return r;
}

size_t Whole(const uint8_t*, size_t size, size_t) { return size; }
size_t Single(const uint8_t*, size_t, size_t) { return 1; }
size_t Chosen(const uint8_t* data, size_t size, size_t p) { return 1 + data[(p * 7 + 3) % size] % 37; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::CwdGuard cwd;
    Model m = Expected(data, size);
    CheckReader(Decode(data, size, Whole), m, "in one piece");
    CheckReader(Decode(data, size, Single), m, "byte by byte");
    CheckReader(Decode(data, size, Chosen), m, "in chunks");

    // ReadSettings over the file: lines the file has replace the start-up values.
    // It reads no further than two lines can reach, so what lies beyond is not
    // part of the file for it.
    Model read = Expected(data, std::min<size_t>(size, tv::kSettingsReach));
    const std::string& drive = fuzz::Drive();
    fuzz::ClearDrive();
    fuzz::WriteHostFile(drive + "/TOLLVAN.INS", data, size);
    fuzz::StartDos(drive, drive + "/TL-1062V.EXE");
    tv::releaseDir = tv::MakeText("C:\\START");
    tv::installDir = tv::MakeText("C:\\BEFORE");
    tv::ReadSettings();
    std::string wantRelease = read.begun >= 1 ? read.line[0] : "C:\\START";
    std::string wantInstall = read.begun >= 2 ? read.line[1] : "C:\\BEFORE";
    FUZZ_CHECK(Str(tv::releaseDir) == wantRelease, "ReadSettings: releaseDir \"%s\", want \"%s\"",
               Str(tv::releaseDir).c_str(), wantRelease.c_str());
    FUZZ_CHECK(Str(tv::installDir) == wantInstall, "ReadSettings: installDir \"%s\", want \"%s\"",
               Str(tv::installDir).c_str(), wantInstall.c_str());
    dos::ResetFiles();
    return 0;
}
