// Power cuts at every call of a whole fresh install and a whole upgrade.
//
// The persistence model (the in-memory drive's volatile layer, fuzz/memfs.h):
//   - a file's data, size, permission bits and dates are on stable storage after
//     an fsync of that file; its name in its directory is not;
//   - a directory's entries (create, mkdir, unlink, rename into or out of it)
//     are on stable storage after an fsync of that directory; a rename is one
//     change;
//   - sync_file_range (write-back started or waited for), and a close, make
//     nothing durable.
// A cut keeps what is on stable storage and, of the rest, as the model says:
//   lose-all    nothing;
//   keep-names  every directory change, no unflushed data (a rename reaches the
//               disk before the bytes of the file it names);
//   random      a seeded subset of the directory changes, and per file its last
//               flushed data, its new data or the first bytes of it.
//
// How a run is cut: the installer runs once for real (on /dev/shm where there
// is room), with the real command interpreter, export and PKZIP stand-ins, and
// a recording layer under the host call table logs every call that changes the
// drive, with its data, and every flush, each with its number in the run. The
// programs the installer starts write outside the table: their effects are the
// difference of the drive before the fork and after the wait, logged at the
// wait as writes that nothing has flushed. That is fair because none of them
// flushes anything (the archiver and the export write and rename, then exit),
// so the durable part of their work is only what the installer flushes later;
// and a cut while a child runs is a cut before its effects, one of the cuts
// already made. For each call N, the log up to N is replayed into the
// in-memory drive, the power is cut there, and the surviving drive is checked,
// written to a real directory and the installer run again on it to the end.
//
// A call that changes nothing leaves the state of the call before it: such cuts
// are counted, and judged by the cut at the last call that changed something.
// A surviving drive seen before (by its whole content) is not run again.
//
// Each (install, model) is a few CTest entries (shards of the cut points). In CI
// every STRIDE-th cut point runs (TV_POWERCUT_STRIDE, set by CMake's
// TV_POWERCUT_FULL), and always the first of every kind of call and every cut
// around the archive; TV_POWERCUT_STRIDE=1 sweeps them all. TV_POWERCUT_ONLY=N
// cuts after call N alone. TV_POWERCUT_NOFLUSH=1 drops the flushes from the log
// (as if the file layer's flush calls did nothing): the tests must then fail.
// TV_POWERCUT_DUMP=1 prints each recorded run's log (the calls that change or
// flush the drive) on stderr, TV_POWERCUT_SHOW=1 keeps the drive of a failing
// cut in /tmp/power-cut.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "container/format.h"
#include "fuzz/memfs.h"
#include "installer/installer.h"
#include "platform/bios/bios.h"
#include "platform/script/script.h"
#include "platform/sys/syscalls.h"
#include "support/drive.h"
#include "support/faults.h"
#include "support/standins.h"
#include "support/upgrade.h"

