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
// is created); 16 for a bad command line; 1 when zip cannot be started.
//
// Contents: wildcard matching, directory scan, running zip, entry point.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/common/child.h"

extern char** environ;

namespace {

const int kNothingToDo = 12;
const int kBadCommand = 16;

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

// Splits a name at its last dot into name part and extension part.
void SplitName(const std::string& s, std::string& name, std::string& ext) {
  size_t dot = s.rfind('.');
  if (dot == std::string::npos) {
    name = s;
    ext.clear();
  } else {
    name = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

// True when file name (no directory) matches the DOS pattern (no directory).
bool Matches(const std::string& pattern, const std::string& file) {
  if (file.empty() || file[0] == '.') return false;  // hidden
  std::string pn, pe, fn, fe;
  SplitName(pattern, pn, pe);
  SplitName(file, fn, fe);
  return PartMatches(pn.data(), pn.size(), fn.data(), fn.size()) &&
         PartMatches(pe.data(), pe.size(), fe.data(), fe.size());
}

// ============================================================================
// Directory scan
// ============================================================================

// A DOS path with backslashes as a host path.
std::string HostPath(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Adds to files every regular file that pattern (a host path, its last
// component holding the wildcards) names, except the archive.
void AddMatches(const std::string& pattern, const std::string& archive,
                std::vector<std::string>& files) {
  size_t slash = pattern.rfind('/');
  std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string path = dir + e->d_name;
    if (Matches(name, e->d_name) && IsRegularFile(path) && !SameFile(path, archive))
      files.push_back(path);
  }
  closedir(d);
}

// The archive's host path: ".ZIP" added when the last component has no dot,
// and in the current directory an existing archive found in any letter case.
std::string ArchivePath(const std::string& arg) {
  std::string path = HostPath(arg);
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.find('.') == std::string::npos) path += ".ZIP";
  if (slash != std::string::npos) return path;
  if (DIR* d = opendir(".")) {
    std::string found;
    while (dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, path.c_str()) == 0 && IsRegularFile(e->d_name)) {
        if (strcmp(e->d_name, path.c_str()) == 0) {
          found = path;
          break;
        }
        if (found.empty() || found > e->d_name) found = e->d_name;
      }
    }
    closedir(d);
    if (!found.empty()) path = found;
  }
  return path;
}

// ============================================================================
// Running zip
// ============================================================================

// A name that zip will not take for an option.
std::string NotAnOption(const std::string& s) { return s[0] == '-' ? "./" + s : s; }

// Runs "zip -q -X ARCHIVE FILE..." without a shell and returns its exit status,
// or 1 when zip cannot be started.
int RunZip(const std::string& archive, const std::vector<std::string>& files) {
  std::vector<std::string> args = {"zip", "-q", "-X", NotAnOption(archive)};
  for (const std::string& f : files) args.push_back(NotAnOption(f));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, "zip", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    if (rc == ENOENT)
      fputs("PKZIP: zip is not installed (Info-ZIP's zip must be on the search path)\n", stderr);
    else
      fprintf(stderr, "PKZIP: cannot run zip: %s\n", strerror(rc));
    return 1;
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
  std::string archive = ArchivePath(argv[i++]);
  std::vector<std::string> files;
  for (; i < argc; ++i) AddMatches(HostPath(argv[i]), archive, files);
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  if (files.empty()) {
    puts("PKZIP: nothing to do (no file matches)");
    return kNothingToDo;
  }
  return RunZip(archive, files);
}
