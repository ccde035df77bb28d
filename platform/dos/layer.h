// What the units of the DOS file layer share: drives.cpp (drives, current
// directories, where a DOS name lies on the host), files.cpp (handles, search,
// files by name), place.cpp (new files put in place), listing.cpp (what
// reading a directory taught) and exec.cpp (programs, the environment,
// start-up and exit).
// These are no DOS services; nothing outside platform/dos includes this header.
#pragma once
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "platform/dos/dos.h"
#include "platform/text/text.h"

namespace dos::layer {

constexpr size_t kHostMax = PATH_MAX;  // longest host path, NUL included

// ---- Host errors (drives.cpp) -----------------------------------------------

// The DOS error code for a host errno; fallback for the ones without a match.
ErrorCode DosError(int e, ErrorCode fallback);

// ---- Where a DOS name lies on the host (drives.cpp) -------------------------

// Where a DOS path lies on the host.
struct Place {
    uint8_t drive;        // the drive (0 = A:); set by Find
    tv::Text abs;         // the path from the drive root as resolved ("A\B"); set by Find
    char host[kHostMax];  // host path
    size_t parentLen;     // length of the host path of the directory holding it
    tv::Text canon;       // path from the drive root with the host's spelling
    bool exists;          // the last component exists (the link itself counts)
    struct stat st;       // its lstat, when it exists
    bool parentKnown;     // parentSt is the stat of the directory that holds it
    struct stat parentSt;
};

// Resolves a DOS name against the current drive and directories (see
// paths::Resolve; wild allows wildcards in the last component). 0 or the DOS
// error code; 3 also for a drive that is not mapped.
int16_t Resolve(const tv::Text& name, bool wild, uint8_t& drive, tv::Text& abs);
// Finds path abs ("A\B", from the root of the mapped drive) on the host, each
// component matched without regard to case, an exact match first. A missing
// last component keeps its spelling (exists is then false). Returns 0, or 3
// when a directory on the way is missing or the host path gets too long.
// Leaves p.drive and p.abs as they are.
int16_t Locate(uint8_t drive, const tv::Text& abs, Place& p);
// Resolve and Locate: a DOS name on the host, after a new file that waits
// for it (see BatchNewFiles) has taken it. 0 or the DOS error code.
int16_t Find(const tv::Text& name, Place& p);
// Find, and 2 (file not found) when the last component does not exist.
int16_t FindExisting(const tv::Text& name, Place& p);

// Finds a host path on the mapped drives (the longest matching root; C: first
// on a tie) and gives its DOS form from that root in rel, with the host's
// spelling. Returns false when no drive holds it. whole is false when a
// component cannot be written in code page 437; rel then holds the ones before.
bool HostToDos(const char* host, uint8_t& drive, tv::Text& rel, bool& whole);
// "X:\" and rel after it, in capitals; X is letter.
tv::Text OnDrive(uint8_t letter, const tv::Text& rel);

// DOS read-only: the owner's write bit is clear.
bool IsReadOnly(const struct stat& st);
// Whether the directory that would hold p is read-only: no new entry goes into
// it, also when the program runs as root, whom the host would let write there.
bool InReadOnlyDir(Place& p);

// place.cpp: a directory was made at host, in the directory host[0, parentLen)
// ("" for the root): that directory has a new entry for DiskReset to flush (or
// it is flushed now, past those remembered), and the new one, which holds
// nothing, need not be swept. host is given back as it was.
void MadeIn(char* host, size_t parentLen);
// place.cpp: flushes what is at host path ("" for the root) to stable
// storage, opened for reading: a file's data, a directory's entries. A file
// system without that flush (EINVAL) counts as done.
bool FlushPath(const char* path);

// ---- What reading a directory taught (listing.cpp) ----------------------------

// Whether host directory dir ("" or "/" for the host root), st the caller's
// fresh stat of it (links followed), is known to hold no entry whose DOS form
// has a small letter (temporary names aside): it was read (NoteCapitals) and
// is the same directory since (inode, modification and change time), or only
// temporary names changed since, by this run (Changed).
bool AllCapitals(const char* dir, const struct stat& st);
// Notes that directory dir, read just now and st its stat from before, holds
// no such entry; without st, that dir is a directory this run made just now,
// which holds no entry at all.
void NoteCapitals(const char* dir, const struct stat* st);
// This run changed host directory dir (its first len bytes): names when a name
// that a lookup can find came (or went by a rename), false when only a
// temporary name did or a name was deleted.
void Changed(const char* dir, size_t len, bool names);
// Forgets every directory: a program about to run may change any of them.
void SettleListings();
// A host entry's name read during a directory's read: its DOS form into t,
// false when it has none; small is set when that form has a small letter
// (temporary names aside).
bool ReadName(const char* name, tv::Text& t, bool& small);
// place.cpp: whether a host name is one of the layer's temporary names, exactly.
bool IsTempName(const char* name);

// ---- Start-up and reset of each unit ----------------------------------------

// drives.cpp: reads the drive mapping from the environment and takes the current
// drive and directory from the host's working directory, then moves there.
void StartDrives();
// drives.cpp: no drive mapped, every current directory the root, C: current.
void ResetDrives();
// files.cpp: the carry flag clear and no directory written to, as at start-up.
void StartHandles();
// files.cpp: closes every open handle, its date and time applied, as DOS does at
// exit; a new file still open was never finished and does not take its name.
// The new files that wait for their names take them.
void CloseAllHandles();
// place.cpp: the closed new files that wait (see BatchNewFiles) take their
// names: their writeback waited for, each flushed and checked, then each
// renamed, in the order they were closed. After a failure the rest are
// removed, and DiskReset reports it. True when all took their names.
bool PutInPlace();
// place.cpp: whether closed new files wait for their names.
bool Waiting();
// place.cpp: PutInPlace, when one of the files that wait would take the name
// at p (compared without regard to ASCII case, as names are found); true then.
// Find calls it, so every call that looks at or changes a name sees the name
// as it is about to be.
bool PutInPlaceAt(const Place& p);

}  // namespace dos::layer
