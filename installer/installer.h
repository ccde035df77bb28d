// The installer folder's interface: the run's own state, owned by the install
// sequence (the two remembered directories and the install mode, which the
// dialogs receive as parameters), the settings file, the sequence itself and
// the upgrade housekeeping around the extraction. The decoding of the settings
// file's bytes is in installer/settingsdecode.h. The video flags live in
// screen/screen.h, the release container and the byte counts in
// container/release.h, the early ends of a run in screen/exits.h.
#pragma once
#include <stdint.h>

#include "platform/text/text.h"

namespace tv {

// ---- The run's own state (state.cpp) ----------------------------------------
extern Text releaseDir;      // directory holding the release ZIP; line 1 of TOLLVAN.INS
extern Text installDir;      // directory to install into; line 2 of TOLLVAN.INS
extern uint8_t installMode;  // '0' fresh install, '1' upgrade

// Every variable above to its value before start-up (tests).
void ResetInstallerState();

// ---- Settings file TOLLVAN.INS (settings.cpp) -------------------------------
// In the current directory. ReadSettings fills releaseDir and installDir with
// the lines that the file has. WriteSettings writes releaseDir and dir, the
// install directory that its caller gives (the one the install directory
// screen is editing, or the accepted one at the end of the run).
void ReadSettings();
void WriteSettings(const Text& dir);

// ---- The install sequence (sequence.cpp) ------------------------------------
// The whole run; never returns.
[[noreturn]] void RunInstaller();

// ---- Upgrade housekeeping (housekeeping.cpp) --------------------------------
void RemoveEarlierRelease();
[[noreturn]] void FinishInstall();

}  // namespace tv
