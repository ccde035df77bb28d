// The full-screen dialogs of the install sequence.
#pragma once
#include <stdint.h>

#include "platform/text/text.h"

// clang inlines the dialogs into the install sequence; kept out of line, the
// agreement screen (with the integrity test) and the archiver run come out
// smaller. GCC keeps the dialogs out of line by itself, and grows when told to.
#if defined(__clang__)
#define TV_DIALOG __attribute__((noinline))
#else
#define TV_DIALOG
#endif

namespace tv {

void TitleScreen();
void DrawBanner();
Text UnscrambleText(const Text& stored, uint8_t constant);
Text LogoRow(int row);

// The terms page, then the release directory page, which edits releaseDir and
// on F10 runs the integrity test of the release ZIP found there.
TV_DIALOG void AgreementScreen(Text& releaseDir);

// Edits installDir. Every F10 hands installDir, normalised, to saveSettings,
// which writes the settings file with it, while the directory current before
// it is still current (the file lands there), then makes installDir current.
// Returns the install mode: '1' when TL.EXE is there, else '0'.
uint8_t InstallDirScreen(Text& installDir, void (*saveSettings)(const Text& installDir));
bool TestWritable(const Text& dir);
// Whether a file of that name (or matching that pattern) is there.
bool FileThere(const Text& name);

// The directory pages' frame and field (row 17): draws them, then edits dir
// until ESC or an F10 that accept leaves standing (accept sets exitKey to 0 to
// keep the user in the field). dir is normalised after every edit. Returns the
// key that ended it.
uint8_t EditDirField(const char* title, Text& dir, void (*accept)(const Text& dir, uint8_t& exitKey));
// The message line, row 21: text blank-padded or cut to 72 cells.
void ShowDirMessage(const Text& text);
// The error line, ERROR: "NAME" and what; the user stays in the field (exitKey 0).
void ShowDirError(const Text& name, const char* what, uint8_t& exitKey);

// The progress screen; on an upgrade (installMode '1') the export comes first.
void ExportScreen(uint8_t installMode);
TV_DIALOG void RunArchiver(const Text& archive, const Text& fileList);

}  // namespace tv