namespace {

using tvtest::ReadHost;
using tvtest::WriteHost;

// ============================================================================
// The release, the stand-ins and the two installs
// ============================================================================

using tvtest::kEarlierDate;
using Inputs = tvtest::UpgradeInputs;
using tvtest::kExported;
using tvtest::kUserFiles;
using tvtest::RunsParent;
using tvtest::SetMtime;

// Inputs that could not be had leave why; good is false then.
struct LoadedInputs : Inputs {
    bool good = false;
    std::string why;
};

const LoadedInputs& TheInputs() {
    static LoadedInputs in = [] {
        LoadedInputs i;
        i.good = tvtest::LoadUpgradeInputs(i, i.why);
        return i;
    }();
    return in;
}

enum class Install : uint8_t { kFresh, kUpgrade };

const char* InstallName(Install i) { return i == Install::kFresh ? "fresh" : "upgrade"; }

// The drive before the run: the installer and the release ZIP in C:\DOWNLOAD;
// for an upgrade, an earlier release in C:\TOLLVANE with the user's files and
// the archive of an earlier upgrade.
void MakeInstall(const tvtest::TempDrive& drive, Install kind) {
    const Inputs& in = TheInputs();
    tvtest::WriteRelease(drive, in);
    if (kind == Install::kUpgrade)
        tvtest::WriteEarlierRelease(drive, in, "operator=Power Cut\nsystem=Every Call\n");
}

// ============================================================================
// A drive as content: relative path -> entry
// ============================================================================

struct Entry {
    bool dir = false;
    std::string data;
    mode_t mode = 0;
    time_t mtime = 0;
    bool operator==(const Entry& o) const {
        return dir == o.dir && data == o.data && mode == o.mode && (dir || mtime == o.mtime);
    }
};
using Tree = std::map<std::string, Entry>;

// The host directory root, every entry below it (links not followed).
Tree HostTree(const std::string& root) {
    Tree t;
    std::vector<std::string> todo = {""};
    while (!todo.empty()) {
        std::string rel = todo.back();
        todo.pop_back();
        DIR* d = opendir((root + (rel.empty() ? "" : "/" + rel)).c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string r = rel.empty() ? name : rel + "/" + name;
            struct stat st;
            if (lstat((root + "/" + r).c_str(), &st) != 0) continue;
            Entry& en = t[r];
            en.dir = S_ISDIR(st.st_mode);
            en.mode = st.st_mode & 07777;
            en.mtime = st.st_mtime;
            if (en.dir) todo.push_back(r);
            else en.data = ReadHost(root + "/" + r);
        }
        closedir(d);
    }
    return t;
}

// The same for the in-memory drive.
Tree MemTree(const std::string& root) {
    Tree t;
    std::vector<std::string> todo = {""};
    while (!todo.empty()) {
        std::string rel = todo.back();
        todo.pop_back();
        for (std::string name : memfs::List(root + (rel.empty() ? "" : "/" + rel))) {
            bool dir = !name.empty() && name.back() == '/';
            if (dir) name.pop_back();
            std::string r = rel.empty() ? name : rel + "/" + name;
            struct stat st;
            memfs::Stat(root + "/" + r, st);
            Entry& en = t[r];
            en.dir = dir;
            en.mode = st.st_mode & 07777;
            en.mtime = st.st_mtime;
            if (dir) {
                todo.push_back(r);
            } else {
                memfs::Bytes b;
                memfs::GetFile(root + "/" + r, b);
                en.data.assign(reinterpret_cast<const char*>(b.data()), b.size());
            }
        }
    }
    return t;
}

const Entry* At(const Tree& t, const std::string& rel) {
    auto it = t.find(rel);
    return it == t.end() ? nullptr : &it->second;
}

// ============================================================================
// The log of a run
// ============================================================================

enum class Op : uint8_t {
    kOpen, kClose, kWrite, kTruncate, kChmod, kTimes, kFsync, kUnlink, kRename, kMkdir,
    kChildPut, kChildRemove, kChildMkdir,  // what a started program did, at its wait
};

const char* OpName(Op op) {
    static const char* const names[] = {"open", "close", "write", "ftruncate", "fchmod", "futimens", "fsync",
                                        "unlink", "rename", "mkdir", "child write", "child remove",
                                        "child mkdir"};
    return names[static_cast<int>(op)];
}

struct Call {
    Op op;
    long n;  // the number of the call in the run
    int fd = -1;
    int flags = 0;
    uint32_t mode = 0;
    int64_t off = 0;  // a write's position, a truncate's length
    struct timespec times[2] = {};
    std::string path, path2, data;  // absolute host paths
};

void PutNum(std::string& out, int64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
void PutStr(std::string& out, const std::string& s) {
    PutNum(out, static_cast<int64_t>(s.size()));
    out += s;
}
int64_t GetNum(const std::string& in, size_t& at) {
    int64_t v = 0;
    if (at + sizeof v <= in.size()) memcpy(&v, in.data() + at, sizeof v);
    at += sizeof v;
    return v;
}
std::string GetStr(const std::string& in, size_t& at) {
    size_t n = static_cast<size_t>(GetNum(in, at));
    std::string s = at + n <= in.size() ? in.substr(at, n) : std::string();
    at += n;
    return s;
}

std::string Encode(const std::vector<Call>& calls) {
    std::string out;
    for (const Call& c : calls) {
        PutNum(out, static_cast<int64_t>(c.op));
        PutNum(out, c.n);
        PutNum(out, c.fd);
        PutNum(out, c.flags);
        PutNum(out, c.mode);
        PutNum(out, c.off);
        for (const auto& t : c.times) {
            PutNum(out, t.tv_sec);
            PutNum(out, t.tv_nsec);
        }
        PutStr(out, c.path);
        PutStr(out, c.path2);
        PutStr(out, c.data);
    }
    return out;
}

std::vector<Call> Decode(const std::string& in) {
    std::vector<Call> calls;
    size_t at = 0;
    while (at < in.size()) {
        Call c;
        c.op = static_cast<Op>(GetNum(in, at));
        c.n = static_cast<long>(GetNum(in, at));
        c.fd = static_cast<int>(GetNum(in, at));
        c.flags = static_cast<int>(GetNum(in, at));
        c.mode = static_cast<uint32_t>(GetNum(in, at));
        c.off = GetNum(in, at);
        for (auto& t : c.times) {
            t.tv_sec = static_cast<time_t>(GetNum(in, at));
            t.tv_nsec = static_cast<long>(GetNum(in, at));
        }
        c.path = GetStr(in, at);
        c.path2 = GetStr(in, at);
        c.data = GetStr(in, at);
        calls.push_back(std::move(c));
    }
    return calls;
}

// ============================================================================
// The recording layer (in the run's process)
// ============================================================================

namespace rec {

std::vector<Call> calls;
std::string base;         // the run's directory: only what lies below it is logged
pid_t self = 0;           // the run's process: its children are not logged
long completion = 0;      // the run's last call before the completion line or the hand-over
Tree beforeChild;         // the drive as the child was started
bool noFlush = false;     // TV_POWERCUT_NOFLUSH: flushes left out of the log

const std::string kUpgradeLine = "Upgrade to \xe1" "1062 is complete.  Type \"TL\" to run Tollvane.";

// Whether this call is the run's own, to be logged; notes the completion.
bool Mine() {
    if (getpid() != self) return false;
    if (completion == 0 && (script::ScreenRow(21).compare(0, kUpgradeLine.size(), kUpgradeLine) == 0 ||
                            bios::BufferedKeyCount() >= 3))
        completion = faults::Calls() - 1;
    return true;
}

std::string Absolute(const char* path) {
    if (path[0] == '/') return path;
    char cwd[4096];
    return std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + path;
}

// C:\ itself too: a directory made there is flushed by an open of C:\.
bool Below(const std::string& p) { return p == base || p.compare(0, base.size() + 1, base + "/") == 0; }

void Log(Call c) {
    c.n = faults::Calls();
    calls.push_back(std::move(c));
}

int Open(const char* path, int flags, mode_t mode) {
    int fd = open(path, flags, mode);
    if (fd >= 0 && Mine()) {
        std::string p = Absolute(path);
        if (Below(p)) {
            Call c{Op::kOpen, 0};
            c.fd = fd;
            c.flags = flags;
            c.mode = mode;
            c.path = p;
            Log(c);
        }
    }
    return fd;
}

int Close(int fd) {
    if (Mine()) {
        Call c{Op::kClose, 0};
        c.fd = fd;
        Log(c);
    }
    return close(fd);
}

ssize_t Write(int fd, const void* buf, size_t n) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    ssize_t w = write(fd, buf, n);
    if (w > 0 && at >= 0 && Mine()) {
        Call c{Op::kWrite, 0};
        c.fd = fd;
        c.off = at;
        c.data.assign(static_cast<const char*>(buf), static_cast<size_t>(w));
        Log(c);
    }
    return w;
}

int Ftruncate(int fd, off_t n) {
    int r = ftruncate(fd, n);
    if (r == 0 && Mine()) {
        Call c{Op::kTruncate, 0};
        c.fd = fd;
        c.off = n;
        Log(c);
    }
    return r;
}

int Fchmod(int fd, mode_t mode) {
    int r = fchmod(fd, mode);
    if (r == 0 && Mine()) {
        Call c{Op::kChmod, 0};
        c.fd = fd;
        c.mode = mode;
        Log(c);
    }
    return r;
}

int Futimens(int fd, const struct timespec times[2]) {
    int r = futimens(fd, times);
    if (r == 0 && Mine()) {
        Call c{Op::kTimes, 0};
        c.fd = fd;
        struct stat st;
        fstat(fd, &st);  // what the call set, UTIME_NOW and UTIME_OMIT resolved
        c.times[0] = st.st_atim;
        c.times[1] = st.st_mtim;
        Log(c);
    }
    return r;
}

int Fsync(int fd) {
    int r = fsync(fd);
    if (r == 0 && Mine() && !noFlush) {
        Call c{Op::kFsync, 0};
        c.fd = fd;
        Log(c);
    }
    return r;
}

int Unlink(const char* path) {
    int r = unlink(path);
    if (r == 0 && Mine() && Below(Absolute(path))) {
        Call c{Op::kUnlink, 0};
        c.path = Absolute(path);
        Log(c);
    }
    return r;
}

int Rename(const char* from, const char* to) {
    int r = rename(from, to);
    if (r == 0 && Mine() && Below(Absolute(from))) {
        Call c{Op::kRename, 0};
        c.path = Absolute(from);
        c.path2 = Absolute(to);
        Log(c);
    }
    return r;
}

int Mkdir(const char* path, mode_t mode) {
    int r = mkdir(path, mode);
    if (r == 0 && Mine() && Below(Absolute(path))) {
        Call c{Op::kMkdir, 0};
        c.path = Absolute(path);
        c.mode = mode;
        Log(c);
    }
    return r;
}

pid_t Fork() {
    bool mine = Mine();
    if (mine) beforeChild = HostTree(base);
    return fork();
}

pid_t Waitpid(pid_t pid, int* status, int options) {
    pid_t w = waitpid(pid, status, options);
    if (w > 0 && Mine()) {
        Tree after = HostTree(base);
        for (const auto& [rel, en] : after) {
            const Entry* was = At(beforeChild, rel);
            if (was && *was == en) continue;
            Call c{en.dir ? Op::kChildMkdir : Op::kChildPut, 0};
            c.path = base + "/" + rel;
            c.mode = en.mode;
            c.data = en.data;
            c.times[1].tv_sec = en.mtime;
            if (!en.dir || !was) Log(c);
        }
        for (const auto& [rel, en] : beforeChild)
            if (!en.dir && !after.count(rel)) {
                Call c{Op::kChildRemove, 0};
                c.path = base + "/" + rel;
                Log(c);
            }
        beforeChild.clear();
    }
    return w;
}

// The recording calls under the table (and the counting above them).
void Install(const std::string& runBase) {
    calls.clear();
    base = runBase;
    self = getpid();
    completion = 0;
    const char* nf = getenv("TV_POWERCUT_NOFLUSH");
    noFlush = nf && *nf == '1';
    sys::Table& t = sys::table;
    t.osOpen = Open;
    t.osClose = Close;
    t.osWrite = Write;
    t.osFtruncate = Ftruncate;
    t.osFchmod = Fchmod;
    t.osFutimens = Futimens;
    t.osFsync = Fsync;
    t.osUnlink = Unlink;
    t.osRename = Rename;
    t.osMkdir = Mkdir;
    t.osFork = Fork;
    t.osWaitpid = Waitpid;
}

}  // namespace rec

// ============================================================================
// One run of the installer in a process of its own
// ============================================================================

struct Report {
    int exitCode;
    long calls;
    long completion;  // recorded runs: the last call before the completion line
    char row21[81];
    char row0[81];
    char keys[17];
    char screen[25][81];
    long breaches;
};

struct Outcome {
    bool reported = false;
    bool hung = false;
    Report r = {};
    std::vector<Call> log;
    std::string stderrText;
    double seconds = 0;
};

void RunWhole() { tv::RunInstaller(); }

// Runs the installer from C:\DOWNLOAD of the drive (whose host directory
// holding "c" is base), recorded or not, within limit seconds.
Outcome RunInstaller(const tvtest::TempDrive& drive, bool record, double limit) {
    Outcome o;
    const std::string base = drive.Beside("");
    const std::string runBase = base.substr(0, base.size() - 1);
    const std::string logPath = base + "runner.log";
    tvtest::ChildRun run = tvtest::RunInChildProcess(logPath, limit, [&](int report) {
        if (chdir(drive.Path("DOWNLOAD").c_str()) != 0) _exit(3);
        tvtest::ResetRun(true);
        if (record) rec::Install(runBase + "/c");
        faults::Install();
        faults::ConfineTo(runBase);
        script::SetProgram(drive.Path("DOWNLOAD/TL-1062V.EXE").c_str());
        tvtest::PushDialogKeys("C:\\TOLLVANE");
        int code = script::Run(RunWhole);
        Report r = {};
        r.exitCode = code;
        r.calls = faults::Calls();
        r.completion = rec::completion ? rec::completion : r.calls;
        r.breaches = faults::Breaches();
        faults::Restore();
        snprintf(r.row21, sizeof r.row21, "%s", script::ScreenRow(21).c_str());
        snprintf(r.row0, sizeof r.row0, "%s", script::ScreenRow(0).c_str());
        for (int row = 0; row < 25; ++row) snprintf(r.screen[row], 81, "%s", script::ScreenRow(row).c_str());
        for (int i = 0; i < 16 && bios::BufferedKeyCount() > 0; ++i)
            r.keys[i] = static_cast<char>(bios::TakeBufferedKey() & 0xFF);
        std::string log = record ? Encode(rec::calls) : std::string();
        tvtest::WriteAll(report, &r, sizeof r);
        tvtest::WriteAll(report, log.data(), log.size());
    });
    if (run.failure) return o;
    o.hung = !run.ended;
    o.seconds = run.seconds;
    o.reported = run.ended && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0 &&
                 run.report.size() >= sizeof(Report);
    if (o.reported) {
        memcpy(&o.r, run.report.data(), sizeof o.r);
        o.log = Decode(run.report.substr(sizeof o.r));
    }
    o.stderrText = ReadHost(logPath);
    return o;
}

// ============================================================================
// The recorded run of each install
// ============================================================================

struct Recorded {
    bool good = false;
    std::string why;
    Install kind = Install::kFresh;
    std::string base;      // host directory of C:\ in the recorded run
    Tree before, after;    // the drive before and after the run
    std::vector<Call> log;
    long calls = 0, completion = 0;
    long archiverWait = 0;  // the call that waited for PKZIP (upgrades)
    double seconds = 0;
    time_t started = 0;    // files dated before this were dated by the run or before it
};

const Recorded& TheRecord(Install kind) {
    static std::map<Install, Recorded> done;
    auto it = done.find(kind);
    if (it != done.end()) return it->second;
    Recorded& rc = done[kind];
    rc.kind = kind;
    const LoadedInputs& in = TheInputs();
    if (!in.good) {
        rc.why = in.why;
        return rc;
    }
    tvtest::TempDrive drive(RunsParent());  // COMSPEC and PATH: the fixture's StandinEnv
    MakeInstall(drive, kind);
    rc.base = drive.Path("");
    rc.before = HostTree(rc.base);
    rc.started = time(nullptr);
    Outcome o = RunInstaller(drive, true, 60);
    if (!o.reported) {
        rc.why = "the recorded run did not report: " + o.stderrText;
        return rc;
    }
    rc.after = HostTree(rc.base);
    rc.log = o.log;
    rc.calls = o.r.calls;
    rc.completion = o.r.completion;
    rc.seconds = o.seconds;
    for (const Call& c : rc.log)
        if (c.op == Op::kChildPut && c.path == rc.base + "/TOLLVANE/OLD-CFG.ZIP") rc.archiverWait = c.n;
    bool complete = o.r.exitCode == 0 && (std::string(o.r.row21).compare(0, rec::kUpgradeLine.size(),
                                                                          rec::kUpgradeLine) == 0 ||
                                          std::string(o.r.keys) == "TL\r");
    if (!complete) {
        rc.why = "the recorded run did not complete: exit " + std::to_string(o.r.exitCode) + ", " + o.r.row21;
        return rc;
    }
    if (o.r.breaches) {
        rc.why = "the recorded run changed files off its directory";
        return rc;
    }
    rc.good = true;
    if (getenv("TV_POWERCUT_DUMP"))
        for (const Call& c : rc.log)
            fprintf(stderr, "%ld %s fd=%d %s %s\n", c.n, OpName(c.op), c.fd, c.path.c_str(), c.path2.c_str());
    return rc;
}

// ============================================================================
// Replay and cut
// ============================================================================

// The recorded run replayed into the in-memory drive, call by call: Advance
// goes on to a call, Cut gives the drive that a cut there leaves (the cut made
// in a forked copy, so that the replay goes on from where it stands).
class Replay {
  public:
    explicit Replay(const Recorded& rc) : rc_(rc) {
        memfs::Reset();
        memfs::SetRoot(geteuid() == 0);
        for (size_t i = 1; i < rc.base.size(); ++i)
            if (rc.base[i] == '/') memfs::MakeDir(rc.base.substr(0, i));
        memfs::MakeDir(rc.base);
        for (const auto& [rel, en] : rc.before) {
            std::string p = rc.base + "/" + rel;
            if (en.dir) memfs::MakeDir(p, en.mode);
            else
                memfs::PutFile(p, memfs::Bytes(reinterpret_cast<const uint8_t*>(en.data.data()),
                                               reinterpret_cast<const uint8_t*>(en.data.data()) + en.data.size()),
                               en.mode, en.mtime);
        }
    }
    ~Replay() { memfs::Clear(); }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // Replays the calls up to call upTo (those before it already replayed).
    // The calls that the memory drive did not take as the host did are in
    // Wrong().
    void Advance(long upTo) {
        memfs::Install();
        for (; next_ < rc_.log.size() && rc_.log[next_].n <= upTo; ++next_) Take(rc_.log[next_]);
        sys::ResetSyscalls();
    }
    const std::string& Wrong() const { return wrong_; }

