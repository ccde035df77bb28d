// The run's module-level state, owned by the install sequence and shared with
// the container, the integrity test and the dialogs.
#pragma once
#include <stdint.h>

#include "container/format.h"
#include "platform/dos/dos.h"
#include "platform/text/text.h"

namespace tv {

extern Text releaseDir;            // directory holding the release ZIP; line 1 of TOLLVAN.INS
extern Text installDir;            // directory to install into; line 2 of TOLLVAN.INS
extern uint8_t installMode;        // '0' fresh install, '1' upgrade
extern bool isMono;                // monochrome adapter detected at start-up
extern uint16_t videoSegment;      // B000h when isMono, else B800h
extern dos::Handle releaseHandle;  // the installer's own file, open for the run
extern uint8_t headBuffer[kHeadSize];  // first 46,298 bytes of the installer's file
extern int32_t containerSize;      // size of the installer's own file
extern int32_t remainingBytes;     // progress count of the extraction
extern int32_t reclaimableBytes;   // sizes of product files the install replaces

// Every variable above to its value before start-up (tests).
void ResetInstallerState();

// ---- Settings file TOLLVAN.INS ----------------------------------------------
void ReadSettings();
void WriteSettings();

// ---- Ends of a run ----------------------------------------------------------
[[noreturn]] void CancelInstall();
[[noreturn]] void FatalExit(const char* text);
[[noreturn]] void FatalExit(const Text& text);

void DetectVideo();

// The whole install sequence; never returns.
[[noreturn]] void RunInstaller();

// ---- Upgrade housekeeping ---------------------------------------------------
void RemoveEarlierRelease();
[[noreturn]] void FinishInstall();

}  // namespace tv
