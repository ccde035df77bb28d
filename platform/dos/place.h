// Putting new files in place (place.cpp), for the handles of files.cpp: a new
// file is written under a temporary name of the layer's own in its directory
// and takes its name when its handle is closed, or, while new files are
// batched, later together with the others that wait. Nothing outside
// platform/dos includes this header.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "platform/dos/layer.h"

namespace dos::place {

constexpr size_t kTempLen = 10;  // ".tv-" and six letters or digits

// A new file while its handle is open.
struct NewFile {
    char target[layer::kHostMax];  // the host path it takes at close; "" for none
    size_t dirLen;                 // length of its directory in target
    char temp[kTempLen + 1];       // its temporary name in that directory
    uint32_t unsent;               // bytes written since its writeback was last started
    off_t replaces;                // the size of the file its name held when it was
                                   // made, -1 for none
};

// Makes the temporary file of a new file for the name at p (a program when
// program: executable) and fills f. The first new file in a directory first
// sweeps it of what an interrupted run left. The host descriptor, or minus the
// DOS error code.
int Make(const layer::Place& p, bool program, NewFile& f);
// Counts n bytes written to the new file f on fd, and starts their writeback
// every so often.
void Wrote(NewFile& f, int fd, size_t n);
// Closes fd, the new file f. When keep, the file takes its name (flushed and
// renamed now, or waiting when batched); otherwise, or when that fails, its
// temporary file is removed and the name keeps what it held. False when the
// file did not take its name (or will not).
bool Finish(NewFile& f, int fd, bool keep);
// No directory written to, nothing batched or waiting, as at start-up.
void Start();

// files.cpp: whether an open handle writes a new file under this temporary name.
bool Writing(const char* temp);

}  // namespace dos::place
