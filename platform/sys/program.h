// Starting a host program and waiting for it: the one routine behind the DOS
// program start (dos::Exec) and the terminal backend's hand-over of the keys
// left in the keyboard buffer. Its host calls go through the table in syscalls.h.
#pragma once
#include <stdint.h>

namespace sys {

// Where a program start stopped.
enum RunStage : uint8_t {
    kRan,     // the program ran and was waited for: status holds how it ended
    kNoPipe,  // no pipe for the child's word on its start
    kNoFork,  // no child process
    kNoExec,  // the child could not start the program
    kNoWait,  // the child could not be waited for
};

struct RunResult {
    RunStage stage;
    int error;   // errno of the call that failed (kRan: 0)
    int status;  // waitpid status (kRan only)
};

// Runs the host program path with argv (argv[0] its name, NULL-terminated, at
// most 130 entries) in a child process in the current directory, and waits for
// it. In the child the signals that the terminal backend catches or keeps away
// go back to their defaults and none is blocked. With viaShell a file that the
// host cannot start as a program (a script without an interpreter line) is run
// by /bin/sh, as the command interpreter would.
RunResult RunProgram(const char* path, char* const argv[], bool viaShell);

}  // namespace sys
