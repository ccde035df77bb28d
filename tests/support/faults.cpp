// Faults injected into the host call table (see faults.h).
#include "support/faults.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <tuple>
#include <type_traits>

namespace faults {

namespace {

constexpr size_t kMaxEntries = 64;
constexpr long kLogSize = 65536;  // calls whose kind is remembered

// ---- State ----------------------------------------------------------------

// A planned fault of one kind of call.
struct Plan {
    int everyErr;      // errno for every call, 0 for none
    long nth;          // this call of the kind fails (0: none)
    int nthErr;        // with this errno
    long shortenTo;    // reads and writes move at most this many bytes (-1: as asked)
};

sys::Table saved;                  // the table the wrappers call through
Plan plans[kMaxEntries];           // per entry
long counts[kMaxEntries];          // calls per entry since Install
long total = 0;                    // calls since Install
long failNth = 0;                  // this call overall fails (0: none)
int failNthErr = 0;                // with this errno
long shortenNth = 0;               // this call overall, a read or write, comes back short
long shortenNthTo = 0;             // to this many bytes (-2: half of the request)
bool forkedChild = false;          // this is a child forked through the wrappers
uint8_t callLog[kLogSize];         // kind of each of the first calls
char confinedTo[4096];             // changes by name only below here ("": anywhere)
long breaches = 0;                 // changes refused for lying outside confinedTo
char firstBreach[4096];            // the path of the first of them

constexpr long kHalf = -2;  // shortenTo: half of the bytes asked

// What a wrapper does with one call.
struct Verdict {
    int err;         // fail with this errno (0: do not fail)
    long shortenTo;  // reads and writes: at most this many bytes (-1: as asked, kHalf: half)
};

Verdict Judge(size_t index) {
    ++total;
    long mine = ++counts[index];
    if (total <= kLogSize) callLog[total - 1] = static_cast<uint8_t>(index);
    const Plan& p = plans[index];
    Verdict v = {0, -1};
    bool byPosition = !forkedChild;  // a child's count only goes on from its parent's
    if (byPosition && total == failNth) v.err = failNthErr;
    else if (mine == p.nth) v.err = p.nthErr;
    else if (p.everyErr) v.err = p.everyErr;
    if (byPosition && total == shortenNth) v.shortenTo = shortenNthTo;
    else v.shortenTo = p.shortenTo;
    return v;
}

// ---- Confinement -------------------------------------------------------------

// Whether path, taken from the working directory when relative, lies outside
// confinedTo. ".." and "." are taken by name, which is all that matters for
// the paths of the file layer (links are not followed: the layer never writes
// through one).
bool Outside(const char* path) {
    char full[8192];
    size_t n = 0;
    if (path[0] != '/') {
        if (!getcwd(full, sizeof full - 1)) return true;
        n = strlen(full);
    }
    // Append path component by component, resolving "." and "..".
    for (const char* p = path; *p;) {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end && *end != '/') ++end;
        size_t len = static_cast<size_t>(end - p);
        if (len == 0) break;
        if (len == 2 && p[0] == '.' && p[1] == '.') {
            while (n > 0 && full[n - 1] != '/') --n;
            if (n > 0) --n;
        } else if (!(len == 1 && p[0] == '.')) {
            if (n + 1 + len >= sizeof full) return true;
            full[n++] = '/';
            memcpy(full + n, p, len);
            n += len;
        }
        p = end;
    }
    full[n] = 0;
    size_t c = strlen(confinedTo);
    return strncmp(full, confinedTo, c) != 0 || (full[c] != 0 && full[c] != '/');
}

// Whether a call of the entry with these arguments changes the file system by
// a name outside the confinement; the first such path is remembered.
template <typename... A>
bool Breach(size_t index, A... a) {
    if (!confinedTo[0]) return false;
    const char* paths[2] = {nullptr, nullptr};
    if constexpr (std::is_same_v<std::tuple<A...>, std::tuple<const char*, int, mode_t>>) {
        auto [path, flags, mode] = std::make_tuple(a...);
        (void)mode;
        if (index == IndexOf(&sys::Table::osOpen) && (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)))
            paths[0] = path;
    } else if constexpr (std::is_same_v<std::tuple<A...>, std::tuple<const char*, mode_t>>) {
        if (index == IndexOf(&sys::Table::osMkdir)) paths[0] = std::get<0>(std::make_tuple(a...));
    } else if constexpr (std::is_same_v<std::tuple<A...>, std::tuple<const char*>>) {
        if (index == IndexOf(&sys::Table::osUnlink)) paths[0] = std::get<0>(std::make_tuple(a...));
    } else if constexpr (std::is_same_v<std::tuple<A...>, std::tuple<const char*, const char*>>) {
        if (index == IndexOf(&sys::Table::osRename)) {
            paths[0] = std::get<0>(std::make_tuple(a...));
            paths[1] = std::get<1>(std::make_tuple(a...));
        }
    }
    for (const char* path : paths) {
        if (!path || !Outside(path)) continue;
        if (breaches++ == 0) {
            size_t n = strlen(path);
            if (n >= sizeof firstBreach) n = sizeof firstBreach - 1;
            memcpy(firstBreach, path, n);
            firstBreach[n] = 0;
        }
        return true;
    }
    return false;
}

