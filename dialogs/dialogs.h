// The full-screen dialogs of the install sequence.
#pragma once
#include <stdint.h>

#include "platform/text/text.h"

namespace tv {

void TitleScreen();
void DrawBanner();
Text UnscrambleText(const Text& stored, uint8_t constant);
Text LogoRow(int row);

void AgreementScreen();

uint8_t InstallDirScreen();  // returns InstallMode
bool TestWritable(const Text& dir);

void ExportScreen();
void RunArchiver(const Text& archive, const Text& fileList);

}  // namespace tv
