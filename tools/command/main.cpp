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
// empty command.
//
// Contents: command tail, redirection, running the program, entry point.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/progfind.h"
#include "tools/common/child.h"

extern char** environ;

namespace {

// ============================================================================
// Command tail
// ============================================================================

// One redirection of the command tail.
struct Redirection {
  int fd;            // 0 or 1
  bool append;       // ">>"
  std::string name;  // as written
};

// The parsed command: words and redirections.
struct Command {
  std::vector<std::string> words;
  std::vector<Redirection> redirections;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits a command tail into words and redirections. Returns false (with a
// message) when a redirection names no file.
bool ParseTail(const std::string& tail, Command& cmd) {
  size_t i = 0, n = tail.size();
  while (i < n) {
    if (IsBlank(tail[i])) {
      ++i;
      continue;
    }
    Redirection* r = nullptr;
    if (tail[i] == '>' || tail[i] == '<') {
      cmd.redirections.push_back({tail[i] == '<' ? 0 : 1, false, ""});
      r = &cmd.redirections.back();
      ++i;
      if (r->fd == 1 && i < n && tail[i] == '>') {
        r->append = true;
        ++i;
      }
      while (i < n && IsBlank(tail[i])) ++i;
    }
    std::string word;
    while (i < n && !IsBlank(tail[i]) && tail[i] != '>' && tail[i] != '<') word += tail[i++];
    if (r == nullptr) {
      cmd.words.push_back(word);
    } else if (word.empty()) {
      fputs("Syntax error\n", stderr);
      return false;
    } else {
      r->name = word;
    }
  }
  return true;
}

// ============================================================================
// Redirection
// ============================================================================

// The null device in any spelling DOS accepts for it: NUL, NUL:, NUL.EXT.
bool IsNullDevice(const std::string& name) {
  return strncasecmp(name.c_str(), "NUL", 3) == 0 &&
         (name.size() == 3 || name[3] == ':' || name[3] == '.');
}

// Opens the file of a redirection. Returns the descriptor, or -1 after a DOS
// style message.
int OpenRedirection(const Redirection& r) {
  std::string path = IsNullDevice(r.name) ? "/dev/null" : r.name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  int flags = r.fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | (r.append ? O_APPEND : O_TRUNC);
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) fputs(r.fd == 0 ? "File not found\n" : "File creation error\n", stderr);
  return fd;
}

// ============================================================================
// Running the program
// ============================================================================

// Starts path with args (args[0] included) and the redirections in place.
// Returns 0 or an errno value from posix_spawn.
int Spawn(const char* path, std::vector<std::string>& args, const int* redirected, pid_t* pid) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 2; ++fd) {
    if (redirected[fd] >= 0) posix_spawn_file_actions_adddup2(&actions, redirected[fd], fd);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(pid, path, &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Runs the command and returns its exit status.
int Run(Command& cmd) {
  // A program named with a DOS directory (SUB\PROG) is looked for there.
  std::string name = cmd.words[0];
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  char path[4096];
  if (!progfind::FindProgram(name.c_str(), path, sizeof path)) {
    fputs("Bad command or file name\n", stderr);
    return 1;
  }
  int redirected[2] = {-1, -1};
  for (const Redirection& r : cmd.redirections) {
    int fd = OpenRedirection(r);
    if (fd < 0) return 1;
    if (redirected[r.fd] >= 0) close(redirected[r.fd]);  // the last one counts
    redirected[r.fd] = fd;
  }
  std::vector<std::string> args = cmd.words;
  args[0] = path;
  // Like system(): the interpreter itself ignores the keyboard signals while
  // its child runs; the child gets them with their default action.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  pid_t pid;
  int rc = Spawn(path, args, redirected, &pid);
  if (rc == ENOEXEC) {
    args.insert(args.begin(), "sh");
    rc = Spawn("/bin/sh", args, redirected, &pid);
  }
  if (rc != 0) {
    fputs(rc == ENOEXEC || rc == EACCES || rc == ENOENT ? "Bad command or file name\n"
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
  std::string tail = argv[1] + 2;
  for (int i = 2; i < argc; ++i) {
    if (!tail.empty()) tail += ' ';
    tail += argv[i];
  }
  Command cmd;
  if (!ParseTail(tail, cmd)) return 1;
  if (cmd.words.empty()) return 0;
  return Run(cmd);
}