// ---- The wrappers -----------------------------------------------------------

// What a failed call returns: -1, a null pointer, or, for isatty, "no terminal".
template <typename R>
R FailureValue(size_t index);

template <typename M, M entry>
struct Hook;

template <typename R, typename... A, R (*sys::Table::*entry)(A...)>
struct Hook<R (*sys::Table::*)(A...), entry> {
    static R Call(A... a) {
        size_t index = IndexOf(entry);
        Verdict v = Judge(index);
        if (v.err) {
            // A close that fails still frees the descriptor on this host, as a
            // closedir frees the stream: the real call is made, its result lost.
            if (index == IndexOf(&sys::Table::osClose) || index == IndexOf(&sys::Table::osClosedir))
                (saved.*entry)(a...);
            errno = v.err;
            return FailureValue<R>(index);
        }
        if (Breach(index, a...)) {
            errno = EACCES;
            return FailureValue<R>(index);
        }
        if constexpr (std::is_same_v<R, ssize_t> && sizeof...(A) == 3) {
            if (v.shortenTo >= 0 || v.shortenTo == kHalf) return Shortened(v.shortenTo, a...);
        }
        R r = (saved.*entry)(a...);
        if constexpr (std::is_same_v<R, pid_t>) {
            if (index == IndexOf(&sys::Table::osFork) && r == 0) forkedChild = true;
        }
        return r;
    }
    template <typename B>
    static ssize_t Shortened(long shortenTo, int fd, B buf, size_t n) {
        size_t most = shortenTo == kHalf ? n / 2 : static_cast<size_t>(shortenTo);
        return (saved.*entry)(fd, buf, n < most ? n : most);
    }
};

template <auto entry>
void Wrap(sys::Table& t) {
    t.*entry = &Hook<decltype(entry), entry>::Call;
}

struct Entry {
    const char* name;
    void (*wrap)(sys::Table&);
    size_t offset;  // of the entry in sys::Table
};

#define TV_ENTRY(name) {#name, Wrap<&sys::Table::name>, offsetof(sys::Table, name)}
constexpr Entry kEntries[] = {
    TV_ENTRY(osOpen),        TV_ENTRY(osClose),       TV_ENTRY(osRead),        TV_ENTRY(osWrite),
    TV_ENTRY(osLseek),       TV_ENTRY(osFtruncate),   TV_ENTRY(osFstat),       TV_ENTRY(osStat),
    TV_ENTRY(osLstat),       TV_ENTRY(osFchmod),      TV_ENTRY(osFutimens),    TV_ENTRY(osFsync),
    TV_ENTRY(osSyncFileRange), TV_ENTRY(osUnlink),      TV_ENTRY(osRename),
    TV_ENTRY(osMkdir),
    TV_ENTRY(osChdir),       TV_ENTRY(osGetcwd),      TV_ENTRY(osRealpath),    TV_ENTRY(osOpendir),
    TV_ENTRY(osReaddir),     TV_ENTRY(osClosedir),    TV_ENTRY(osStatvfs),     TV_ENTRY(osGeteuid),
    TV_ENTRY(osFork),        TV_ENTRY(osExecv),       TV_ENTRY(osWaitpid),     TV_ENTRY(osPipe2),
    TV_ENTRY(osSigaction),   TV_ENTRY(osSigprocmask), TV_ENTRY(osSigaltstack), TV_ENTRY(osRaise),
    TV_ENTRY(osIsatty),      TV_ENTRY(osPoll),        TV_ENTRY(osTcgetattr),   TV_ENTRY(osTcsetattr),
    TV_ENTRY(osTcflush),     TV_ENTRY(osIoctl),       TV_ENTRY(osClockGettime), TV_ENTRY(osMktime),
    TV_ENTRY(osLocaltime),   TV_ENTRY(osGetenv),
};
#undef TV_ENTRY
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