    // The drive below C:\ that a cut now leaves; the replay stays as it was.
    Tree Cut(memfs::Cut model, uint64_t seed) const {
        int fds[2];
        if (pipe(fds) != 0) return {};
        fflush(stdout);
        fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            // Each entry as it stands, or (most of them) the word that it is
            // as before the run or as after it: the bytes are not copied.
            close(fds[0]);
            memfs::PowerCut(model, seed);
            std::string out;
            std::vector<std::string> todo = {""};
            while (!todo.empty()) {
                std::string rel = todo.back();
                todo.pop_back();
                for (std::string name : memfs::List(rc_.base + (rel.empty() ? "" : "/" + rel))) {
                    bool dir = name.back() == '/';
                    if (dir) name.pop_back();
                    std::string r = rel.empty() ? name : rel + "/" + name;
                    struct stat st;
                    memfs::Stat(rc_.base + "/" + r, st);
                    const memfs::Bytes* b = dir ? nullptr : memfs::FileData(rc_.base + "/" + r);
                    auto same = [&](const Tree& t) {
                        const Entry* e = At(t, r);
                        return e && e->dir == dir && e->mode == (st.st_mode & 07777) &&
                               (dir || (e->mtime == st.st_mtime && e->data.size() == b->size() &&
                                        memcmp(e->data.data(), b->data(), b->size()) == 0));
                    };
                    PutStr(out, r);
                    if (dir) todo.push_back(r);
                    int64_t as = same(rc_.before) ? 1 : same(rc_.after) ? 2 : 0;
                    PutNum(out, as);
                    if (as) continue;
                    PutNum(out, dir);
                    PutNum(out, st.st_mode & 07777);
                    PutNum(out, st.st_mtime);
                    PutStr(out, dir ? std::string() : std::string(reinterpret_cast<const char*>(b->data()), b->size()));
                }
            }
            tvtest::WriteAll(fds[1], out.data(), out.size());
            _exit(0);
        }
        close(fds[1]);
        std::string in;
        char buf[65536];
        for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) != 0;) {
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) break;
            in.append(buf, static_cast<size_t>(r));
        }
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        Tree t;
        for (size_t at = 0; at < in.size();) {
            std::string rel = GetStr(in, at);
            int64_t as = GetNum(in, at);
            if (as) {
                t[rel] = *At(as == 1 ? rc_.before : rc_.after, rel);
                continue;
            }
            Entry& en = t[rel];
            en.dir = GetNum(in, at) != 0;
            en.mode = static_cast<mode_t>(GetNum(in, at));
            en.mtime = static_cast<time_t>(GetNum(in, at));
            en.data = GetStr(in, at);
        }
        return t;
    }

    // The drive as the replay stands, with no cut.
    Tree Now() const { return MemTree(rc_.base); }

  private:
    void Bad(const Call& c, const char* what) {
        if (wrong_.size() < 400)
            wrong_ += std::string(OpName(c.op)) + " " + c.path + " at " + std::to_string(c.n) + ": " + what + "; ";
    }
    int FdOf(int fd) const {
        auto it = fds_.find(fd);
        return it == fds_.end() ? -1 : it->second;
    }
    void Take(const Call& c) {
        sys::Table& t = sys::table;
        int fd = FdOf(c.fd);
        switch (c.op) {
            case Op::kOpen: {
                int m = t.osOpen(c.path.c_str(), c.flags, c.mode);
                if (m < 0) Bad(c, strerror(errno));
                else fds_[c.fd] = m;
                break;
            }
            case Op::kClose:
                if (fd >= 0) t.osClose(fd);
                fds_.erase(c.fd);
                break;
            case Op::kWrite:
                if (fd < 0) break;
                if (t.osLseek(fd, c.off, SEEK_SET) != c.off ||
                    t.osWrite(fd, c.data.data(), c.data.size()) != static_cast<ssize_t>(c.data.size()))
                    Bad(c, "short");
                break;
            case Op::kTruncate:
                if (fd >= 0 && t.osFtruncate(fd, c.off) != 0) Bad(c, strerror(errno));
                break;
            case Op::kChmod:
                if (fd >= 0) t.osFchmod(fd, c.mode);
                break;
            case Op::kTimes:
                if (fd >= 0) t.osFutimens(fd, c.times);
                break;
            case Op::kFsync:
                if (fd >= 0 && t.osFsync(fd) != 0) Bad(c, strerror(errno));
                break;
            case Op::kUnlink:
            case Op::kChildRemove:
                if (t.osUnlink(c.path.c_str()) != 0) Bad(c, strerror(errno));
                break;
            case Op::kRename:
                if (t.osRename(c.path.c_str(), c.path2.c_str()) != 0) Bad(c, strerror(errno));
                break;
            case Op::kMkdir:
                if (t.osMkdir(c.path.c_str(), c.mode) != 0) Bad(c, strerror(errno));
                break;
            case Op::kChildMkdir:
                t.osMkdir(c.path.c_str(), c.mode);
                break;
            case Op::kChildPut: {
                // Written as the program wrote it: nothing of it flushed.
                int m = t.osOpen(c.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, c.mode);
                if (m < 0) {
                    Bad(c, strerror(errno));
                    break;
                }
                t.osWrite(m, c.data.data(), c.data.size());
                t.osFchmod(m, c.mode);
                struct timespec ts[2] = {{0, UTIME_OMIT}, c.times[1]};
                t.osFutimens(m, ts);
                t.osClose(m);
                break;
            }
        }
    }

    const Recorded& rc_;
    size_t next_ = 0;
    std::map<int, int> fds_;  // the run's descriptor -> the memory drive's
    std::string wrong_;
};

