// The host calls of the installer, through one table of function pointers, so
// that a test can replace one entry (make the Nth write fail with a full disk,
// the Nth read come back short, the terminal refuse its modes) and check what
// the program makes of it. Every call that reaches the host from the file
// layer, the program start and the terminal backend goes through this table;
// only the calls that end the process (exit, _exit) and those that merely work
// on memory (memcpy, strlen) are made directly.
//
// The table starts out holding the real calls; ResetSyscalls puts them back
// after a test has replaced entries.
#pragma once
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

namespace sys {

struct Table {
    // ---- Files and directories ----
    int (*osOpen)(const char* path, int flags, mode_t mode);
    int (*osClose)(int fd);
    ssize_t (*osRead)(int fd, void* buf, size_t n);
    ssize_t (*osWrite)(int fd, const void* buf, size_t n);
    off_t (*osLseek)(int fd, off_t pos, int whence);
    int (*osFtruncate)(int fd, off_t size);
    int (*osFstat)(int fd, struct stat* st);
    int (*osStat)(const char* path, struct stat* st);   // follows links
    int (*osLstat)(const char* path, struct stat* st);  // the link itself
    int (*osFchmod)(int fd, mode_t mode);
    int (*osFutimens)(int fd, const struct timespec times[2]);
    int (*osFsync)(int fd);
    int (*osSyncFileRange)(int fd, off_t from, off_t n, unsigned flags);  // writeback started early
    int (*osUnlink)(const char* path);
    int (*osRename)(const char* from, const char* to);
    int (*osMkdir)(const char* path, mode_t mode);
    int (*osChdir)(const char* path);
    char* (*osGetcwd)(char* buf, size_t n);
    char* (*osRealpath)(const char* path, char* resolved);  // resolved holds PATH_MAX
    DIR* (*osOpendir)(const char* path);
    struct dirent* (*osReaddir)(DIR* d);
    int (*osClosedir)(DIR* d);
    int (*osStatvfs)(const char* path, struct statvfs* st);
    uid_t (*osGeteuid)();
    // ---- Processes and signals ----
    pid_t (*osFork)();
    int (*osExecv)(const char* path, char* const argv[]);
    pid_t (*osWaitpid)(pid_t pid, int* status, int options);
    int (*osPipe2)(int fds[2], int flags);
    int (*osSigaction)(int sig, const struct sigaction* act, struct sigaction* old);
    int (*osSigprocmask)(int how, const sigset_t* set, sigset_t* old);
    int (*osSigaltstack)(const stack_t* ss, stack_t* old);
    int (*osRaise)(int sig);
    // ---- The terminal ----
    int (*osIsatty)(int fd);
    int (*osPoll)(struct pollfd* fds, nfds_t n, int timeoutMs);
    int (*osTcgetattr)(int fd, struct termios* t);
    int (*osTcsetattr)(int fd, int when, const struct termios* t);
    int (*osTcflush)(int fd, int queue);
    int (*osIoctl)(int fd, unsigned long request, void* arg);
    // ---- Time and the environment ----
    int (*osClockGettime)(clockid_t clock, struct timespec* ts);
    time_t (*osMktime)(struct tm* tm);                             // local time
    struct tm* (*osLocaltime)(const time_t* t, struct tm* tm);     // localtime_r
    char* (*osGetenv)(const char* name);
};

// The table in use; tests may overwrite entries.
extern Table table;
// Puts back the real calls.
void ResetSyscalls();

}  // namespace sys
