// Program lookup as the DOS command interpreter does it: NAME, NAME.COM,
// NAME.EXE, NAME.BAT, each first as typed and then in any ASCII letter case, in
// one directory and then in each directory of PATH. Used by the hand-over of
// stuffed keys and by the command interpreter stand-in; its host calls go
// through the table in platform/sys/syscalls.h.
#pragma once
#include <stddef.h>

namespace progfind {

// Looks for the program name in the host directory dir, then in each directory
// of PATH (an empty entry is the current directory). Only regular files with an
// execute bit count; among names that differ only in case the first in byte
// order wins. A name holding "/" is looked for only in its own directory.
// Writes the host path into out[cap] and returns true when found.
bool FindProgramIn(const char* dir, const char* name, char* out, size_t cap);

// The same with the current directory as dir.
bool FindProgram(const char* name, char* out, size_t cap);

}  // namespace progfind