// Writes tree into the (empty) drive.
void Materialise(const Tree& tree, const tvtest::TempDrive& drive) {
    for (const auto& [rel, en] : tree) {
        std::string p = drive.Path(rel);
        if (en.dir) {
            mkdir(p.c_str(), 0755);
            continue;
        }
        WriteHost(p, en.data, en.mode);
        SetMtime(p, en.mtime);
    }
    for (auto it = tree.rbegin(); it != tree.rend(); ++it)  // a read-only directory last
        if (it->second.dir) chmod(drive.Path(it->first).c_str(), it->second.mode);
}

// ============================================================================
// What a cut and a rerun must leave
// ============================================================================

// Little-endian numbers of a ZIP header.
uint32_t Le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

// Whether zip's central directory lists exactly want (name -> bytes), sizes and CRC-32 as they are.
bool ArchiveHolds(const std::string& zip, const std::map<std::string, std::string>& want) {
    size_t end = zip.size() >= 22 ? zip.rfind(std::string("PK\x05\x06", 4)) : std::string::npos;
    if (end == std::string::npos || end + 22 > zip.size()) return false;
    uint32_t count = Le(zip, end + 10, 2), at = Le(zip, end + 16, 4);
    std::map<std::string, std::string> held, expected;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > zip.size() || zip.compare(at, 4, std::string("PK\x01\x02", 4)) != 0) return false;
        uint32_t nameLen = Le(zip, at + 28, 2), extra = Le(zip, at + 30, 2), comment = Le(zip, at + 32, 2);
        held[zip.substr(at + 46, nameLen)] = std::to_string(Le(zip, at + 24, 4)) + " " + std::to_string(Le(zip, at + 16, 4));
        at += 46 + nameLen + extra + comment;
    }
    for (const auto& [name, bytes] : want) {
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
        expected[name] = std::to_string(bytes.size()) + " " + std::to_string(crc);
    }
    return held == expected;
}

std::string Data(const Tree& t, const std::string& rel, bool& present) {
    const Entry* e = At(t, rel);
    present = e && !e->dir;
    return present ? e->data : std::string();
}

