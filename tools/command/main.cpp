// COMMAND.COM stand-in: the command interpreter that COMSPEC names on Linux.
//
//   COMMAND.COM /c PROGRAM [ARGUMENTS]
//
// Runs one command the way the DOS interpreter runs "/c": the words after "/c"
// are taken as one command tail, split at blanks and tabs. PROGRAM is found in
// the current directory as PROGRAM, PROGRAM.COM, PROGRAM.EXE or PROGRAM.BAT in
// any letter case, then in each directory of PATH (the same lookup as the
// installer's hand-over uses). Redirections may stand anywhere in the tail,
// glued to a word or not: ">FILE" and ">>FILE" for standard output, "<FILE" for
// standard input; the name NUL in any case is the null device. A program file
// that the host cannot execute directly (a .BAT file, for one) is run by
// /bin/sh. It is not an interactive shell: without "/c" it prints its usage.
//
// Exit status: the program's own (128 + signal number when a signal ended it);
// 1 with "Bad command or file name" when the program is not found, 1 when a
// redirection cannot be set up, 1 with a usage line without "/c", 0 for an
// empty command, 1 with "Command line too long" for a tail of more than 8,191
// bytes, more than 255 words or more than 32 redirections.
//
// It starts on every upgrade, twice, so it is made to start fast: the C library
// only (no C++ runtime to load), fixed buffers, and the program started with
// vfork and execve, resetting in the child only the two signals it ignores
// itself (posix_spawn would look at every signal there is).
//
// Contents: command tail, redirection, running the program, entry point.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/progfind.h"
#include "tools/common/child.h"

extern char** environ;

