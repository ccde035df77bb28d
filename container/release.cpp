// The open release container and the byte counts of the install.
#include "container/release.h"

#include <string.h>

namespace tv {

dos::Handle releaseHandle = -1;
uint8_t headBuffer[kHeadSize];
int32_t containerSize = 0;
int32_t remainingBytes = 0;
int32_t reclaimableBytes = 0;

void ResetReleaseState() {
    releaseHandle = -1;
    memset(headBuffer, 0, sizeof headBuffer);
    containerSize = 0;
    remainingBytes = 0;
    reclaimableBytes = 0;
}

}  // namespace tv
