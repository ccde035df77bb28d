// The run's module-level state, the two ends of a run, and the video detection.
#include "installer/state.h"

#include <string.h>

#include "platform/bios/bios.h"
#include "platform/bios/kit.h"
#include "screen/screen.h"

namespace tv {

Text releaseDir;
Text installDir;
uint8_t installMode = '0';
bool isMono = false;
uint16_t videoSegment = 0xB800;
dos::Handle releaseHandle = -1;
uint8_t headBuffer[kHeadSize];
int32_t containerSize = 0;
int32_t remainingBytes = 0;
int32_t reclaimableBytes = 0;

void ResetInstallerState() {
    releaseDir.len = 0;
    installDir.len = 0;
    installMode = '0';
    isMono = false;
    videoSegment = 0xB800;
    releaseHandle = -1;
    memset(headBuffer, 0, sizeof headBuffer);
    containerSize = 0;
    remainingBytes = 0;
    reclaimableBytes = 0;
}

void CancelInstall() {
    kit::ClrScr();
    CursorOn();
    kit::Write("Tollvane installation cancelled.");
    kit::WriteLn();
    dos::Exit(0);
}

void FatalExit(const Text& text) {
    kit::Write(text);
    kit::WriteLn();
    dos::Exit(200);
}

void FatalExit(const char* text) { FatalExit(MakeText(text)); }

void DetectVideo() {
    // Bits 4-5 of the equipment list: 11b is the 80 x 25 monochrome adapter.
    isMono = (bios::EquipmentList() & 0x30) == 0x30;
    videoSegment = isMono ? 0xB000 : 0xB800;
}

}  // namespace tv