// Every entry of the table is a function pointer of the same size: listed in
// the table's order and as many as fit its size, kEntries holds each once.
constexpr bool InTableOrder() {
    for (size_t i = 0; i < kEntryCount; ++i)
        if (kEntries[i].offset != i * sizeof(void (*)())) return false;
    return true;
}
static_assert(InTableOrder(), "kEntries lists the entries in the order of sys::Table");
static_assert(kEntryCount * sizeof(void (*)()) == sizeof(sys::Table),
              "every entry of sys::Table needs its line in kEntries");
static_assert(kEntryCount <= kMaxEntries, "raise kMaxEntries");

template <typename R>
R FailureValue(size_t index) {
    if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else {
        if (index == IndexOf(&sys::Table::osIsatty)) return 0;
        return static_cast<R>(-1);
    }
}

void ClearPlans() {
    for (Plan& p : plans) p = {0, 0, 0, -1};
    for (long& c : counts) c = 0;
    total = 0;
    failNth = shortenNth = 0;
    failNthErr = 0;
    shortenNthTo = 0;
    forkedChild = false;
    confinedTo[0] = 0;
    breaches = 0;
    firstBreach[0] = 0;
}

}  // namespace

size_t IndexOf(size_t offsetInTable) { return offsetInTable / sizeof(void (*)()); }

size_t EntryCount() { return kEntryCount; }

const char* EntryName(size_t index) { return index < kEntryCount ? kEntries[index].name : "?"; }

void Install() {
    saved = sys::table;
    ClearPlans();
    for (const Entry& e : kEntries) e.wrap(sys::table);
}

void Restore() {
    sys::ResetSyscalls();
    ClearPlans();
}

void FailNth(long n, int err) {
    failNth = n;
    failNthErr = err;
}

void FailNthOf(size_t index, long n, int err) {
    plans[index].nth = n;
    plans[index].nthErr = err;
}

void FailEvery(size_t index, int err) { plans[index].everyErr = err; }

void ShortenEvery(size_t index, size_t most) { plans[index].shortenTo = static_cast<long>(most); }

void ShortenNth(long n, size_t most) {
    shortenNth = n;
    shortenNthTo = static_cast<long>(most);
}

void HalveNth(long n) {
    shortenNth = n;
    shortenNthTo = kHalf;
}

void ConfineTo(const std::string& dir) {
    size_t n = dir.size() < sizeof confinedTo ? dir.size() : sizeof confinedTo - 1;
    memcpy(confinedTo, dir.data(), n);
    confinedTo[n] = 0;
}

long Breaches() { return breaches; }

std::string FirstBreach() { return firstBreach; }

long Calls() { return total; }

long Calls(size_t index) { return index < kMaxEntries ? counts[index] : 0; }

const char* NameOfCall(long n) {
    if (n < 1 || n > total || n > kLogSize) return "";
    return EntryName(callLog[n - 1]);
}

std::string Trace(long most) {
    std::string s;
    for (long n = 1; n <= total && n <= most && n <= kLogSize; ++n) {
        if (!s.empty()) s += ' ';
        s += NameOfCall(n);
    }
    return s;
}

}  // namespace faults
