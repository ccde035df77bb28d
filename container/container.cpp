// Opening, validating and closing the release container, the sum of the files
// that an install replaces, and the disk-space test.
//
// Contents: reclaimable files, the disk-space test, OpenRelease and CloseRelease.
#include "container/container.h"

#include "container/format.h"
#include "container/release.h"
#include "platform/dos/dos.h"
#include "platform/bios/kit.h"
#include "screen/exits.h"
#include "screen/screen.h"

namespace tv {

namespace {

// The product files whose space an install gets back, in the order they are summed.
// Four carry the byte FFh of earlier releases between stem and dot.
// Each name is ended by NUL, the list by an empty name.
const char kReclaimableNames[] =
    "TL.EXE\0" "TLMAILER.EXE\0" "TLMAILER.OVR\0" "TLEDIT.EXE\0" "TLEDIT.OVR\0"
    "TL01\xff.131\0" "TL03\xff.131\0" "TL04\xff.131\0" "TL05\xff.131\0"
    "TL01.131\0" "TL03.131\0" "TL04.131\0" "TL05.131\0";

// The fixed margin on top of the container size.
constexpr int64_t kSpaceMargin = 65536;

}  // namespace

// ============================================================================
// Reclaimable files
// ============================================================================

void AddReclaimable(const Text& name) {
    dos::FindData found;
    if (dos::FindFirst(name, dos::kArchive, found) != 0) return;
    // Signed 32-bit sum; wraps rather than overflowing.
    reclaimableBytes = static_cast<int32_t>(static_cast<uint32_t>(reclaimableBytes) +
                                            static_cast<uint32_t>(found.size));
}

void ForEachName(const char* names, void (*each)(const Text& name)) {
    for (const char* p = names; *p != 0;) {
        Text name = MakeText(p);
        each(name);
        p += name.len + 1;
    }
}

void SumReclaimable() {
    reclaimableBytes = 0;
    ForEachName(kReclaimableNames, AddReclaimable);
}

// ============================================================================
// The disk-space test
// ============================================================================

bool SpaceShortfall(int32_t size, int32_t freeBytes, int32_t reclaimable, int64_t* kilobytes) {
    int64_t need = static_cast<int64_t>(size) + kSpaceMargin;
    int64_t have = static_cast<int64_t>(freeBytes) + static_cast<int64_t>(reclaimable);
    if (need <= have) return false;
    *kilobytes = need / 1024 - have / 1024;
    return true;
}

void CheckDiskSpace(int32_t size, bool clearFirst) {
    int64_t kilobytes = 0;
    if (!SpaceShortfall(size, dos::FreeSpace(0), reclaimableBytes, &kilobytes)) return;
    if (clearFirst) {
        kit::ClrScr();
        CursorOn();
    }
    FatalExit(JoinText("Insufficient disk space, an additional ", DecimalText(kilobytes), "k is required."));
}

Text JoinText(const char* head, const Text& mid, const char* tail) {
    Text t = MakeText(head);
    AppendText(t, mid);
    AppendText(t, tail);
    return t;
}

int32_t ProgramFileSize() {
    dos::FindData found;
    if (dos::FindFirst(dos::ProgramPath(), dos::kArchive, found) != 0) return -1;
    return found.size;
}

// ============================================================================
// OpenRelease
// ============================================================================

void OpenRelease() {
    Text path = dos::ProgramPath();
    releaseHandle = dos::OpenHandle(path);
    SumReclaimable();
    dos::FindData found;
    bool sized = dos::FindFirst(path, dos::kArchive, found) == 0;
    if (releaseHandle < 0) FatalExit("Unable to open release file");
    uint16_t n = dos::ReadHandle(releaseHandle, static_cast<uint16_t>(kHeadSize), headBuffer);
    if (dos::LastCallFailed() || n != kHeadSize) FatalExit("Release file empty");
    UnscrambleDirectory(headBuffer);
    if (!sized || found.size != TotalLength(headBuffer)) FatalExit("Release file invalid");
    containerSize = found.size;
    CheckDiskSpace(found.size, false);
}

void CloseRelease() {
    dos::CloseHandle(releaseHandle);
    releaseHandle = -1;
}

}  // namespace tv
