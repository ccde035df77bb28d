// A host file system in memory, behind the host call table (platform/sys/
// syscalls.h), for fuzz targets that run the file layer hundreds of thousands
// of times: no file on disk is touched, and a reset between two inputs costs
// nothing.
//
// It keeps the host's contract where the file layer can see it: descriptors
// with their own positions and access modes, errno values as Linux gives them,
// an unlinked file that lives on while it is open, rename over an existing
// name, permissions of an ordinary user (the owner's bits apply, also to
// directories) or of root, directory listings with "." and "..", and short counts. On top
// of that a harness can set conditions that a real disk offers only by chance:
// a drive that fills up, reads and writes that move a few bytes per call, a
// file that refuses to be opened for writing because it is a running program,
// flushes that fail.
//
// And it can lose power. What the process wrote is kept apart from what the
// file system holds on stable storage, and PowerCut drops the difference as
// the model of the cut says. The persistence model:
//   - file data, size, permission bits and dates reach stable storage at an
//     fsync of that file; the file's name in its directory does not come with
//     them;
//   - a directory's entries (a create, a mkdir, an unlink, a rename into or
//     out of it) reach stable storage at an fsync of that directory; a rename
//     is one change, made durable whole by a flush of either of its
//     directories;
//   - sync_file_range (write-back started or waited for) makes nothing
//     durable, nor does a close;
//   - what the harness puts in (MakeDir, PutFile) is on stable storage at once.
//
// Not modelled: symbolic and hard links (lstat is stat; O_NOFOLLOW changes
// nothing), devices, other users' permissions (a foreign node differs in its
// owner only), sparse files (every byte up to a file's size
// counts as used), access times (reads leave them), and readdir that sees
// entries made after opendir (a listing is taken at opendir).
//
//   memfs::Reset();
//   memfs::MakeDir("/c");
//   memfs::PutFile("/c/A.TXT", bytes);
//   ... script::Reset() (which puts the real table back), then:
//   memfs::Install();
//
// Harness code: the full C++ library is used. Not for the installer image or
// the unit tests.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace memfs {

using Bytes = std::vector<uint8_t>;

// ---- The table ---------------------------------------------------------------

// Puts the memory versions of every file and directory call into sys::table
// (osOpen to osGeteuid); the process, terminal, time and environment entries
// are left as they are.
void Install();

// An empty file system: the root directory "/" alone, mode 0755, the working
// directory "/", no descriptor or directory stream open, no conditions set, the
// clock back at its start. Descriptors from before are no longer valid.
void Reset();

// Frees all that the file system holds; Reset makes it usable again. A fuzz
// target calls it at the end of each input, so that every input frees what it
// allocated (libFuzzer looks into every input that does not, for a leak).
void Clear();

// ---- Conditions --------------------------------------------------------------

// File data the file system holds at most, in bytes (every file's size summed,
// open but unlinked files included). A write that does not fit writes what
// fits and then fails with ENOSPC; statvfs reports what is left. May be set
// below what is already used: nothing is lost, nothing more fits. Reset lifts
// the limit (statvfs then reports 1 TiB free).
void SetCapacity(uint64_t bytes);
// Each read and write moves at most `most` bytes (a short count, as a host may
// give one at any time); 0 lifts the limit.
void SetPiece(size_t most);
// Opening the file at path for writing fails with ETXTBSY from now on, as for a
// program that is running. False when there is no file at path.
bool SetBusy(const std::string& path);
// The process runs as root: no permission bit stops an open, a create, a
// removal or a listing, as the host lets root do it. Reset sets it back to an
// ordinary user, whom the owner's bits bind.
void SetRoot(bool on);
// Every fsync fails with err from now on (EIO: the data did not reach the disk;
// EINVAL: a file system that has no flush); 0 lets them succeed again.
void SetFlushError(int err);

// ---- The harness's own access (not through the table, no conditions) ---------

// The node at path belongs to another user from now on (st_uid is not the
// process's). False when nothing is there.
bool SetForeign(const std::string& path);
// Makes a directory; its parent must exist. False when it cannot be made.
bool MakeDir(const std::string& path, mode_t mode = 0755);
// Makes or replaces a file with these bytes and permission bits, its
// modification time set to mtime (seconds since 1970). False when its directory
// is missing. It is made whatever the capacity; its bytes count as used.
bool PutFile(const std::string& path, const Bytes& data, mode_t mode = 0644, int64_t mtime = 0);
// The bytes of the file at path; false when there is no file there.
bool GetFile(const std::string& path, Bytes& out);
// The same bytes, not copied: valid until the file system next changes; null
// when there is no file at path.
const Bytes* FileData(const std::string& path);
// What stat would report for path; false when nothing is there.
bool Stat(const std::string& path, struct stat& st);
// The names in a directory, in byte order, "." and ".." left out; directories
// get a trailing "/". Empty when path is no directory.
std::vector<std::string> List(const std::string& path);

// Bytes of file data held now (see SetCapacity).
uint64_t Used();
// Descriptors and directory streams open now: what a caller has not closed.
int OpenFiles();
int OpenStreams();

// ---- Power cuts ----------------------------------------------------------------

// What survives a cut of the unflushed changes (directory changes in the order
// they were made, file data per file):
//   kLoseAll    nothing unflushed survives;
//   kKeepNames  every unflushed directory change survives, no unflushed data:
//               a rename can reach the disk before the bytes of the file it
//               names, which is then empty or holds what was last flushed;
//   kRandom     the directory changes of each directory survive up to a point,
//               in the order they were made, by the seed (as a journal commits
//               them; a change that spans two directories survives only where
//               both are kept), and each file with unflushed data holds what
//               was last flushed, its new data, or the first bytes of its new
//               data, by the seed;
//   kRandomUnordered  as kRandom, but each directory change survives or not on
//               its own, whatever became of the ones before it (a rename whose
//               source did not survive is dropped with it).
enum class Cut : uint8_t { kLoseAll, kKeepNames, kRandom, kRandomUnordered };
// The power fails: the file system holds from now on only what survives the
// cut; every descriptor and directory stream is gone, the working directory is
// the root, and what survived counts as flushed. Conditions stay as they are.
void PowerCut(Cut model, uint64_t seed = 0);
// Directory changes not yet on stable storage, and files (reachable by a name)
// whose data is not.
size_t UnflushedChanges();
size_t UnflushedFiles();

}  // namespace memfs
