// The release ZIP: a deflated ZIP archive of the release files whose archive
// comment ends with the integrity trailer that the installer tests (the format
// is in docs/integrity.md, the arithmetic in integrity/checks.h).
#pragma once
#include <string>
#include <vector>

namespace release {

// Writes a deflated ZIP archive holding the files (regular files only) under their
// base names, stamped with the trailer; "" on success, else "PATH: reason" for the
// file at fault. Nothing is written when it fails.
std::string MakeReleaseZip(const std::string& zipPath, const std::vector<std::string>& files);

struct ZipVerdict {
    bool pass;
    std::string detail;
    bool unreadable;  // the ZIP could not be read: detail is "PATH: reason"
};

// Checks a ZIP as the installer's integrity test would, reading it a chunk at a
// time; detail names the check value that differs, or the reason.
ZipVerdict VerifyReleaseZip(const std::string& zipPath);

}  // namespace release
