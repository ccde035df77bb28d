// The host call table (see syscalls.h).
#include "platform/sys/syscalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// open() and ioctl() are variadic; the table wants plain signatures.
int RealOpen(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
int RealIoctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }
int RealStat(const char* path, struct stat* st) { return stat(path, st); }
int RealLstat(const char* path, struct stat* st) { return lstat(path, st); }
int RealFstat(int fd, struct stat* st) { return fstat(fd, st); }
int RealStatvfs(const char* path, struct statvfs* st) { return statvfs(path, st); }
pid_t RealFork() { return fork(); }

constexpr sys::Table Real() {
    sys::Table t{};
    t.osOpen = RealOpen;
    t.osClose = close;
    t.osRead = read;
    t.osWrite = write;
    t.osLseek = lseek;
    t.osFtruncate = ftruncate;
    t.osFstat = RealFstat;
    t.osStat = RealStat;
    t.osLstat = RealLstat;
    t.osFchmod = fchmod;
    t.osFutimens = futimens;
    t.osFsync = fsync;
    t.osSyncFileRange = sync_file_range;
    t.osUnlink = unlink;
    t.osRename = rename;
    t.osMkdir = mkdir;
    t.osChdir = chdir;
    t.osGetcwd = getcwd;
    t.osRealpath = realpath;
    t.osOpendir = opendir;
    t.osReaddir = readdir;
    t.osClosedir = closedir;
    t.osStatvfs = RealStatvfs;
    t.osGeteuid = geteuid;
    t.osFork = RealFork;
    t.osExecv = execv;
    t.osWaitpid = waitpid;
    t.osPipe2 = pipe2;
    t.osSigaction = sigaction;
    t.osSigprocmask = sigprocmask;
    t.osSigaltstack = sigaltstack;
    t.osRaise = raise;
    t.osIsatty = isatty;
    t.osPoll = poll;
    t.osTcgetattr = tcgetattr;
    t.osTcsetattr = tcsetattr;
    t.osTcflush = tcflush;
    t.osIoctl = RealIoctl;
    t.osClockGettime = clock_gettime;
    t.osMktime = mktime;
    t.osLocaltime = localtime_r;
    t.osGetenv = getenv;
    return t;
}

// Built at compile time, so the table holds the real calls from the first
// instruction on and no code fills it in. The constant copy is only linked
// where ResetSyscalls is, which the program itself never calls.
constexpr sys::Table kReal = Real();

}  // namespace

namespace sys {

Table table = kReal;

void ResetSyscalls() { table = kReal; }

}  // namespace sys
