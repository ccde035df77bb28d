// The settings file TOLLVAN.INS: the decoding of its two lines from bytes, kept
// apart from the file I/O (ReadSettings and WriteSettings, in
// installer/installer.h) so that it can be fed any input in any chunks.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/text/text.h"

namespace tv {

// Reading state over the bytes of the file. Line rules: a line ends at CR and a
// LF right after that CR is skipped (a lone LF is an ordinary character); Ctrl-Z
// or the end of the input ends the file; at most 255 characters of a line are
// kept and the rest of it is skipped; lines after the second are ignored.
struct SettingsReader {
    Text line[2];     // the values read so far
    uint8_t begun;    // lines that exist: the file was not at its end when each began (0-2)
    bool inLine;      // inside line begun-1, before its CR
    bool skipLf;      // the previous byte was the CR that ended a line
    bool done;        // Ctrl-Z seen or both lines ended: the rest is ignored
};

// The most of the file that ReadSettings reads: two lines of the most that a
// Text holds, each with its CR LF. A longer file (a first line longer than that,
// or a huge file) is read only this far.
constexpr uint16_t kSettingsReach = 2 * (255 + 2);

void StartSettings(SettingsReader& r);
// Feeds the next n bytes of the file. Returns false once the reader wants no
// more input (the rest of the file cannot change the result).
bool FeedSettings(SettingsReader& r, const uint8_t* bytes, size_t n);

}  // namespace tv
