// Program lookup in a directory and on the search path (see progfind.h).
#include "platform/dos/progfind.h"

#include <dirent.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/sys/syscalls.h"
#include "platform/text/bytes.h"

namespace progfind {
namespace {

// The extensions tried after the name as typed, in this order.
const char* const kExtensions[] = {"", ".COM", ".EXE", ".BAT"};

// Folds only A to Z, whatever the locale; bytes above 127 must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameIgnoringCase(const char* a, const char* b) {
    while (*a && Lower(*a) == Lower(*b)) ++a, ++b;
    // Both strings must end here, so that a mere prefix such as "RUN" does not match "RUN.COM".
    return *a == 0 && *b == 0;
}

// dir + "/" + name into out[cap]; false when it does not fit.
bool Join(const char* dir, size_t dirLen, const char* name, char* out, size_t cap) {
    size_t n = strlen(name);
    // Room for the slash and the closing zero: "/bin" and "A.COM" need 4 + 1 + 5 + 1 = 11 bytes.
    if (dirLen + 1 + n + 1 > cap) return false;
    memcpy(out, dir, dirLen);
    out[dirLen] = '/';
    memcpy(out + dirLen + 1, name, n + 1);
    return true;
}

// Follows links, so a link to a program counts. An execute bit for owner, group or others is
// enough, even if this user may not run the file.
bool IsProgram(const char* path) {
    struct stat st;
    return sys::table.osStat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Looks for want (a name with its extension) in dir[dirLen]: as spelled, then
// in any case.
bool FindIn(const char* dir, size_t dirLen, const char* want, char* out, size_t cap) {
    if (Join(dir, dirLen, want, out, cap) && IsProgram(out)) return true;
    // dir may be a slice of PATH or of a typed name, with no zero at dirLen, and opendir needs a
    // terminated string.
    char dirZ[PATH_MAX];
    if (dirLen >= sizeof dirZ) return false;
    memcpy(dirZ, dir, dirLen);
    dirZ[dirLen] = 0;
    DIR* d = sys::table.osOpendir(dirZ);
    if (!d) return false;
    char best[NAME_MAX + 1];
    best[0] = 0;
    while (struct dirent* e = sys::table.osReaddir(d)) {
        if (!SameIgnoringCase(e->d_name, want)) continue;
        // Directory order is arbitrary; keeping the smallest name makes the result repeatable:
        // "RUN.COM" wins over "run.com".
        if (best[0] && strcmp(e->d_name, best) >= 0) continue;
        if (!Join(dir, dirLen, e->d_name, out, cap) || !IsProgram(out)) continue;
        memcpy(best, e->d_name, strlen(e->d_name) + 1);  // (a name fits NAME_MAX)
    }
    sys::table.osClosedir(d);
    // out was scratch space for every candidate and may hold a rejected one, so the winner's path
    // is built again.
    return best[0] && Join(dir, dirLen, best, out, cap);
}

// Extension order outranks spelling: for "run", a file "RUN.COM" is found before "run.EXE".
bool FindWithExtensions(const char* dir, size_t dirLen, const char* name, char* out, size_t cap) {
    size_t n = strlen(name);
    for (const char* ext : kExtensions) {
        char want[NAME_MAX + 1];
        size_t e = strlen(ext);
        if (n + e >= sizeof want) continue;
        memcpy(want, name, n);
        memcpy(want + n, ext, e + 1);
        if (FindIn(dir, dirLen, want, out, cap)) return true;
    }
    return false;
}

}  // namespace

bool FindProgramIn(const char* dir, const char* name, char* out, size_t cap) {
    if (!name || !*name) return false;
    if (const char* slash = tv::LastByte(name, '/')) {
        if (!slash[1]) return false;
        size_t dirLen = static_cast<size_t>(slash - name);
        // "bin/run" gives directory "bin" (length 3) and name "run"; "/run" gives length 0, hence
        // the root. dir and PATH play no part.
        return FindWithExtensions(dirLen ? name : "/", dirLen ? dirLen : 1, slash + 1, out, cap);
    }
    if (FindWithExtensions(dir, strlen(dir), name, out, cap)) return true;
    const char* path = sys::table.osGetenv("PATH");
    while (path && *path) {
        const char* end = tv::FirstByte(path, ':');
        size_t len = end ? static_cast<size_t>(end - path) : strlen(path);
        if (len == 0 ? FindWithExtensions(".", 1, name, out, cap)
                     : FindWithExtensions(path, len, name, out, cap))
            return true;
        if (!end) break;
        path = end + 1;
    }
    return false;
}

bool FindProgram(const char* name, char* out, size_t cap) {
    char here[PATH_MAX];
    return FindProgramIn(sys::table.osGetcwd(here, sizeof here) ? here : ".", name, out, cap);
}

}  // namespace progfind