// The archive as a cut leaves it: the earlier archive under one of its two
// names, or a sound new one (the recorded run's). "" when so.
std::string ArchiveProblem(const Recorded& rc, const Tree& t) {
    if (rc.kind != Install::kUpgrade) return "";
    const Inputs& in = TheInputs();
    bool zip = false, aside = false;
    std::string z = Data(t, "TOLLVANE/OLD-CFG.ZIP", zip), s = Data(t, "TOLLVANE/OLD-CFG.$$$", aside);
    bool newOne = false;
    std::string fin = Data(rc.after, "TOLLVANE/OLD-CFG.ZIP", newOne);
    if (zip && (z == in.earlierArchive || z == fin)) return "";
    if (aside && s == in.earlierArchive) return "";
    return std::string("neither a sound OLD-CFG.ZIP nor the earlier archive: OLD-CFG.ZIP ") +
           (zip ? std::to_string(z.size()) + " bytes" : "missing") + ", OLD-CFG.$$$ " +
           (aside ? std::to_string(s.size()) + " bytes" : "missing");
}

// What a cut leaves wrong, before any rerun.
std::vector<std::string> CutProblems(const Recorded& rc, const Tree& t, bool complete) {
    const Inputs& in = TheInputs();
    std::vector<std::string> bad;
    for (const char* name : tv::kBuiltInNames) {
        const Entry* e = At(t, std::string("TOLLVANE/") + name);
        bool isNew = e && e->data == in.members.at(name) && e->mtime == in.releaseStamp;
        bool isOld = e && rc.kind == Install::kUpgrade && e->data == in.earlier.at(name) && e->mtime == kEarlierDate;
        if (e && !isNew && !isOld)
            bad.push_back(std::string(name) + " holds neither the earlier file nor the new one (" +
                          std::to_string(e->data.size()) + " of " + std::to_string(in.members.at(name).size()) +
                          " bytes" + (e->data == in.members.at(name) ? ", undated" : "") + ")");
        if (complete && !isNew) bad.push_back(std::string("complete, but ") + name + " is not the new file");
    }
    for (const char* rel0 : {"TOLLVANE/TOLLVAN.INS", "TOLLVANE/TOLLVAN.FCN", "DOWNLOAD/TOLLVAN.INS"}) {
        const std::string rel = rel0, name = rel;
        const Entry* e = At(t, rel);
        const Entry* was = At(rc.before, rel);
        const Entry* now = At(rc.after, rel);
        if (e && !(was && was->data == e->data) && !(now && now->data == e->data))
            bad.push_back(std::string(name) + " holds neither its old nor its new content");
        if (complete && now && !(e && e->data == now->data))
            bad.push_back(std::string("complete, but ") + name + " is not saved");
    }
    for (const auto& [rel, en] : rc.before) {
        bool user = rel.size() > 4 && (rel.compare(rel.size() - 4, 4, ".AUT") == 0 ||
                                       rel.compare(rel.size() - 4, 4, ".DSI") == 0 || rel == "TOLLVANE/TOLLVAN.CFG");
        if (!user) continue;
        const Entry* e = At(t, rel);
        if (!e || !(*e == en)) bad.push_back(rel + (e ? " changed" : " lost"));
    }
    std::string a = ArchiveProblem(rc, t);
    if (!a.empty()) bad.push_back(a);
    return bad;
}

const std::set<std::string>& MemberNames() {
    static const std::set<std::string> names(std::begin(tv::kBuiltInNames), std::end(tv::kBuiltInNames));
    return names;
}

// What a rerun on the cut drive leaves wrong.
std::vector<std::string> RerunProblems(const Recorded& rc, const Tree& cut, const Outcome& o, const Tree& t) {
    const Inputs& in = TheInputs();
    std::vector<std::string> bad;
    if (o.hung) return {"the rerun did not end"};
    if (!o.reported) return {"the rerun ended without a report: " + o.stderrText.substr(0, 300)};
    bool upgraded = std::string(o.r.row21).compare(0, rec::kUpgradeLine.size(), rec::kUpgradeLine) == 0;
    bool handedOver = std::string(o.r.keys) == "TL\r";
    if (o.r.exitCode != 0 || (!upgraded && !handedOver)) {
        std::string screen;
        for (const auto& row : o.r.screen) {
            std::string s = row;
            s = s.substr(0, s.find_last_not_of(' ') + 1);
            if (!s.empty()) screen += " | " + s;
        }
        bad.push_back("the rerun ended with exit " + std::to_string(o.r.exitCode) + screen.substr(0, 400));
    }
    if (o.r.breaches) bad.push_back("the rerun changed files off its directory");
    for (const char* name : tv::kBuiltInNames) {
        const Entry* e = At(t, std::string("TOLLVANE/") + name);
        if (!e || e->data != in.members.at(name) || e->mtime != in.releaseStamp)
            bad.push_back(std::string("after the rerun ") + name + (e ? " is not the new file, dated" : " is missing"));
    }
    for (const auto& [rel, en] : rc.before) {
        bool user = rel.size() > 4 && (rel.compare(rel.size() - 4, 4, ".AUT") == 0 ||
                                       rel.compare(rel.size() - 4, 4, ".DSI") == 0 || rel == "TOLLVANE/TOLLVAN.CFG");
        const Entry* e = At(t, rel);
        if (user && (!e || !(*e == en))) bad.push_back("after the rerun " + rel + (e ? " changed" : " lost"));
    }
    bool ins = false;
    std::string settings = Data(t, "TOLLVANE/TOLLVAN.INS", ins);
    bool insWas = false;
    if (!ins || settings != Data(rc.after, "TOLLVANE/TOLLVAN.INS", insWas)) bad.push_back("after the rerun TOLLVAN.INS is not saved");
    if (rc.kind == Install::kUpgrade) {
        bool zip = false;
        std::string z = Data(t, "TOLLVANE/OLD-CFG.ZIP", zip);
        std::map<std::string, std::string> want;
        bool p = false;
        for (const char* name : kExported) want[name] = Data(t, std::string("TOLLVANE/") + name, p);
        bool kept = false;  // the recorded run's archive, which no cut touched
        std::string recorded = Data(rc.after, "TOLLVANE/OLD-CFG.ZIP", kept);
        if (!zip || (!ArchiveHolds(z, want) && z != in.earlierArchive && z != recorded))
            bad.push_back("after the rerun OLD-CFG.ZIP is neither the new export nor the earlier archive");
    }
    // No stray file: the members, the user's files, the settings, the marker,
    // the export and its archive in C:\TOLLVANE; C:\DOWNLOAD as it was.
    std::set<std::string> allowed = {"TOLLVAN.INS", "TOLLVAN.FCN", "TOLLVAN.AUT", "OLD-CFG.ZIP"};
    for (const char* name : kUserFiles) allowed.insert(name);
    for (const auto& [rel, en] : t) {
        if (rel == "TOLLVANE" || rel == "DOWNLOAD" || rel == "DOWNLOAD/TOLLVAN.INS") continue;
        if (rel.compare(0, 9, "TOLLVANE/") == 0) {
            std::string name = rel.substr(9);
            if (!MemberNames().count(name) && !allowed.count(name)) bad.push_back("after the rerun a stray " + rel);
        } else if (!At(rc.before, rel) && !At(cut, rel)) {
            bad.push_back("after the rerun a stray " + rel);
        } else if (rel.compare(0, 9, "DOWNLOAD/") == 0 && !(*At(rc.before, rel) == en)) {
            bad.push_back("after the rerun " + rel + " changed");
        }
    }
    for (const auto& [rel, en] : rc.before)
        if (rel.compare(0, 9, "DOWNLOAD/") == 0 && !At(t, rel)) bad.push_back("after the rerun " + rel + " is gone");
    return bad;
}

