// Function 68h, commit file, for a file that another program wrote and left
// for the installer to rely on: what the program wrote is put on stable
// storage, then the entry that names it.
#include "platform/dos/dos.h"
#include "platform/dos/layer.h"

namespace dos {

int16_t CommitFile(const tv::Text& name) {
    layer::Place p;
    if (int16_t err = layer::FindExisting(name, p)) return err;
    // Read-only is enough: a flush takes the file's data whoever wrote it.
    if (!layer::FlushPath(p.host)) return kWriteFault;
    p.host[p.parentLen] = 0;  // the directory that holds it
    return layer::FlushPath(p.host) ? 0 : kWriteFault;
}

}  // namespace dos
