// Symbolic links that another user planted where anyone may plant one. A link
// in a sticky, world-writable directory (such as a shared C:\ or /tmp) is
// followed only when it belongs to the installer's user or to that
// directory's owner: the rule of the kernel's protected_symlinks, applied by
// the file layer itself so that it holds also where that protection is off. A
// run as root would otherwise install through a link that another user made,
// into a directory of that user's choosing.
#pragma once
#include <stddef.h>
#include <sys/stat.h>

namespace dos::layer {

// Whether the entry at host path host, whose lstat is entry and which stands
// in the directory host[0, parentLen) ("" for the host root), is a link that
// must not be followed. host is changed during the call and given back as it
// was. A directory that cannot be examined counts as one that protects.
bool RefusedLink(char* host, size_t parentLen, const struct stat& entry);

// The stat (links followed) of the directory host[0, parentLen) ("" for the
// host root); host is changed during the call and given back as it was. False
// when it cannot be had.
bool StatParent(char* host, size_t parentLen, struct stat& dir);

}  // namespace dos::layer
