// The run's own state, owned by the install sequence: the two remembered
// directories and the install mode, which the dialogs receive as parameters.
// The video flags live in screen/screen.h, the release container and the byte
// counts in container/release.h, the early ends of a run in screen/exits.h.
#pragma once
#include <stdint.h>

#include "platform/text/text.h"

namespace tv {

extern Text releaseDir;      // directory holding the release ZIP; line 1 of TOLLVAN.INS
extern Text installDir;      // directory to install into; line 2 of TOLLVAN.INS
extern uint8_t installMode;  // '0' fresh install, '1' upgrade

// Every variable above to its value before start-up (tests).
void ResetInstallerState();

// ---- Settings file TOLLVAN.INS ----------------------------------------------
// Both over releaseDir and installDir, in the current directory.
void ReadSettings();
void WriteSettings();

// The whole install sequence; never returns.
[[noreturn]] void RunInstaller();

// ---- Upgrade housekeeping ---------------------------------------------------
void RemoveEarlierRelease();
[[noreturn]] void FinishInstall();

}  // namespace tv
