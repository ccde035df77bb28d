// The run's own state: the two remembered directories and the install mode.
#include "installer/installer.h"

namespace tv {

Text releaseDir;
Text installDir;
uint8_t installMode = '0';

void ResetInstallerState() {
    releaseDir.len = 0;
    installDir.len = 0;
    installMode = '0';
}

}  // namespace tv
