// The host system call table of the file layer (see syscalls.h).
#include "platform/sys/syscalls.h"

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

}  // namespace

namespace sys {

// Filled in by code rather than from a constant copy: a table of addresses in
// the image would cost a relocation per entry, twice.
Table table;

void ResetSyscalls() {
    table.osOpen = RealOpen;
    table.osClose = close;
    table.osRead = read;
    table.osWrite = write;
    table.osLseek = lseek;
    table.osFtruncate = ftruncate;
    table.osFstat = RealFstat;
    table.osStat = RealStat;
    table.osLstat = RealLstat;
    table.osFchmod = fchmod;
    table.osFutimens = futimens;
    table.osUnlink = unlink;
    table.osRename = rename;
    table.osMkdir = mkdir;
    table.osChdir = chdir;
    table.osGetcwd = getcwd;
    table.osOpendir = opendir;
    table.osReaddir = readdir;
    table.osClosedir = closedir;
    table.osStatvfs = RealStatvfs;
    table.osFork = RealFork;
    table.osExecv = execv;
    table.osWaitpid = waitpid;
    table.osPipe2 = pipe2;
}

}  // namespace sys