namespace {

constexpr size_t kTailMax = 8192;        // the command tail, its closing NUL included
constexpr int kWordMax = 255;            // words of the command
constexpr int kRedirectionMax = 32;      // redirections of the command

// ============================================================================
// Command tail
// ============================================================================

// One redirection of the command tail.
struct Redirection {
  int fd;            // 0 or 1
  bool append;       // ">>"
  const char* name;  // as written, in Command::store
};

// The parsed command: the tail as given, and its words and redirections, each
// NUL-terminated in store (at most one NUL per byte of the tail).
struct Command {
  char text[kTailMax];
  char store[2 * kTailMax];
  char* words[kWordMax + 1];
  int wordCount;
  Redirection redirections[kRedirectionMax];
  int redirectionCount;
};

Command cmd;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the tail in cmd.text into words and redirections. Returns false (with
// a message) when a redirection names no file, or when there are too many
// words or redirections.
bool ParseTail() {
  const char* src = cmd.text;
  char* dst = cmd.store;
  cmd.wordCount = 0;
  cmd.redirectionCount = 0;
  while (*src) {
    if (IsBlank(*src)) {
      ++src;
      continue;
    }
    Redirection* r = nullptr;
    if (*src == '>' || *src == '<') {
      if (cmd.redirectionCount == kRedirectionMax) {
        fputs("Command line too long\n", stderr);
        return false;
      }
      r = &cmd.redirections[cmd.redirectionCount++];
      r->fd = *src == '<' ? 0 : 1;
      r->append = false;
      ++src;
      if (r->fd == 1 && *src == '>') {
        r->append = true;
        ++src;
      }
      while (IsBlank(*src)) ++src;
    }
    char* word = dst;
    while (*src && !IsBlank(*src) && *src != '>' && *src != '<') *dst++ = *src++;
    *dst++ = 0;
    if (r == nullptr) {
      if (cmd.wordCount == kWordMax) {
        fputs("Command line too long\n", stderr);
        return false;
      }
      cmd.words[cmd.wordCount++] = word;
    } else if (*word == 0) {
      fputs("Syntax error\n", stderr);
      return false;
    } else {
      r->name = word;
    }
  }
  cmd.words[cmd.wordCount] = nullptr;
  return true;
}

// ============================================================================
// Redirection
// ============================================================================

// The null device in any spelling DOS accepts for it: NUL, NUL:, NUL.EXT.
bool IsNullDevice(const char* name) {
  return strncasecmp(name, "NUL", 3) == 0 && (name[3] == 0 || name[3] == ':' || name[3] == '.');
}

// Opens the file of a redirection. Returns the descriptor, or -1 after a DOS
// style message.
int OpenRedirection(const Redirection& r) {
  char path[4096];
  const char* name = IsNullDevice(r.name) ? "/dev/null" : r.name;
  size_t n = strlen(name);
  int fd = -1;
  if (n < sizeof path) {  // a longer name is no host path: it fails as a bad name does
    for (size_t i = 0; i < n; ++i) path[i] = name[i] == '\\' ? '/' : name[i];
    path[n] = 0;
    int flags = r.fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | (r.append ? O_APPEND : O_TRUNC);
    fd = open(path, flags | O_CLOEXEC, 0666);
  }
  if (fd < 0) fputs(r.fd == 0 ? "File not found\n" : "File creation error\n", stderr);
  return fd;
}

// ============================================================================
// Running the program
// ============================================================================

// The child, between vfork and execve: it shares the interpreter's memory until
// the exec, so it only makes calls and writes its errno into *startError.
[[noreturn]] void StartInChild(const char* path, char** argv, const int* redirected,
                               volatile int* startError) {
  for (int fd = 0; fd < 2; ++fd) {
    if (redirected[fd] >= 0 && dup2(redirected[fd], fd) < 0) {
      *startError = errno;
      _exit(127);
    }
  }
  // The interpreter ignores the keyboard signals; the program gets them with
  // their default action. Every other disposition is inherited as it stands.
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGINT, &dfl, nullptr);
  sigaction(SIGQUIT, &dfl, nullptr);
  execve(path, argv, environ);
  if (errno == ENOEXEC) {
    // A file the host cannot start as it stands: /bin/sh runs it. argv has
    // room for one more word in front (see Run).
    argv[-1] = const_cast<char*>("sh");
    argv[0] = const_cast<char*>(path);
    execve("/bin/sh", argv - 1, environ);
  }
  *startError = errno;
  _exit(127);
}

// Runs the command and returns its exit status.
int Run() {
  // A program named with a DOS directory (SUB\PROG) is looked for there.
  for (char* c = cmd.words[0]; *c; ++c) {
    if (*c == '\\') *c = '/';
  }
  char path[4096];
  if (!progfind::FindProgram(cmd.words[0], path, sizeof path)) {
    fputs("Bad command or file name\n", stderr);
    return 1;
  }
  int redirected[2] = {-1, -1};
  for (int i = 0; i < cmd.redirectionCount; ++i) {
    const Redirection& r = cmd.redirections[i];
    int fd = OpenRedirection(r);
    if (fd < 0) return 1;
    if (redirected[r.fd] >= 0) close(redirected[r.fd]);  // the last one counts
    redirected[r.fd] = fd;
  }
  // The program's argv: its path, then the other words; one slot before it for
  // "sh" when /bin/sh must run the file.
  static char* argvSlots[kWordMax + 2];
  char** argv = argvSlots + 1;
  argv[0] = path;
  for (int i = 1; i <= cmd.wordCount; ++i) argv[i] = cmd.words[i];
  // Like system(): the interpreter itself ignores the keyboard signals while
  // its child runs; the child gets them with their default action.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  volatile int startError = 0;
  pid_t pid = vfork();
  if (pid == 0) StartInChild(path, argv, redirected, &startError);
  int e = pid < 0 ? errno : startError;
  if (pid > 0 && e != 0) WaitForChild(pid);  // the child that could not start
  if (e != 0) {
    fputs(e == ENOEXEC || e == EACCES || e == ENOENT ? "Bad command or file name\n"
                                                     : "Cannot run the program\n",
          stderr);
    return 1;
  }
  return WaitForChild(pid);
}

}  // namespace

// ============================================================================
// Entry point
// ============================================================================

int main(int argc, char** argv) {
  if (argc < 2 || strncasecmp(argv[1], "/c", 2) != 0) {
    fputs("Usage: COMMAND /c PROGRAM [ARGUMENTS]  (runs one command; not an interactive shell)\n",
          stderr);
    return 1;
  }
  // The words after "/c" are one command tail, as DOS passes it ("/cTL" too).
  size_t used = 0;
  for (int i = 1; i < argc; ++i) {
    const char* part = i == 1 ? argv[1] + 2 : argv[i];
    size_t n = strlen(part);
    bool blank = i > 1 && used > 0;
    if (used + blank + n >= kTailMax) {
      fputs("Command line too long\n", stderr);
      return 1;
    }
    if (blank) cmd.text[used++] = ' ';
    memcpy(cmd.text + used, part, n);
    used += n;
  }
  cmd.text[used] = 0;
  if (!ParseTail()) return 1;
  if (cmd.wordCount == 0) return 0;
  return Run();
}
