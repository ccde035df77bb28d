// The host call table (see syscalls.h).
#include "platform/sys/syscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Where the kernel takes and gives what the C library's call does (the same
// structures, flags and results), the entry makes the system call itself
// through syscall(): each C library function that the program imports costs
// its image about 70 bytes of dynamic linking, one syscall() serves them all.
// That holds for x86-64 Linux; elsewhere the entries are the C library's own.
// The calls whose structures differ from the kernel's (termios, sigaction,
// statvfs, directories), fork and the time functions are always the C
// library's.
#if defined(__linux__) && defined(__x86_64__) && defined(__LP64__)
#define TV_DIRECT_SYSCALLS 1
#else
#define TV_DIRECT_SYSCALLS 0
#endif

namespace {

int RealStatvfs(const char* path, struct statvfs* st) { return statvfs(path, st); }
pid_t RealFork() { return fork(); }

#if TV_DIRECT_SYSCALLS

// The kernel's sigset_t: 64 signals.
constexpr unsigned long kKernelSigsetBytes = 8;

int Int(long r) { return static_cast<int>(r); }

int RealOpen(const char* path, int flags, mode_t mode) { return Int(syscall(SYS_open, path, flags, mode)); }
int RealClose(int fd) { return Int(syscall(SYS_close, fd)); }
ssize_t RealRead(int fd, void* buf, size_t n) { return syscall(SYS_read, fd, buf, n); }
ssize_t RealWrite(int fd, const void* buf, size_t n) { return syscall(SYS_write, fd, buf, n); }
off_t RealLseek(int fd, off_t pos, int whence) { return syscall(SYS_lseek, fd, pos, whence); }
int RealFtruncate(int fd, off_t size) { return Int(syscall(SYS_ftruncate, fd, size)); }
int RealFstat(int fd, struct stat* st) { return Int(syscall(SYS_fstat, fd, st)); }
int RealStat(const char* path, struct stat* st) { return Int(syscall(SYS_stat, path, st)); }
int RealLstat(const char* path, struct stat* st) { return Int(syscall(SYS_lstat, path, st)); }
int RealFchmod(int fd, mode_t mode) { return Int(syscall(SYS_fchmod, fd, mode)); }
int RealFutimens(int fd, const struct timespec times[2]) {
    return Int(syscall(SYS_utimensat, fd, nullptr, times, 0));
}
int RealFsync(int fd) { return Int(syscall(SYS_fsync, fd)); }
int RealSyncFileRange(int fd, off_t from, off_t n, unsigned flags) {
    return Int(syscall(SYS_sync_file_range, fd, from, n, flags));
}
int RealUnlink(const char* path) { return Int(syscall(SYS_unlink, path)); }
int RealRename(const char* from, const char* to) { return Int(syscall(SYS_rename, from, to)); }
int RealMkdir(const char* path, mode_t mode) { return Int(syscall(SYS_mkdir, path, mode)); }
int RealChdir(const char* path) { return Int(syscall(SYS_chdir, path)); }
// The kernel gives the length; a name that does not start at the root (a
// directory outside this process's root) is no name, as the C library has it.
char* RealGetcwd(char* buf, size_t n) {
    if (syscall(SYS_getcwd, buf, n) < 0) return nullptr;
    if (buf[0] != '/') {
        errno = ENOENT;
        return nullptr;
    }
    return buf;
}
uid_t RealGeteuid() { return static_cast<uid_t>(syscall(SYS_geteuid)); }
int RealExecv(const char* path, char* const argv[]) { return Int(syscall(SYS_execve, path, argv, environ)); }
pid_t RealWaitpid(pid_t pid, int* status, int options) {
    return Int(syscall(SYS_wait4, pid, status, options, nullptr));
}
int RealPipe2(int fds[2], int flags) { return Int(syscall(SYS_pipe2, fds, flags)); }
int RealSigprocmask(int how, const sigset_t* set, sigset_t* old) {
    return Int(syscall(SYS_rt_sigprocmask, how, set, old, kKernelSigsetBytes));
}
int RealSigaltstack(const stack_t* ss, stack_t* old) { return Int(syscall(SYS_sigaltstack, ss, old)); }
// One thread: the signal goes to the process, and so to this thread.
int RealRaise(int sig) { return Int(syscall(SYS_kill, syscall(SYS_getpid), sig)); }
// A terminal is what answers the terminal-attributes request.
int RealIsatty(int fd) {
    struct termios t;
    return syscall(SYS_ioctl, fd, TCGETS, &t) == 0;
}
int RealPoll(struct pollfd* fds, nfds_t n, int timeoutMs) { return Int(syscall(SYS_poll, fds, n, timeoutMs)); }
int RealTcflush(int fd, int queue) { return Int(syscall(SYS_ioctl, fd, TCFLSH, queue)); }
int RealIoctl(int fd, unsigned long request, void* arg) { return Int(syscall(SYS_ioctl, fd, request, arg)); }
// The environment that the program was started with, or as a test changed it.
char* RealGetenv(const char* name) {
    for (char** e = environ; e && *e; ++e) {
        const char* p = *e;
        const char* q = name;
        while (*q && *p == *q) {
            ++p;
            ++q;
        }
        if (!*q && *p == '=') return const_cast<char*>(p + 1);
    }
    return nullptr;
}

#else

// open() and ioctl() are variadic; the table wants plain signatures.
int RealOpen(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
int RealIoctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }
int RealStat(const char* path, struct stat* st) { return stat(path, st); }
int RealLstat(const char* path, struct stat* st) { return lstat(path, st); }
int RealFstat(int fd, struct stat* st) { return fstat(fd, st); }
constexpr auto RealClose = close;
constexpr auto RealRead = read;
constexpr auto RealWrite = write;
constexpr auto RealLseek = lseek;
constexpr auto RealFtruncate = ftruncate;
constexpr auto RealFchmod = fchmod;
constexpr auto RealFutimens = futimens;
constexpr auto RealFsync = fsync;
constexpr auto RealSyncFileRange = sync_file_range;
constexpr auto RealUnlink = unlink;
constexpr auto RealRename = rename;
constexpr auto RealMkdir = mkdir;
constexpr auto RealChdir = chdir;
constexpr auto RealGetcwd = getcwd;
constexpr auto RealGeteuid = geteuid;
constexpr auto RealExecv = execv;
constexpr auto RealWaitpid = waitpid;
constexpr auto RealPipe2 = pipe2;
constexpr auto RealSigprocmask = sigprocmask;
constexpr auto RealSigaltstack = sigaltstack;
constexpr auto RealRaise = raise;
constexpr auto RealIsatty = isatty;
constexpr auto RealPoll = poll;
constexpr auto RealTcflush = tcflush;
constexpr auto RealGetenv = getenv;

#endif

constexpr sys::Table Real() {
    sys::Table t{};
    t.osOpen = RealOpen;
    t.osClose = RealClose;
    t.osRead = RealRead;
    t.osWrite = RealWrite;
    t.osLseek = RealLseek;
    t.osFtruncate = RealFtruncate;
    t.osFstat = RealFstat;
    t.osStat = RealStat;
    t.osLstat = RealLstat;
    t.osFchmod = RealFchmod;
    t.osFutimens = RealFutimens;
    t.osFsync = RealFsync;
    t.osSyncFileRange = RealSyncFileRange;
    t.osUnlink = RealUnlink;
    t.osRename = RealRename;
    t.osMkdir = RealMkdir;
    t.osChdir = RealChdir;
    t.osGetcwd = RealGetcwd;
    t.osRealpath = realpath;
    t.osOpendir = opendir;
    t.osReaddir = readdir;
    t.osClosedir = closedir;
    t.osStatvfs = RealStatvfs;
    t.osGeteuid = RealGeteuid;
    t.osFork = RealFork;
    t.osExecv = RealExecv;
    t.osWaitpid = RealWaitpid;
    t.osPipe2 = RealPipe2;
    t.osSigaction = sigaction;
    t.osSigprocmask = RealSigprocmask;
    t.osSigaltstack = RealSigaltstack;
    t.osRaise = RealRaise;
    t.osIsatty = RealIsatty;
    t.osPoll = RealPoll;
    t.osTcgetattr = tcgetattr;
    t.osTcsetattr = tcsetattr;
    t.osTcflush = RealTcflush;
    t.osIoctl = RealIoctl;
    t.osClockGettime = clock_gettime;
    t.osMktime = mktime;
    t.osLocaltime = localtime_r;
    t.osGetenv = RealGetenv;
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
