// PKZIP stand-in: stores the files of a directory that match DOS wildcard
// patterns in a ZIP archive, using Info-ZIP's zip to do the storing.
//
//   PKZIP [-a] ARCHIVE PATTERN...
//
// ARCHIVE gets ".ZIP" when its name has no extension; it is created when
// missing and added to otherwise. Each PATTERN is a DOS wildcard name (* and ?),
// optionally behind a directory ("SUB\*.AUT"), matched without regard to case
// against the regular files of that directory (the current one by default).
// Names are matched in 8.3 fashion, name part and extension part apart: "*"
// ends its part, "?" is any one character or nothing at the end of a part, and
// "*.AUT" matches "tollvan.aut" and "TOLLVAN.AUT" but not "TOLLVAN.AUTO"; a
// pattern without a dot matches names without an extension only ("*.*" takes
// all). Hidden files (names starting with a dot) and the archive itself are never
// matched.
//
// Exit codes: zip's own status once zip ran; 12 when no file matched (nothing
// is created); 16 for a bad command line (an archive name of 4,096 bytes or
// more among them); 1 when zip cannot be started, or
// when more than 1,024 files match or their names take more than 256 KB
// (nothing is created).
//
// An upgrade starts it once, so it is made to start fast: the C library only
// (no C++ runtime to load), fixed buffers, and zip started with vfork and
// execvp (posix_spawn would look at every signal there is).
//
// Contents: wildcard matching, directory scan, running zip, entry point.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/common/child.h"

namespace {

const int kNothingToDo = 12;
const int kBadCommand = 16;
const int kCannotRun = 1;

const size_t kPathMax = 4096;
const int kFileMax = 1024;                 // files stored in one run
const size_t kNameStore = 256 * 1024;      // their names, NUL-terminated

// ============================================================================
// Wildcard matching
// ============================================================================

// Matches one part (name or extension) of a file name against the same part of
// a pattern, as DOS does with blank-padded 8.3 fields: '*' matches the rest of
// the part, '?' any one character or the padding, others equal ignoring case.
bool PartMatches(const char* p, size_t pn, const char* s, size_t sn) {
  for (size_t i = 0;; ++i) {
    if (i < pn && p[i] == '*') return true;
    if (i >= pn && i >= sn) return true;
    char pc = i < pn ? p[i] : ' ';
    char sc = i < sn ? s[i] : ' ';
    if (pc == '?') continue;
    if (toupper(static_cast<unsigned char>(pc)) != toupper(static_cast<unsigned char>(sc)))
      return false;
  }
}

// The length of the name part of s (before its last dot) and where its
// extension starts (after that dot; the end when there is none).
size_t NamePart(const char* s, const char** ext) {
  const char* dot = strrchr(s, '.');
  size_t n = strlen(s);
  if (dot == nullptr) {
    *ext = s + n;
    return n;
  }
  *ext = dot + 1;
  return static_cast<size_t>(dot - s);
}

// True when file name (no directory) matches the DOS pattern (no directory).
bool Matches(const char* pattern, const char* file) {
  if (file[0] == 0 || file[0] == '.') return false;  // hidden
  const char* pe;
  const char* fe;
  size_t pn = NamePart(pattern, &pe);
  size_t fn = NamePart(file, &fe);
  return PartMatches(pattern, pn, file, fn) && PartMatches(pe, strlen(pe), fe, strlen(fe));
}

// ============================================================================
// Directory scan
// ============================================================================

// The files to store: names in one store, in the order found.
char nameStore[kNameStore];
size_t storeUsed = 0;
char* files[kFileMax + 1];
int fileCount = 0;
bool tooMany = false;

// A DOS path with backslashes as a host path, into out[kPathMax]; false when
// it does not fit.
bool HostPath(const char* s, char* out) {
  size_t n = strlen(s);
  if (n >= kPathMax) return false;
  for (size_t i = 0; i < n; ++i) out[i] = s[i] == '\\' ? '/' : s[i];
  out[n] = 0;
  return true;
}

bool IsRegularFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Takes dir + name into the list of files; false when the list is full.
bool AddFile(const char* dir, size_t dirLen, const char* name) {
  size_t n = strlen(name);
  if (fileCount == kFileMax || storeUsed + dirLen + n + 1 > kNameStore) return false;
  char* at = nameStore + storeUsed;
  memcpy(at, dir, dirLen);
  memcpy(at + dirLen, name, n + 1);
  storeUsed += dirLen + n + 1;
  files[fileCount++] = at;
  return true;
}

// Adds to the files every regular file that pattern (a host path, its last
// component holding the wildcards) names, except the archive.
void AddMatches(const char* pattern, const char* archive) {
  const char* slash = strrchr(pattern, '/');
  size_t dirLen = slash == nullptr ? 0 : static_cast<size_t>(slash - pattern + 1);
  const char* name = pattern + dirLen;
  char dir[kPathMax];
  memcpy(dir, pattern, dirLen);
  dir[dirLen] = 0;
  DIR* d = opendir(dirLen == 0 ? "." : dir);
  if (d == nullptr) return;
  char path[kPathMax];
  while (dirent* e = readdir(d)) {
    if (!Matches(name, e->d_name)) continue;
    size_t n = strlen(e->d_name);
    if (dirLen + n >= sizeof path) continue;
    memcpy(path, dir, dirLen);
    memcpy(path + dirLen, e->d_name, n + 1);
    if (IsRegularFile(path) && !SameFile(path, archive) && !AddFile(dir, dirLen, e->d_name)) {
      tooMany = true;
      break;
    }
  }
  closedir(d);
}

// The archive's host path into out: ".ZIP" added when the last component has
// no dot, and in the current directory an existing archive found in any letter
// case. False when the name is too long.
bool ArchivePath(const char* arg, char* out) {
  if (!HostPath(arg, out)) return false;
  const char* slash = strrchr(out, '/');
  const char* last = slash == nullptr ? out : slash + 1;
  if (strchr(last, '.') == nullptr) {
    size_t n = strlen(out);
    if (n + 4 >= kPathMax) return false;
    memcpy(out + n, ".ZIP", 5);
  }
  if (slash != nullptr) return true;
  if (DIR* d = opendir(".")) {
    char found[kPathMax];
    found[0] = 0;
    while (dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, out) == 0 && IsRegularFile(e->d_name)) {
        if (strcmp(e->d_name, out) == 0) {
          strcpy(found, out);
          break;
        }
        if (found[0] == 0 || strcmp(found, e->d_name) > 0) strcpy(found, e->d_name);
      }
    }
    closedir(d);
    if (found[0] != 0) strcpy(out, found);
  }
  return true;
}

