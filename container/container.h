// The release container: the installer's own file, read as a program image, a
// release directory and the members. The layout is in container/format.h.
#pragma once
#include <stdint.h>

#include "platform/text/text.h"

namespace tv {

// Opens and validates the installer's own file as releaseHandle and sets
// containerSize to the size that its search reported; ends through FatalExit on
// failure.
void OpenRelease();
// Closes releaseHandle, which OpenRelease opened; the clean-up calls it before
// it removes a copy of the installer from the install directory.
void CloseRelease();
// Adds the size of the named file in the current directory to reclaimableBytes,
// when a directory search (attribute 20h) finds it.
void AddReclaimable(const Text& name);
// Sums reclaimableBytes afresh over the thirteen product names.
void SumReclaimable();
// Calls each for every name of a list: each name ended by NUL, the list by an
// empty name.
void ForEachName(const char* names, void (*each)(const Text& name));
// Ends the program with the disk-space message when size + 65,536 exceeds the
// free space of the current drive plus reclaimableBytes.
void CheckDiskSpace(int32_t size, bool clearFirst);
// head, then mid, then tail, as one text: the messages that name something.
Text JoinText(const char* head, const Text& mid, const char* tail);
// The pure test behind CheckDiskSpace, in 64 bits so that no sum overflows:
// true when size + 65,536 exceeds freeBytes + reclaimable (equality passes);
// then *kilobytes is (size + 65,536) div 1,024 - (freeBytes + reclaimable) div
// 1,024, each division truncating.
bool SpaceShortfall(int32_t size, int32_t freeBytes, int32_t reclaimable, int64_t* kilobytes);
// Size of the installer's own file by a directory search of its path; -1 when
// the search finds nothing.
int32_t ProgramFileSize();
// Copies member k (1-14) into the current directory under its built-in name.
void ExtractMember(int k);
// True when every member so far was created and written in full.
bool ExtractionSucceeded();
// The built-in name of the first member that could not be written in full.
Text FailedMemberName();
// True when some member could not be read in full from the release file: it is
// shorter than its directory says, or a read of it failed.
bool ReleaseFileDamaged();
// Forgets every failure recorded so far (tests, and a run's start).
void ResetExtraction();

}  // namespace tv
