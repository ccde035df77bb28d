// Waiting for a child program, shared by the host stand-ins.
#pragma once
#include <errno.h>
#include <sys/types.h>
#include <sys/wait.h>

// Waits for pid and returns its exit status as a shell reports it: the exit
// code, or 128 + the signal number when a signal ended it; 1 when waiting fails.
inline int WaitForChild(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
