// The release ZIP: a deflated ZIP archive of the release files whose archive
// comment ends with the integrity trailer that the installer tests (the format
// is in docs/integrity.md, the arithmetic in integrity/checks.h).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace release {

// Writes a deflated ZIP archive holding the files (regular files only) under their
// base names, stamped with the trailer; "" on success, else "PATH: reason" for the
// file at fault. Nothing is written when it fails. The archive gets that mode.
std::string MakeReleaseZip(const std::string& zipPath, const std::vector<std::string>& files, mode_t mode = 0644);

struct ZipVerdict {
    bool pass;
    std::string detail;
    bool unreadable;      // the ZIP could not be read: detail is "PATH: reason"
    bool notZip = false;  // no ZIP archive at all (or too short for a trailer): detail says so
    bool noTrailer = false;  // a ZIP archive whose comment cannot hold the trailer
};

// Checks a ZIP as the installer's integrity test would, reading it a chunk at a
// time; detail names the check value that differs, or the reason. Before that,
// a file that holds no ZIP end record, or one whose comment is too short for
// the trailer, is told apart from a release ZIP that fails its check.
ZipVerdict VerifyReleaseZip(const std::string& zipPath);

// Compares the file at filePath byte for byte with the first entry of the ZIP at
// zipPath (the program file, which the release ZIP holds first), inflating it a
// piece at a time: "" when they are the same bytes, else "PATH: reason", naming
// filePath when the bytes differ and zipPath when its entry cannot be read.
// *entryName is the entry's name.
std::string CompareWithFirstEntry(const std::string& zipPath, const std::string& filePath, std::string* entryName);

}  // namespace release
