// The install sequence: start-up, the settings file, the release container, the
// four dialogs, the removal of an earlier release, the extraction of the members
// and the clean-up, in this fixed order.
#include "container/container.h"
#include "container/format.h"
#include "container/release.h"
#include "dialogs/dialogs.h"
#include "installer/installer.h"
#include "platform/dos/dos.h"
#include "platform/bios/kit.h"
#include "screen/exits.h"
#include "screen/screen.h"

namespace tv {

void RunInstaller() {
    kit::Init();
    // The files a run writes are flushed together, not once a file, before
    // they take their names: at the next call that looks at one of them, or
    // at the end.
    dos::BatchNewFiles(true);

    installDir.len = 0;
    releaseDir = dos::CurrentDirectory();
    ReadSettings();

    if (dos::ParamCount() > 0) FatalExit("No parameters are applicable");

    DetectVideo();
    OpenRelease();
    // Wraps in 32 bits, whatever the directory holds.
    remainingBytes = static_cast<int32_t>(static_cast<uint32_t>(containerSize) -
                                          static_cast<uint32_t>(MemberOffset(headBuffer, 1)));

    TitleScreen();
    AgreementScreen(releaseDir);
    installMode = InstallDirScreen(installDir, WriteSettings);
    ExportScreen(installMode);

    // From here on the current directory is the install directory.
    if (installMode == '1') {
        CheckDiskSpace(containerSize, false);
        RemoveEarlierRelease();
    }
    // The progress screen left the cursor top-left: the notes go on row 2.
    kit::WriteLn();

    // The product's program, the first member, takes its name (with what
    // waits) before the others are extracted: a run cut short after it is an
    // upgrade to the next run too.
    ResetExtraction();
    ExtractMember(1);
    dos::BatchNewFiles(false);
    dos::BatchNewFiles(true);
    for (int k = 2; k <= kMemberCount; ++k) ExtractMember(k);
    FinishInstall();
}

}  // namespace tv
