// Symbolic links that another user planted in a sticky, world-writable
// directory: the kernel's protected_symlinks rule, applied by the file layer
// to every link that a DOS name passes through (see linkguard.h). Every host
// call goes through the table in syscalls.h.
#include "platform/dos/linkguard.h"

#include "platform/sys/syscalls.h"

namespace dos {

bool layer::StatParent(char* host, size_t parentLen, struct stat& dir) {
    char keep = host[parentLen];
    host[parentLen] = 0;
    bool known = sys::table.osStat(parentLen ? host : "/", &dir) == 0;
    host[parentLen] = keep;
    return known;
}

bool layer::RefusedLink(char* host, size_t parentLen, const struct stat& entry) {
    if (!S_ISLNK(entry.st_mode)) return false;
    uid_t me = sys::table.osGeteuid();
    if (entry.st_uid == me) return false;
    struct stat dir;
    if (!StatParent(host, parentLen, dir)) return true;
    const mode_t open = S_ISVTX | S_IWOTH;
    if ((dir.st_mode & open) != open) return false;
    return entry.st_uid != dir.st_uid;
}

}  // namespace dos