int CompareNames(const void* a, const void* b) {
  return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// ============================================================================
// Running zip
// ============================================================================

// A name that zip will not take for an option: "./" in front of a leading '-'.
// Into the name store; nullptr when it is full.
char* NotAnOption(char* s) {
  if (s[0] != '-') return s;
  size_t n = strlen(s);
  if (storeUsed + n + 3 > kNameStore) return nullptr;
  char* at = nameStore + storeUsed;
  memcpy(at, "./", 2);
  memcpy(at + 2, s, n + 1);
  storeUsed += n + 3;
  return at;
}

// Runs "zip -q -X ARCHIVE FILE..." without a shell and returns its exit status,
// or 1 when zip cannot be started.
int RunZip(char* archive) {
  static char* argv[kFileMax + 6];
  int argc = 0;
  argv[argc++] = const_cast<char*>("zip");
  argv[argc++] = const_cast<char*>("-q");
  argv[argc++] = const_cast<char*>("-X");
  argv[argc++] = NotAnOption(archive);
  for (int i = 0; i < fileCount; ++i) argv[argc++] = NotAnOption(files[i]);
  argv[argc] = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) {
      fputs("PKZIP: too many files to store\n", stderr);
      return kCannotRun;
    }
  }
  // The child shares this memory until its exec: it only calls execvp and
  // notes its errno.
  volatile int startError = 0;
  pid_t pid = vfork();
  if (pid == 0) {
    execvp("zip", argv);
    startError = errno;
    _exit(127);
  }
  int e = pid < 0 ? errno : startError;
  if (pid > 0 && e != 0) WaitForChild(pid);  // the child that could not start
  if (e != 0) {
    if (e == ENOENT)
      fputs("PKZIP: zip is not installed (Info-ZIP's zip must be on the search path)\n", stderr);
    else
      fprintf(stderr, "PKZIP: cannot run zip: %s\n", strerror(e));
    return kCannotRun;
  }
  return WaitForChild(pid);
}

}  // namespace

// ============================================================================
// Entry point
// ============================================================================

int main(int argc, char** argv) {
  int i = 1;
  while (i < argc && argv[i][0] == '-' && strcasecmp(argv[i], "-a") == 0) ++i;  // add: the default
  if (argc - i < 2 || argv[i][0] == '-') {
    fputs("Usage: PKZIP [-a] ARCHIVE PATTERN...\n", stderr);
    return kBadCommand;
  }
  static char archive[kPathMax];
  if (!ArchivePath(argv[i++], archive)) {
    fputs("PKZIP: the archive's name is too long\n", stderr);
    return kBadCommand;
  }
  static char pattern[kPathMax];
  for (; i < argc && !tooMany; ++i) {
    if (HostPath(argv[i], pattern)) AddMatches(pattern, archive);  // too long: names no file
  }
  if (tooMany) {
    fprintf(stderr, "PKZIP: too many files to store (at most %d)\n", kFileMax);
    return kCannotRun;
  }
  qsort(files, static_cast<size_t>(fileCount), sizeof files[0], CompareNames);
  int kept = 0;
  for (int k = 0; k < fileCount; ++k) {
    if (kept == 0 || strcmp(files[kept - 1], files[k]) != 0) files[kept++] = files[k];
  }
  fileCount = kept;
  if (fileCount == 0) {
    puts("PKZIP: nothing to do (no file matches)");
    return kNothingToDo;
  }
  return RunZip(archive);
}
