// What the DOS file layer learnt of a few directories by reading them, so that
// a name missing from a directory is not looked for there again in another
// letter case at every lookup. Every host call goes through the table in
// syscalls.h.
//
// Reading a directory whole for a name in another letter case, the layer
// notes whether it holds any entry whose DOS form has a small letter (the
// layer's temporary names aside). When none does, a name in capitals that is
// not there as spelled is not there at all, and the directory need not be read
// for it. What was noted holds while the directory is the one that was read:
// the same inode, modification time and change time, as the caller's stat of
// it shows; another program's change alters those, unless it falls within the
// same tick of the clock that stamps them as the change before it, which the
// directory's read came after: a new name in small letters made so is found
// at the directory's next change. This run's own changes are
// of two kinds: a name that a lookup can find came (a file put in place or
// renamed, a directory made): the note is dropped; or only a temporary name
// came or went, or a name was deleted, which brings no small letter: the note
// holds, and its next use takes the directory's times as they then are. A directory that this run made is noted as it is
// made, in the same way: it holds nothing. A program that the installer runs
// may change any directory, so before it runs every note is dropped.
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/dos/layer.h"
#include "platform/dos/paths.h"
#include "platform/sys/syscalls.h"

namespace dos {

namespace {

using layer::kHostMax;

constexpr int kNoteCount = 4;  // directories noted at once

struct Note {
    bool valid;            // the directory was read and holds no small letter
    bool ours;             // only temporary names changed since, by this run
    char host[kHostMax];   // the directory, "" for the host root
    dev_t dev;             // the directory it was read from
    ino_t ino;
    struct timespec times[2];  // its modification and change times
};

// The two times lie side by side in a stat, and are compared as one.
static_assert(offsetof(struct stat, st_ctim) == offsetof(struct stat, st_mtim) + sizeof(struct timespec),
              "a stat's change time follows its modification time");

Note notes[kNoteCount];
int nextNote = 0;  // the one to replace next

Note* Held(const char* dir, size_t len) {
    if (len == 1 && dir[0] == '/') len = 0;  // the host root, as the layer keeps it
    for (Note& n : notes)
        if (n.valid && strncmp(n.host, dir, len) == 0 && n.host[len] == 0) return &n;
    return nullptr;
}

void Identify(Note& n, const struct stat& st) {
    n.dev = st.st_dev;
    n.ino = st.st_ino;
    memcpy(n.times, &st.st_mtim, sizeof n.times);
    n.ours = false;
}

}  // namespace

bool layer::AllCapitals(const char* dir, const struct stat& st) {
    Note* n = Held(dir, strlen(dir));
    if (!n) return false;
    if (n->ours) Identify(*n, st);
    return n->dev == st.st_dev && n->ino == st.st_ino && memcmp(n->times, &st.st_mtim, sizeof n->times) == 0;
}

void layer::NoteCapitals(const char* dir, const struct stat* st) {
    size_t len = strlen(dir);
    if (len == 1 && dir[0] == '/') len = 0;
    Note* n = Held(dir, len);
    if (!n) n = &notes[nextNote++ % kNoteCount];
    memcpy(n->host, dir, len);
    n->host[len] = 0;
    n->valid = true;
    n->ours = true;  // without st, made just now: its times are taken at its next use
    if (st) Identify(*n, *st);
}

void layer::Changed(const char* dir, size_t len, bool names) {
    if (Note* n = Held(dir, len)) {
        n->ours = true;
        n->valid = !names;
    }
}

bool layer::ReadName(const char* name, tv::Text& t, bool& small) {
    if (!paths::FromHost(name, t)) return false;
    small = small || (!IsTempName(name) && paths::HasSmall(t));
    return true;
}

void layer::SettleListings() {
    for (Note& n : notes) n.valid = false;
}

}  // namespace dos
