// Starting a host program and waiting for it (see program.h).
#include "platform/sys/program.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "platform/sys/syscalls.h"

namespace sys {

namespace {

constexpr int kMaxArgs = 130;  // argv entries, the closing NULL included
constexpr int kWaitTries = 3;  // waits that fail for another reason than EINTR or ECHILD

// The child, between fork and exec: signals as a fresh program expects them,
// then the program; on failure errno goes up the pipe and the child ends.
[[noreturn]] __attribute__((always_inline)) inline void StartInChild(const char* path, char* const argv[],
                                                                     bool viaShell, int reportFd) {
    static constexpr uint8_t kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD};
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (uint8_t sig : kSignals) table.osSigaction(sig, &dfl, nullptr);
    sigset_t none = {};  // the empty set: all bits clear, as sigemptyset makes it
    table.osSigprocmask(SIG_SETMASK, &none, nullptr);
    table.osExecv(path, argv);
    if (viaShell && errno == ENOEXEC) {
        char* shArgv[kMaxArgs + 1];
        shArgv[0] = const_cast<char*>("sh");
        shArgv[1] = const_cast<char*>(path);
        int n = 1;
        while (n < kMaxArgs - 1 && argv[n]) {
            shArgv[n + 1] = argv[n];
            ++n;
        }
        shArgv[n + 1] = nullptr;
        table.osExecv("/bin/sh", shArgv);
    }
    int e = errno;
    if (table.osWrite(reportFd, &e, sizeof e) < 0) {}
    _exit(127);
}

}  // namespace

RunResult RunProgram(const char* path, char* const argv[], bool viaShell) {
    RunResult r = {kRan, 0, 0};
    int fds[2];
    if (table.osPipe2(fds, O_CLOEXEC) != 0) {
        r.stage = kNoPipe;
        r.error = errno;
        return r;
    }
    pid_t pid = table.osFork();
    if (pid < 0) {
        r.stage = kNoFork;
        r.error = errno;
        table.osClose(fds[0]);
        table.osClose(fds[1]);
        return r;
    }
    if (pid == 0) StartInChild(path, argv, viaShell, fds[1]);
    // The pipe closes unread when the program starts; otherwise it brings errno.
    table.osClose(fds[1]);
    int e = 0;
    ssize_t got;
    do got = table.osRead(fds[0], &e, sizeof e);
    while (got < 0 && errno == EINTR);
    table.osClose(fds[0]);
    // A wait that fails for another reason than "no such child" is tried again
    // a few times: a child that is not waited for runs on beside the caller.
    pid_t w;
    int tries = 0;
    do w = table.osWaitpid(pid, &r.status, 0);
    while (w < 0 && (errno == EINTR || (errno != ECHILD && ++tries < kWaitTries)));
    if (got == static_cast<ssize_t>(sizeof e)) {
        r.stage = kNoExec;
        r.error = e;
    } else if (w < 0) {
        r.stage = kNoWait;
        r.error = errno;
    }
    return r;
}

}  // namespace sys