// What a rerun on the cut drive leaves wrong, each on a line of its own; "" for
// nothing. A drive judged before (by its whole content, in verdicts) is not
// run again; reruns counts those that ran.
std::string RerunVerdict(const Recorded& rc, const Tree& cut, std::map<size_t, std::string>& verdicts, long& reruns) {
    std::string key;
    for (const auto& [rel, en] : cut)
        key += rel + '\0' + std::to_string(en.mode) + ' ' + std::to_string(en.mtime) + '\0' + en.data + '\0';
    size_t h = std::hash<std::string>()(key);
    auto seen = verdicts.find(h);
    if (seen != verdicts.end()) return seen->second;
    tvtest::TempDrive drive(RunsParent());
    Materialise(cut, drive);
    const bool show = getenv("TV_POWERCUT_SHOW") != nullptr;  // the drives kept, to look at a finding
    if (show) std::system(("rm -rf /tmp/power-cut && cp -a '" + drive.Beside("") + "' /tmp/power-cut").c_str());
    Outcome o = RunInstaller(drive, false, 60);
    ++reruns;
    std::string verdict;
    for (const std::string& b : RerunProblems(rc, cut, o, HostTree(drive.Path("")))) verdict += "\n    " + b;
    if (!verdict.empty() && show) {
        std::system(("rm -rf /tmp/power-keep && cp -a '" + drive.Beside("") + "' /tmp/power-keep").c_str());
        verdict += "\n    rerun: exit " + std::to_string(o.r.exitCode) + ", row 21 " + o.r.row21;
    }
    return verdicts[h] = verdict;
}

// ============================================================================
// The persistence model itself
// ============================================================================

