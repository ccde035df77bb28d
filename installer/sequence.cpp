// The install sequence: start-up, the settings file, the release container, the
// four dialogs, the removal of an earlier release, the extraction of the members
// and the clean-up, in this fixed order.
#include <stdint.h>

#include "container/container.h"
#include "dialogs/dialogs.h"
#include "installer/state.h"
#include "platform/dos.h"
#include "platform/kit.h"

namespace tv {

namespace {

constexpr int kMemberCount = 14;
constexpr int32_t kMemberOffsets = 46242;  // the directory's 14 member offsets in headBuffer

// Offset of member 1 in the container, from the plain directory in headBuffer.
int32_t FirstMemberOffset() {
    const uint8_t* p = headBuffer + kMemberOffsets;
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return static_cast<int32_t>(v);
}

}  // namespace

void RunInstaller() {
    kit::Init();

    releaseDir.len = 0;
    installDir.len = 0;
    releaseDir = dos::CurrentDirectory();
    ReadSettings();

    if (dos::ParamCount() > 0) FatalExit("No parameters are applicable");

    DetectVideo();
    OpenRelease();
    containerSize = ProgramFileSize();
    remainingBytes = containerSize - FirstMemberOffset();

    TitleScreen();
    AgreementScreen();
    installMode = InstallDirScreen();
    ExportScreen();

    // From here on the current directory is the install directory.
    if (installMode == '1') {
        CheckDiskSpace(containerSize, false);
        RemoveEarlierRelease();
    }
    // The progress screen left the cursor top-left: the notes go on row 2.
    kit::WriteLn();

    for (int k = 1; k <= kMemberCount; ++k) ExtractMember(k);
    FinishInstall();
}

}  // namespace tv
