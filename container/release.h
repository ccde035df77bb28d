// The open release container and the byte counts of the install: set up by
// OpenRelease and the start of the sequence, read and counted down by the
// extraction; CloseRelease closes the container for the clean-up at the end of
// the run.
#pragma once
#include <stdint.h>

#include "container/format.h"
#include "platform/dos/dos.h"

namespace tv {

extern dos::Handle releaseHandle;      // the installer's own file, open for the run
extern uint8_t headBuffer[kHeadSize];  // first 46,298 bytes of the installer's file
extern int32_t containerSize;          // size of the installer's own file
extern int32_t remainingBytes;         // progress count of the extraction
extern int32_t reclaimableBytes;       // sizes of product files the install replaces

// Every variable above to its value before start-up (tests).
void ResetReleaseState();

}  // namespace tv