class PowerCutDrive : public testing::Test {
  protected:
    void SetUp() override {
        memfs::Reset();
        memfs::MakeDir("/c");
        memfs::PutFile("/c/OLD.TXT", {'o', 'l', 'd'}, 0644, 1000);
        memfs::Install();
    }
    void TearDown() override {
        sys::ResetSyscalls();
        memfs::Clear();
    }
    static int Make(const char* path, const std::string& bytes) {
        int fd = sys::table.osOpen(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        sys::table.osWrite(fd, bytes.data(), bytes.size());
        return fd;
    }
    static void Sync(const char* path) {
        int fd = sys::table.osOpen(path, O_RDONLY, 0);
        EXPECT_EQ(sys::table.osFsync(fd), 0);
        sys::table.osClose(fd);
    }
    static std::string Held(const char* path) {
        memfs::Bytes b;
        if (!memfs::GetFile(path, b)) return "<none>";
        return std::string(b.begin(), b.end());
    }
};

// Each sequence of calls, cut under each of the two fixed models: what each
// name holds afterwards.
TEST_F(PowerCutDrive, WhatACutKeeps) {
    struct Case {
        const char* what;
        void (*calls)();
        const char* name;
        const char* lostAll;    // under kLoseAll
        const char* keptNames;  // under kKeepNames
    };
    const Case cases[] = {
        {"a new file, nothing flushed", [] { sys::table.osClose(Make("/c/NEW.TXT", "new")); }, "/c/NEW.TXT",
         "<none>", ""},
        {"a new file flushed, its directory not", [] {
             int fd = Make("/c/NEW.TXT", "new");
             sys::table.osFsync(fd);
             sys::table.osClose(fd);
         }, "/c/NEW.TXT", "<none>", "new"},
        {"a new file and its directory flushed", [] {
             int fd = Make("/c/NEW.TXT", "new");
             sys::table.osFsync(fd);
             sys::table.osClose(fd);
             Sync("/c");
         }, "/c/NEW.TXT", "new", "new"},
        {"a new name flushed before the data", [] {
             sys::table.osClose(Make("/c/NEW.TXT", "new"));
             Sync("/c");
         }, "/c/NEW.TXT", "", ""},
        {"write-back started, not waited for", [] {
             int fd = Make("/c/NEW.TXT", "new");
             sys::table.osSyncFileRange(fd, 0, 0, 2);
             sys::table.osClose(fd);
             Sync("/c");
         }, "/c/NEW.TXT", "", ""},
        {"a rename over a file, the data flushed, the directory not", [] {
             int fd = Make("/c/T.TMP", "new");
             sys::table.osFsync(fd);
             sys::table.osClose(fd);
             sys::table.osRename("/c/T.TMP", "/c/OLD.TXT");
         }, "/c/OLD.TXT", "old", "new"},
        {"a rename over a file before its data", [] {
             sys::table.osClose(Make("/c/T.TMP", "new"));
             sys::table.osRename("/c/T.TMP", "/c/OLD.TXT");
         }, "/c/OLD.TXT", "old", ""},
        {"an old file rewritten in place, not flushed", [] {
             sys::table.osClose(Make("/c/OLD.TXT", "rewritten"));
         }, "/c/OLD.TXT", "old", "old"},
        {"an unlink not flushed", [] { sys::table.osUnlink("/c/OLD.TXT"); }, "/c/OLD.TXT", "old", "<none>"},
        {"an unlink flushed", [] {
             sys::table.osUnlink("/c/OLD.TXT");
             Sync("/c");
         }, "/c/OLD.TXT", "<none>", "<none>"},
        {"a directory made, not flushed, with a flushed file in it", [] {
             sys::table.osMkdir("/c/SUB", 0755);
             int fd = Make("/c/SUB/F.TXT", "f");
             sys::table.osFsync(fd);
             sys::table.osClose(fd);
             Sync("/c/SUB");
         }, "/c/SUB/F.TXT", "<none>", "f"},
    };
    for (const Case& k : cases) {
        for (memfs::Cut model : {memfs::Cut::kLoseAll, memfs::Cut::kKeepNames}) {
            SCOPED_TRACE(std::string(k.what) + (model == memfs::Cut::kLoseAll ? ", lose all" : ", keep names"));
            SetUp();
            k.calls();
            memfs::PowerCut(model);
            EXPECT_EQ(Held(k.name), model == memfs::Cut::kLoseAll ? k.lostAll : k.keptNames);
            EXPECT_EQ(memfs::OpenFiles(), 0);
            EXPECT_EQ(memfs::UnflushedChanges(), 0u);
            EXPECT_EQ(memfs::UnflushedFiles(), 0u);
            TearDown();
        }
    }
}

// The random models: the same seed, the same cut; over seeds, each of the
// outcomes that the model allows, and never one it does not. In order, a
// directory's later change never survives without its earlier ones.
TEST_F(PowerCutDrive, RandomCutsAreReproducibleAndVaried) {
    for (memfs::Cut model : {memfs::Cut::kRandom, memfs::Cut::kRandomUnordered}) {
        const bool ordered = model == memfs::Cut::kRandom;
        SCOPED_TRACE(ordered ? "in order" : "unordered");
        auto run = [this, model](uint64_t seed) {
            SetUp();
            sys::table.osClose(Make("/c/T.TMP", "0123456789"));
            sys::table.osRename("/c/T.TMP", "/c/OLD.TXT");
            sys::table.osClose(Make("/c/B.TXT", "bbb"));
            memfs::PowerCut(model, seed);
            std::string got = Held("/c/OLD.TXT") + "|" + Held("/c/T.TMP") + "|" + Held("/c/B.TXT");
            TearDown();
            return got;
        };
        std::set<std::string> seen;
        for (uint64_t seed = 1; seed <= 300; ++seed) {
            std::string got = run(seed);
            EXPECT_EQ(got, run(seed)) << "seed " << seed;
            seen.insert(got);
            // The rename is one change: the file is under one of its names, never both.
            EXPECT_TRUE(got.find("<none>|") != std::string::npos || got.compare(0, 4, "old|") == 0) << got;
            // B.TXT was made after the rename: in order, never without it.
            if (ordered && got.compare(got.size() - 6, 6, "<none>") != 0)
                EXPECT_NE(got.compare(0, 4, "old|"), 0) << got;
        }
        EXPECT_TRUE(seen.count("old|<none>|<none>"));      // nothing kept
        EXPECT_TRUE(seen.count("0123456789|<none>|bbb"));  // everything
        EXPECT_EQ(seen.count("old|<none>|bbb"), ordered ? 0u : 1u);  // the last change alone
        bool prefix = false, empty = false;
        for (const std::string& s : seen) {
            std::string first = s.substr(0, s.find('|'));
            prefix = prefix || (first.size() > 0 && first.size() < 10 && first != "old" &&
                                first == std::string("0123456789").substr(0, first.size()));
            empty = empty || first.empty();
        }
        EXPECT_TRUE(prefix) << "no cut kept the first bytes alone";
        EXPECT_TRUE(empty) << "no cut kept the name without the bytes";
    }
}

// A flush that fails keeps nothing; the harness's own files are on stable
// storage from the start.
TEST_F(PowerCutDrive, AFailedFlushKeepsNothing) {
    int fd = Make("/c/NEW.TXT", "new");
    memfs::SetFlushError(EIO);
    EXPECT_NE(sys::table.osFsync(fd), 0);
    sys::table.osClose(fd);
    memfs::SetFlushError(0);
    Sync("/c");
    memfs::PowerCut(memfs::Cut::kLoseAll);
    EXPECT_EQ(Held("/c/NEW.TXT"), "");
    EXPECT_EQ(Held("/c/OLD.TXT"), "old");
    struct stat st;
    ASSERT_TRUE(memfs::Stat("/c/OLD.TXT", st));
    EXPECT_EQ(st.st_mtime, 1000);
}

// ============================================================================
// The recorded runs
// ============================================================================

class PowerCut : public testing::Test {
  protected:
    tvtest::StandinEnv env_;
};

// Replayed whole, with no cut, the log gives the drive the run left: the
// recording misses nothing that the checks look at.
TEST_F(PowerCut, TheLogReplaysEachRunWhole) {
    for (Install kind : {Install::kFresh, Install::kUpgrade}) {
        SCOPED_TRACE(InstallName(kind));
        const Recorded& rc = TheRecord(kind);
        ASSERT_TRUE(rc.good) << rc.why;
        Replay replay(rc);
        replay.Advance(rc.calls);
        EXPECT_EQ(replay.Wrong(), "");
        Tree t = replay.Now();
        std::string diff;
        // Dates that the run set itself are compared; the others are the
        // clock's, of the host here and of the memory drive there.
        for (const auto& [rel, en] : rc.after) {
            const Entry* e = At(t, rel);
            if (!e || e->dir != en.dir || e->data != en.data || e->mode != en.mode ||
                (!en.dir && en.mtime < rc.started && e->mtime != en.mtime))
                diff += " " + rel + (e ? " differs" : " missing");
        }
        for (const auto& [rel, en] : t)
            if (!At(rc.after, rel)) diff += " " + rel + " extra";
        EXPECT_EQ(diff, "");
        EXPECT_GT(rc.completion, 0);
        EXPECT_LE(rc.completion, rc.calls);
        printf("[ powercut ] %s: %ld calls in %.2f s, %zu logged, complete after call %ld\n", InstallName(kind), rc.calls,
               rc.seconds, rc.log.size(), rc.completion);
    }
}

// The checks see what a bad cut leaves.
TEST_F(PowerCut, TheChecksSeeABadCut) {
    const Recorded& rc = TheRecord(Install::kUpgrade);
    ASSERT_TRUE(rc.good) << rc.why;
    struct Case {
        const char* what;
        void (*spoil)(Tree&);
        const char* problem;
    };
    const Case cases[] = {
        {"a short member", [](Tree& t) { t["TOLLVANE/TLNET.066"].data.resize(100); }, "TLNET.066 holds neither"},
        {"an empty member", [](Tree& t) { t["TOLLVANE/TL.EXE"].data.clear(); }, "TL.EXE holds neither"},
        {"settings half written", [](Tree& t) { t["TOLLVANE/TOLLVAN.INS"].data.resize(3); }, "TOLLVAN.INS holds neither"},
        {"a user's file lost", [](Tree& t) { t.erase("TOLLVANE/MODEM.DSI"); }, "MODEM.DSI lost"},
        {"both archives gone", [](Tree& t) { t["TOLLVANE/OLD-CFG.ZIP"].data.clear(); t.erase("TOLLVANE/OLD-CFG.$$$"); },
         "neither a sound OLD-CFG.ZIP"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Tree t = rc.after;
        EXPECT_TRUE(CutProblems(rc, t, true).empty());
        k.spoil(t);
        std::string all;
        for (const std::string& b : CutProblems(rc, t, false)) all += b + "; ";
        EXPECT_NE(all.find(k.problem), std::string::npos) << all;
    }
}

// The last saved configuration: a cut after any call from the archiver's end
// to the end of the run, with the archiver's writes unflushed until someone
// flushes them and every directory change kept, leaves a sound new archive or
// the earlier one.
TEST_F(PowerCut, TheLastSavedConfigurationSurvivesEveryCutAfterTheArchiver) {
    const Recorded& rc = TheRecord(Install::kUpgrade);
    ASSERT_TRUE(rc.good) << rc.why;
    ASSERT_GT(rc.archiverWait, 0) << "the recorded upgrade never ran PKZIP";
    // A call that changes nothing leaves the drive of the call before it: the
    // cuts that differ are those after the archiver's wait and after each
    // logged call since.
    std::vector<long> points;
    for (const Call& c : rc.log)
        if (c.n >= rc.archiverWait && (points.empty() || points.back() != c.n)) points.push_back(c.n);
    long cuts = 0, failed = 0;
    Replay replay(rc);
    for (long n : points) {
        replay.Advance(n);
        for (memfs::Cut model : {memfs::Cut::kKeepNames, memfs::Cut::kLoseAll}) {
            std::string a = ArchiveProblem(rc, replay.Cut(model, 0));
            ++cuts;
            if (a.empty()) continue;
            if (++failed <= 5) ADD_FAILURE() << "cut after call " << n << ": " << a;
        }
    }
    printf("[ powercut ] archive: %ld cuts after the archiver (calls %ld to %ld, %zu that change the drive), "
           "%ld failed\n", cuts, rc.archiverWait, rc.calls, points.size(), failed);
}

// The findings of the sweeps, each at the cut that showed it: the cut leaves
// nothing wrong, and the installer run again on it ends well.
TEST_F(PowerCut, FoundFindingsStayMended) {
    const Recorded& rc = TheRecord(Install::kUpgrade);
    ASSERT_TRUE(rc.good) << rc.why;
    struct Case {
        const char* what;
        Op op;
        const char* path;  // below C:\ in the recorded run
        int later;         // the cut is after this many more calls of the kind
        memfs::Cut model;
    };
    const Case cases[] = {
        // PKZIP's archive reached the disk by name but not by its bytes, and
        // the earlier archive's removal with it: neither archive was left.
        {"the earlier archive removed", Op::kUnlink, "TOLLVANE/OLD-CFG.$$$", 0, memfs::Cut::kKeepNames},
        {"the earlier archive removed, a random cut", Op::kUnlink, "TOLLVANE/OLD-CFG.$$$", 0, memfs::Cut::kRandom},
        // The earlier TL.EXE was removed first, and that removal reached the
        // disk before the new TL.EXE: the rerun took the directory for a fresh
        // install and left the earlier release's TLMAILER.EXE in it.
        // (The first removal after the earlier archive's.)
        {"the earlier release's removal begun", Op::kUnlink, "TOLLVANE/OLD-CFG.$$$", 1, memfs::Cut::kKeepNames},
        {"the earlier release removed", Op::kUnlink, "TOLLVANE/TL05.131", 0, memfs::Cut::kKeepNames},
        // PKZIP's archive took its name on the disk while the earlier
        // archive's rename aside, made before, did not: PKZIP had written over
        // the earlier archive's name, and neither archive was left.
        {"PKZIP waited for, changes kept out of order", Op::kChildPut, "TOLLVANE/OLD-CFG.ZIP", 0,
         memfs::Cut::kRandomUnordered},
    };
    std::map<size_t, std::string> verdicts;
    long reruns = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        long n = 0;
        int later = -1;
        for (const Call& c : rc.log) {
            if (c.op != k.op) continue;
            if (later < 0 && c.path == rc.base + "/" + k.path) later = k.later;
            else if (later > 0) --later;
            if (later == 0) {
                n = c.n;
                break;
            }
        }
        ASSERT_GT(n, 0) << "the recorded upgrade makes no such call";
        Replay replay(rc);
        replay.Advance(n);
        ASSERT_EQ(replay.Wrong(), "");
        const bool random = k.model == memfs::Cut::kRandom || k.model == memfs::Cut::kRandomUnordered;
        for (uint64_t seed = 0; seed < (random ? 64u : 1u); ++seed) {
            Tree cut = replay.Cut(k.model, seed);
            std::string all;
            for (const std::string& b : CutProblems(rc, cut, false)) all += "\n    " + b;
            EXPECT_EQ(all + RerunVerdict(rc, cut, verdicts, reruns), "") << "cut after call " << n << ", seed " << seed;
        }
    }
}

// ============================================================================
// Cuts at every call
// ============================================================================

struct Sweep {
    Install kind;
    memfs::Cut model;
    int index, count;
};

const char* ModelName(memfs::Cut m) {
    switch (m) {
        case memfs::Cut::kLoseAll: return "LoseAll";
        case memfs::Cut::kKeepNames: return "KeepNames";
        case memfs::Cut::kRandom: return "Random";
        case memfs::Cut::kRandomUnordered: return "RandomUnordered";
    }
    return "?";
}

void PrintTo(const Sweep& s, std::ostream* os) {
    *os << InstallName(s.kind) << " " << ModelName(s.model) << " " << s.index + 1 << "/" << s.count;
}

std::string SweepName(const testing::TestParamInfo<Sweep>& info) {
    return std::string(info.param.kind == Install::kFresh ? "Fresh" : "Upgrade") + ModelName(info.param.model) + "_" +
           std::to_string(info.param.index + 1) + "of" + std::to_string(info.param.count);
}

long Stride() {
    const char* s = getenv("TV_POWERCUT_STRIDE");
    long v = s ? atol(s) : TV_POWERCUT_STRIDE;
    return v > 0 ? v : 1;
}

class PowerCutSweep : public testing::TestWithParam<Sweep> {
  protected:
    tvtest::StandinEnv env_;
};

TEST_P(PowerCutSweep, EveryCall) {
    const Sweep sw = GetParam();
    const Recorded& rc = TheRecord(sw.kind);
    ASSERT_TRUE(rc.good) << rc.why;
    const long stride = Stride();
    const char* only = getenv("TV_POWERCUT_ONLY");
    // TV_POWERCUT_UNORDERED=1: the random shards keep directory changes out of
    // their order too (see memfs::Cut::kRandomUnordered).
    const char* unordered = getenv("TV_POWERCUT_UNORDERED");
    const memfs::Cut model =
        sw.model == memfs::Cut::kRandom && unordered && *unordered == '1' ? memfs::Cut::kRandomUnordered : sw.model;

    // The cut points: 0 and every call that changed or flushed something.
    std::vector<long> points = {0};
    std::map<long, Op> kindAt;
    for (const Call& c : rc.log)
        if (points.back() != c.n) {
            points.push_back(c.n);
            kindAt[c.n] = c.op;
        }
    // Those of this shard: every stride-th, the first of each kind of call, and
    // every one from the archiver's end to the first flush after it.
    std::set<Op> kinds;
    std::vector<long> mine;
    for (size_t i = 0; i < points.size(); ++i) {
        long n = points[i];
        bool first = n > 0 && kinds.insert(kindAt[n]).second;
        bool archive = rc.archiverWait > 0 && n >= rc.archiverWait && n <= rc.archiverWait + 60;
        bool pick = (i % static_cast<size_t>(stride)) == 0 || first || archive;
        if (only) pick = n == atol(only);
        if (pick) mine.push_back(n);
    }
    // This shard's share of them: every count-th, from its index.
    std::vector<long> share;
    for (size_t i = static_cast<size_t>(sw.index); i < mine.size(); i += static_cast<size_t>(sw.count))
        share.push_back(mine[i]);
    mine.swap(share);

    std::map<size_t, std::string> verdicts;  // surviving drive -> its problems
    long cutsRun = 0, reruns = 0, failed = 0;
    std::set<std::string> findings;
    auto started = std::chrono::steady_clock::now();
    Replay replay(rc);
    for (long n : mine) {
        uint64_t seed = static_cast<uint64_t>(n) * 2654435761u + static_cast<uint64_t>(sw.kind);
        replay.Advance(n);
        ++cutsRun;
        if (!replay.Wrong().empty()) {
            ++failed;
            ADD_FAILURE() << "cut after call " << n << ": the replay went astray: " << replay.Wrong();
            break;
        }
        Tree cut = replay.Cut(model, seed);
        std::vector<std::string> bad = CutProblems(rc, cut, n >= rc.completion);
        std::string verdict = RerunVerdict(rc, cut, verdicts, reruns);
        for (const std::string& b : bad) verdict = "\n    " + b + verdict;
        if (verdict.empty()) continue;
        ++failed;
        findings.insert(verdict.substr(5, verdict.find('\n', 5) - 5));  // its first line
        ADD_FAILURE() << InstallName(sw.kind) << ", " << ModelName(model) << ", cut after call " << n << " of "
                      << rc.calls << " (" << OpName(kindAt[n]) << ")" << verdict;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printf("[ powercut ] %s, %s, shard %d of %d: %ld calls, %zu cut points (the other calls change nothing), "
           "%ld cuts here (stride %ld), %ld reruns, %.1f s, %ld failed, %zu findings\n",
           InstallName(sw.kind), ModelName(model), sw.index + 1, sw.count, rc.calls, points.size(), cutsRun, stride,
           reruns, seconds, failed, findings.size());
    for (const std::string& f : findings) printf("[ powercut ]   finding: %s\n", f.c_str());
    if (!only) EXPECT_GT(cutsRun, 0);
}

std::vector<Sweep> Sweeps(Install kind, int count) {
    std::vector<Sweep> v;
    for (memfs::Cut m : {memfs::Cut::kLoseAll, memfs::Cut::kKeepNames, memfs::Cut::kRandom})
        for (int i = 0; i < count; ++i) v.push_back({kind, m, i, count});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Fresh, PowerCutSweep, testing::ValuesIn(Sweeps(Install::kFresh, 2)), SweepName);
INSTANTIATE_TEST_SUITE_P(Upgrade, PowerCutSweep, testing::ValuesIn(Sweeps(Install::kUpgrade, 3)), SweepName);

}  // namespace
