// The full-screen dialogs of the install sequence.
#pragma once
#include <stdint.h>

#include "platform/text/text.h"

namespace tv {

void TitleScreen();
void DrawBanner();
Text UnscrambleText(const Text& stored, uint8_t constant);
Text LogoRow(int row);

// The terms page, then the release directory page, which edits releaseDir and
// on F10 runs the integrity test of the release ZIP found there.
void AgreementScreen(Text& releaseDir);

// Edits installDir. Every F10 hands installDir, normalised, to saveSettings,
// which writes the settings file with it, while the directory current before
// it is still current (the file lands there), then makes installDir current.
// Returns the install mode: '1' when TL.EXE is there, else '0'.
uint8_t InstallDirScreen(Text& installDir, void (*saveSettings)(const Text& installDir));
bool TestWritable(const Text& dir);

// The progress screen; on an upgrade (installMode '1') the export comes first.
void ExportScreen(uint8_t installMode);
void RunArchiver(const Text& archive, const Text& fileList);

}  // namespace tv
