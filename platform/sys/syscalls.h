// The host system calls of the file layer, through one table of function
// pointers, so that a test can replace one entry (make the Nth write fail with
// a full disk, the Nth read come back short) and check what the layer makes of
// it. The program calls the host only through this table; dos::ResetFiles puts
// every entry back to the real call.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

namespace sys {

struct Table {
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
    int (*osUnlink)(const char* path);
    int (*osRename)(const char* from, const char* to);
    int (*osMkdir)(const char* path, mode_t mode);
    int (*osChdir)(const char* path);
    char* (*osGetcwd)(char* buf, size_t n);
    DIR* (*osOpendir)(const char* path);
    struct dirent* (*osReaddir)(DIR* d);
    int (*osClosedir)(DIR* d);
    int (*osStatvfs)(const char* path, struct statvfs* st);
    pid_t (*osFork)();
    int (*osExecv)(const char* path, char* const argv[]);
    pid_t (*osWaitpid)(pid_t pid, int* status, int options);
    int (*osPipe2)(int fds[2], int flags);
};

// The table in use; tests may overwrite entries. Empty until the first
// ResetSyscalls, which dos::Startup makes when it finds the table empty.
extern Table table;
// Puts back the real calls.
void ResetSyscalls();

}  // namespace sys
