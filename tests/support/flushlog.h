// The flushes and renames of the file layer, in the order they were made, for
// tests of what reaches stable storage before a name does. RecordFlushes puts
// recorders in sys::table (before faults::Install, which wraps them); each
// calls the real host call.
#pragma once
#include <string>
#include <vector>

namespace tvtest {

// Records from now on (the log emptied): fsync, sync_file_range and rename.
void RecordFlushes();
// The log, one entry per call: "start NAME" (writeback started), "wait NAME"
// (writeback waited for), "fsync NAME", "rename NAME" (a new file took its
// name), where NAME is the last component of the name that file took (or "?"
// when it took none); "move NAME" for a rename of a file that was in place
// already, and "dir PATH" for a flush of a directory.
std::vector<std::string> FlushLog();
// What is wrong with the order of the log ("" when nothing): a new file renamed
// from its temporary name without a flush of its own before it, a flush before
// its writeback was waited for, a wait without a start, a directory a new file
// was renamed into that was not flushed after its last such rename.
std::string FlushOrderFault();

}  // namespace tvtest
