// The host system call table of the file layer (see syscalls.h).
#include "platform/syscalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// open() is variadic; the table wants a plain signature.
int RealOpen(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
int RealStat(const char* path, struct stat* st) { return stat(path, st); }
int RealLstat(const char* path, struct stat* st) { return lstat(path, st); }
int RealFstat(int fd, struct stat* st) { return fstat(fd, st); }
int RealStatvfs(const char* path, struct statvfs* st) { return statvfs(path, st); }
pid_t RealFork() { return fork(); }

constexpr sys::Table kReal = {
    RealOpen, close,  read,    write,   lseek,    ftruncate,   RealFstat, RealStat,
    RealLstat, fchmod, futimens, unlink, rename,  mkdir,       chdir,     getcwd,
    opendir,  readdir, closedir, RealStatvfs, RealFork, execv, waitpid,   pipe2,
};

}  // namespace

namespace sys {

Table table = kReal;

void ResetSyscalls() { table = kReal; }

}  // namespace sys
