// Whole upgrades under every single host-call fault. An earlier install that
// holds the user's configuration is upgraded on the scripted backend, with the
// command interpreter and PKZIP stand-ins as real programs, while the Nth host
// call of the run fails (EIO, ENOSPC) or, if it is a read or a write, moves
// fewer bytes than asked (half, or none), for every N up to the number of calls
// of a clean run. Each run goes in a process of its own under a time limit, and
// afterwards:
//   - the run ended through the program's exit, with 0 or 200, the cursor as
//     that end leaves it, and no process of the run still alive;
//   - exit 0 means all 14 members are in place, byte for byte and dated as the
//     release says (or the run was cancelled and nothing of the earlier
//     install changed); exit 200 shows a message that says why;
//   - the user's *.AUT and *.DSI files (and the product's settings) are as
//     they were, bytes and dates;
//   - OLD-CFG.ZIP holds the new export or is the earlier archive (or holds
//     both, where the earlier could not be set aside and PKZIP added to it);
//   - nothing outside the start and install directories changed;
//   - every member name holds the earlier file, the new one or nothing.
// Children forked by the run do not see the fault planned for the run (see
// tests/support/faults.h): it is the installer's Nth call that fails. The
// getenv calls of the drive variables are left out: a getenv cannot fail, and
// its null (no variable) would map C: to the host root, another set-up.
//
// Each mode is a few CTest entries (shards, N taken modulo their count) that
// run side by side. TV_FAULTRUN_ONLY=N runs that N alone, to look at a finding.
// Every run is confined to its own directory (faults::ConfineTo): a change off
// it is refused and counted as a fault of the run.
//
// Contents: the release and its stand-ins, the earlier install, one run in its
// own process, what a run must leave, the helper's own contract, the runs.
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
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "container/format.h"
#include "installer/installer.h"
#include "platform/bios/bios.h"
#include "platform/dos/dos.h"
#include "platform/script/script.h"
#include "support/drive.h"
#include "support/faults.h"
#include "support/standins.h"
#include "support/upgrade.h"

namespace {

using tvtest::ReadHost;
using tvtest::WriteHost;

// ============================================================================
// The release and its stand-ins
// ============================================================================

using tvtest::kEarlierDate;
using tvtest::kUserDate;
using Inputs = tvtest::UpgradeInputs;
using tvtest::kExported;
using tvtest::kUserFiles;
using tvtest::RunsParent;
using tvtest::SetMtime;

const Inputs& TheInputs() {
    static Inputs in;
    static std::string why;
    static bool loaded = tvtest::LoadUpgradeInputs(in, why);
    if (!loaded) ADD_FAILURE() << why;
    return in;
}

// ============================================================================
// The earlier install
// ============================================================================

// A drive C: with the installer and the release ZIP in C:\DOWNLOAD, where the
// run starts, and an earlier release in C:\TOLLVANE with the user's
// configuration and the archive of an earlier upgrade; and files elsewhere on
// the drive and beside it that no run may touch.
class EarlierInstall {
  public:
    EarlierInstall() {
        const Inputs& in = TheInputs();
        tvtest::WriteRelease(drive, in);
        tvtest::WriteEarlierRelease(drive, in, "operator=Fault Run\nsystem=Every Call\n");
        drive.WriteFile("AUTOEXEC.BAT", "PATH C:\\UTIL\r\n");
        drive.MakeDir("UTIL");
        drive.WriteFile("UTIL/EDIT.COM", "editor", 0755);
        drive.MakeDir("MAIL");
        drive.WriteFile("MAIL/INBOX.TXT", "letters\n");
        tvtest::MakeHostDir(drive.Beside("d"));
        WriteHost(drive.Beside("d/BESIDE.TXT"), std::string("off every drive\n"));
    }
    EarlierInstall(const EarlierInstall&) = delete;
    EarlierInstall& operator=(const EarlierInstall&) = delete;

    std::string Inst(const std::string& name) const { return drive.Path("TOLLVANE/" + name); }
    std::string Start() const { return drive.Path("DOWNLOAD"); }
    std::string Program() const { return drive.Path("DOWNLOAD/TL-1062V.EXE"); }
    std::string Base() const { return drive.Beside(""); }

    tvtest::TempDrive drive{RunsParent()};
};

// Host entries under base as "type size mtime" by relative path, links not
// followed, leaving out the start and install directories with everything in
// them, and the runner's log.
std::map<std::string, std::string> Outside(const std::string& base) {
    std::map<std::string, std::string> seen;
    std::vector<std::string> todo = {""};
    while (!todo.empty()) {
        std::string rel = todo.back();
        todo.pop_back();
        DIR* d = opendir((base + "/" + rel).c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string r = rel.empty() ? name : rel + "/" + name;
            if (r == "c/DOWNLOAD" || r == "c/TOLLVANE" || r == "runner.log") continue;
            struct stat st;
            if (lstat((base + "/" + r).c_str(), &st) != 0) continue;
            std::ostringstream s;
            s << (S_ISDIR(st.st_mode) ? 'd' : S_ISREG(st.st_mode) ? 'f' : 'o') << ' ' << st.st_size << ' '
              << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
            seen[r] = s.str();
            if (S_ISDIR(st.st_mode)) todo.push_back(r);
        }
        closedir(d);
    }
    return seen;
}

// ============================================================================
// One run in its own process
// ============================================================================

// How the planned call is made to fail: the nth call of the run with EIO or
// ENOSPC, moving half the bytes or none; or the nth call of one kind with EIO.
enum class Mode : uint8_t { kNone, kEio, kEnospc, kHalf, kNothing, kOfKind };

const char* ModeName(Mode m) {
    switch (m) {
        case Mode::kNone: return "clean";
        case Mode::kEio: return "EIO";
        case Mode::kEnospc: return "ENOSPC";
        case Mode::kHalf: return "half";
        case Mode::kNothing: return "nothing";
        case Mode::kOfKind: return "EIO of a kind";
    }
    return "?";
}

// What the run's process sends back when the installer has ended.
struct Report {
    int exitCode;          // as script::Run gives it: the exit code, -1 when the run returned
    long calls;            // host calls of the run
    char call[24];         // name of the planned call, "" when the run made fewer
    bool cursorVisible;
    bool fullScreen;       // the run drew a full screen
    char keys[17];         // keys left in the keyboard buffer
    char plain[200];       // console output before the full screen
    char screen[25][81];   // the screen's characters, row by row
    long breaches;         // changes refused outside the sandbox (faults::ConfineTo)
    char breach[200];      // the path of the first
    char startDir[256];    // the DOS directory that the run took as its start
    char seenRow21[81];    // the message row as the user saw it at the last key read
};

// How the run's process ended, and what it said.
struct Outcome {
    enum End { kReported, kCrashed, kHung } end = kCrashed;
    Report r = {};
    std::string trace;    // clean run: the names of its calls, a line each
    std::string log;      // what the run's process wrote on its standard error
    bool strays = false;  // processes of the run still alive after it ended
    int status = 0;       // of the run's process
    double seconds = 0;
};

void RunWhole() { tv::RunInstaller(); }

// Row 21, the dialogs' message row, when the program last read a key.
char lastSeenRow21[81];

void SeeRow21(int) { snprintf(lastSeenRow21, sizeof lastSeenRow21, "%s", script::ScreenRow(21).c_str()); }

// What the clean run's getenv, open and rename calls were about, by their
// number in the run: the variable asked for; the file's name, "/create" added
// when made; "FROM>TO".
std::map<long, std::string> callNotes;

char* RecordingGetenv(const char* name) {
    callNotes[faults::Calls()] = name;
    return getenv(name);
}

const char* BaseName(const char* path) {
    const char* base = strrchr(path, '/');
    return base ? base + 1 : path;
}

int RecordingOpen(const char* path, int flags, mode_t mode) {
    callNotes[faults::Calls()] = std::string(BaseName(path)) + (flags & O_CREAT ? "/create" : "");
    return open(path, flags, mode);
}

int RecordingRename(const char* from, const char* to) {
    callNotes[faults::Calls()] = std::string(BaseName(from)) + ">" + BaseName(to);
    return rename(from, to);
}

// The run's process: the installer started in the start directory, with the
// call n (of the kind, for kOfKind) failing as mode says; the report (and for
// a clean run the trace) go to fd. Never returns.
[[noreturn]] void RunInChild(const EarlierInstall& e, Mode mode, long n, size_t kind, int fd) {
    if (chdir(e.Start().c_str()) != 0) _exit(3);
    tvtest::ResetRun(true);
    if (mode == Mode::kNone) {  // the counting wraps these
        sys::table.osGetenv = RecordingGetenv;
        sys::table.osOpen = RecordingOpen;
        sys::table.osRename = RecordingRename;
    }
    faults::Install();
    std::string base = e.Base();
    faults::ConfineTo(base.substr(0, base.size() - 1));
    switch (mode) {
        case Mode::kNone: break;
        case Mode::kEio: faults::FailNth(n, EIO); break;
        case Mode::kEnospc: faults::FailNth(n, ENOSPC); break;
        case Mode::kHalf: faults::HalveNth(n); break;
        case Mode::kNothing: faults::ShortenNth(n, 0); break;
        case Mode::kOfKind: faults::FailNthOf(kind, n, EIO); break;
    }
    script::SetProgram(e.Program().c_str());
    std::string startDir = tvtest::S(dos::CurrentDirectory());
    script::SetReadHook(SeeRow21);
    tvtest::PushDialogKeys("C:\\TOLLVANE");
    int code = script::Run(RunWhole);
    Report r = {};
    r.exitCode = code;
    r.calls = faults::Calls();
    snprintf(r.call, sizeof r.call, "%s", faults::NameOfCall(n));
    r.breaches = faults::Breaches();
    snprintf(r.breach, sizeof r.breach, "%s", faults::FirstBreach().c_str());
    snprintf(r.startDir, sizeof r.startDir, "%s", startDir.c_str());
    memcpy(r.seenRow21, lastSeenRow21, sizeof r.seenRow21);
    // The clean run's calls with their notes: "osGetenv:COMSPEC", "osOpen:TL.EXE/create",
    // "osRename:OLD-CFG.ZIP>OLD-CFG.$$$".
    std::string trace;
    for (long k = 1; mode == Mode::kNone && k <= r.calls; ++k) {
        trace += faults::NameOfCall(k);
        if (callNotes.count(k)) trace += ":" + callNotes[k];
        trace += '\n';
    }
    faults::Restore();
    r.cursorVisible = bios::CursorVisible();
    r.fullScreen = script::FullScreen();
    for (int i = 0; i < 16 && bios::BufferedKeyCount() > 0; ++i)
        r.keys[i] = static_cast<char>(bios::TakeBufferedKey() & 0xFF);
    snprintf(r.plain, sizeof r.plain, "%s", script::PlainOutput().c_str());
    for (int row = 0; row < 25; ++row) snprintf(r.screen[row], 81, "%s", script::ScreenRow(row).c_str());
    tvtest::WriteAll(fd, &r, sizeof r);
    tvtest::WriteAll(fd, trace.data(), trace.size());
    _exit(0);
}

// Runs the installer over e in a process of its own, the call n failing as mode
// says; a run that takes longer than limit seconds is killed, with every
// process it started.
Outcome RunOnce(const EarlierInstall& e, Mode mode, long n, double limit, size_t kind = 0) {
    Outcome o;
    tvtest::ChildRun run = tvtest::RunInChildProcess(e.Base() + "runner.log", limit,
                                                     [&](int report) { RunInChild(e, mode, n, kind, report); });
    if (run.failure) {
        o.log = run.failure;
        return o;
    }
    o.status = run.status;
    o.end = !run.ended ? Outcome::kHung
            : WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0 && run.report.size() >= sizeof(Report)
                ? Outcome::kReported
                : Outcome::kCrashed;
    o.strays = run.strays;
    o.seconds = run.seconds;
    if (o.end == Outcome::kReported) {
        memcpy(&o.r, run.report.data(), sizeof o.r);
        o.trace = run.report.substr(sizeof o.r);
    }
    o.log = ReadHost(e.Base() + "runner.log");
    return o;
}

// ============================================================================
// What a run must leave
// ============================================================================

// What a member name holds after a run.
enum class Held { kNew, kNewUndated, kEarlier, kEarlierRedated, kNothing, kOther };

Held HeldUnder(const EarlierInstall& e, const std::string& name) {
    const Inputs& in = TheInputs();
    struct stat st;
    if (lstat(e.Inst(name).c_str(), &st) != 0) return Held::kNothing;
    if (!S_ISREG(st.st_mode)) return Held::kOther;
    std::string bytes = ReadHost(e.Inst(name));
    if (bytes == in.members.at(name))
        return st.st_mtime == in.releaseStamp ? Held::kNew : Held::kNewUndated;
    if (bytes == in.earlier.at(name)) return st.st_mtime == kEarlierDate ? Held::kEarlier : Held::kEarlierRedated;
    return Held::kOther;
}

// Little-endian numbers of a ZIP header.
uint32_t Le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

// Whether zip is an archive whose central directory lists exactly the files of
// want (name -> bytes), each with its size and CRC-32; why says what differs.
bool ArchiveHolds(const std::string& zip, const std::map<std::string, std::string>& want, std::string& why) {
    size_t end = zip.size() >= 22 ? zip.rfind(std::string("PK\x05\x06", 4)) : std::string::npos;
    if (end == std::string::npos || end + 22 > zip.size()) {
        why = "no ZIP end record in " + std::to_string(zip.size()) + " bytes";
        return false;
    }
    uint32_t count = Le(zip, end + 10, 2), at = Le(zip, end + 16, 4);
    std::map<std::string, std::string> held;  // name -> "size crc"
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > zip.size() || zip.compare(at, 4, std::string("PK\x01\x02", 4)) != 0) {
            why = "a broken central directory";
            return false;
        }
        uint32_t nameLen = Le(zip, at + 28, 2), extra = Le(zip, at + 30, 2), comment = Le(zip, at + 32, 2);
        held[zip.substr(at + 46, nameLen)] = std::to_string(Le(zip, at + 24, 4)) + " " +
                                             std::to_string(Le(zip, at + 16, 4));
        at += 46 + nameLen + extra + comment;
    }
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : want) {
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
        expected[name] = std::to_string(bytes.size()) + " " + std::to_string(crc);
    }
    if (held == expected) return true;
    why = "it holds";
    for (const auto& [name, sc] : held) why += " " + name + (expected.count(name) && expected[name] != sc ? "(other bytes)" : "");
    return false;
}

// What OLD-CFG.ZIP holds after a run.
enum class Archive { kEarlier, kNewExport, kExportAddedToEarlier, kMissing, kOther };

const char* ArchiveName(Archive a) {
    switch (a) {
        case Archive::kEarlier: return "the earlier one";
        case Archive::kNewExport: return "the new export";
        case Archive::kExportAddedToEarlier: return "the new export added to the earlier one";
        case Archive::kMissing: return "none";
        case Archive::kOther: return "something else";
    }
    return "?";
}

// kOther with why when it holds anything but the earlier archive's bytes, the
// export (the user's *.AUT and *.DSI and TOLLVAN.AUT as they stand), or the
// export with the earlier archive's entry beside it.
Archive ArchiveAfter(const EarlierInstall& e, std::string& why) {
    const Inputs& in = TheInputs();
    struct stat st;
    if (lstat(e.Inst("OLD-CFG.ZIP").c_str(), &st) != 0) return Archive::kMissing;
    std::string archive = ReadHost(e.Inst("OLD-CFG.ZIP"));
    if (archive == in.earlierArchive) return Archive::kEarlier;
    std::map<std::string, std::string> want;
    for (const char* name : kExported) want[name] = ReadHost(e.Inst(name));
    if (ArchiveHolds(archive, want, why)) return Archive::kNewExport;
    std::string whyNot;
    want["EARLIER.AUT"] = in.earlierEntry;
    if (ArchiveHolds(archive, want, whyNot)) return Archive::kExportAddedToEarlier;
    return Archive::kOther;
}

const char* const kFatalMessages[] = {
    "Unable to open release file", "Release file empty", "Release file invalid",
    "Insufficient disk space, an additional ", "Unable to write ", "No parameters are applicable",
};

// The first fatal message on the screen or in the plain output, "" for none.
std::string FatalMessage(const Report& r) {
    std::vector<std::string> lines;
    std::istringstream plain(r.plain);
    for (std::string l; std::getline(plain, l);) lines.push_back(l);
    for (const auto& row : r.screen) lines.push_back(row);
    for (const std::string& l : lines)
        for (const char* m : kFatalMessages)
            if (l.compare(0, strlen(m), m) == 0) return l.substr(0, l.find_last_not_of(" \r") + 1);
    return "";
}

std::string Row(const Report& r, int row) {
    std::string s = r.screen[row];
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

const std::string kUpgradeLine = "Upgrade to \xe1" "1062 is complete.  Type \"TL\" to run Tollvane.";
const std::string kCancelLine = "Tollvane installation cancelled.";

// How a run ended, for the tally.
std::string Ending(const Report& r) {
    if (r.exitCode == 0 && Row(r, 21) == kUpgradeLine) return "upgrade complete";
    if (r.exitCode == 0 && std::string(r.keys) == "TL\r") return "fresh install handed over";
    if (r.exitCode == 0 && Row(r, 0) == kCancelLine) return "cancelled";
    if (r.exitCode == 200) {
        std::string m = FatalMessage(r);
        if (m.compare(0, 16, "Unable to write ") == 0) return "200: Unable to write a member";
        if (m.compare(0, 13, "Insufficient ") == 0) return "200: Insufficient disk space";
        return "200: " + m;
    }
    return "exit " + std::to_string(r.exitCode);
}

// Everything that a run left wrong, as short sentences; none for a good run.
// outsideBefore is the drive outside the start and install directories before it.
std::vector<std::string> Problems(const EarlierInstall& e, const Outcome& o,
                                  const std::map<std::string, std::string>& outsideBefore, long n,
                                  const std::string& cleanName, double limit) {
    const Inputs& in = TheInputs();
    std::vector<std::string> bad;
    if (o.end == Outcome::kHung) {
        bad.push_back("no end within " + std::to_string(static_cast<int>(limit)) + " s");
    } else if (o.end == Outcome::kCrashed) {
        std::string how = WIFSIGNALED(o.status) ? "signal " + std::to_string(WTERMSIG(o.status))
                                                : "status " + std::to_string(WEXITSTATUS(o.status));
        bad.push_back("the run's process ended without a report (" + how + ")");
    }
    if (o.strays) bad.push_back("a process of the run was still alive after it");
    const Report& r = o.r;
    bool reported = o.end == Outcome::kReported;
    if (reported) {
        if (n > 0 && !cleanName.empty() && cleanName.substr(0, cleanName.find(':')) != r.call)
            bad.push_back("call " + std::to_string(n) + " was " + r.call + ", in the clean run " + cleanName);
        if (r.breaches > 0)
            bad.push_back("tried to change " + std::string(r.breach) + " off the test's directory (" +
                          std::to_string(r.breaches) + " such calls, refused)");
        if (r.exitCode != 0 && r.exitCode != 200)
            bad.push_back(r.exitCode < 0 ? "the run returned instead of ending through the exit"
                                         : "exit code " + std::to_string(r.exitCode));
    }
    std::string ending = reported ? Ending(r) : "";
    bool handedOver = ending == "fresh install handed over";
    bool cancelled = ending == "cancelled";
    if (reported && !r.cursorVisible && !handedOver) bad.push_back("the cursor left hidden");
    if (reported && r.exitCode == 0 && ending != "upgrade complete" && !handedOver && !cancelled)
        bad.push_back("exit 0, but the screen shows neither the upgrade message nor a cancel");
    if (reported && r.exitCode == 200 && FatalMessage(r).empty())
        bad.push_back("exit 200 without a message on the screen");

    // The members: complete and dated after a success; never anything but the
    // earlier file, the new one or nothing.
    for (const char* name : tv::kBuiltInNames) {
        Held h = HeldUnder(e, name);
        bool done = reported && r.exitCode == 0 && !cancelled;
        if (done && h != Held::kNew)
            bad.push_back(std::string("exit 0, but ") + name +
                          (h == Held::kNewUndated ? " is not dated as the release"
                           : h == Held::kEarlier || h == Held::kEarlierRedated ? " is still the earlier file"
                           : h == Held::kNothing                                ? " is missing"
                                                                                : " holds other bytes"));
        if (cancelled && h != Held::kEarlier) bad.push_back(std::string("cancelled, but ") + name + " changed");
        // An earlier file that the run did not replace keeps its own date.
        if (h == Held::kEarlierRedated)
            bad.push_back(std::string(name) + " holds the earlier file, dated anew");
        if (h == Held::kOther) {
            struct stat st;
            lstat(e.Inst(name).c_str(), &st);
            bad.push_back(std::string(name) + " holds neither the earlier file nor the new one (" +
                          std::to_string(st.st_size) + " of " + std::to_string(in.members.at(name).size()) +
                          " bytes)");
        }
    }

    // The user's files.
    for (const char* name : kUserFiles) {
        struct stat st;
        if (stat(e.Inst(name).c_str(), &st) != 0) {
            bad.push_back(std::string(name) + " lost");
            continue;
        }
        const std::string was = name == std::string("AREAS.AUT")   ? "areas of the user\n"
                                : name == std::string("NODES.AUT") ? "nodes of the user\n"
                                : name == std::string("MODEM.DSI") ? "dial script of the user\n"
                                                                   : "operator=Fault Run\nsystem=Every Call\n";
        if (ReadHost(e.Inst(name)) != was) bad.push_back(std::string(name) + " changed");
        if (st.st_mtime != kUserDate) bad.push_back(std::string(name) + " redated");
    }

    // The configuration archive: the new export or the earlier one (or both
    // in one, where the earlier could not be set aside and PKZIP added to it).
    std::string why;
    Archive a = ArchiveAfter(e, why);
    if (a == Archive::kMissing)
        bad.push_back(std::string("no OLD-CFG.ZIP") +
                      (ReadHost(e.Inst("OLD-CFG.$$$")) == in.earlierArchive ? " (the earlier one set aside as OLD-CFG.$$$)"
                                                                             : ""));
    if (a == Archive::kOther) bad.push_back("OLD-CFG.ZIP is neither the earlier archive nor the new export: " + why);

    // Nothing outside the start and install directories. A run that cannot
    // learn where it stands starts at the root of C:, and its start directory
    // is then that root: the files in it (not the directories below) may change.
    std::string start = reported ? r.startDir : "C:\\DOWNLOAD";
    std::string startRel = "c";
    if (start.compare(0, 3, "C:\\") == 0 && start.size() > 3) startRel += "/" + start.substr(3);
    std::replace(startRel.begin(), startRel.end(), '\\', '/');
    auto inStart = [&](const std::string& path, const std::string& what) {
        return path == startRel ||
               (what[0] != 'd' && path.compare(0, startRel.size() + 1, startRel + "/") == 0 &&
                path.find('/', startRel.size() + 1) == std::string::npos);
    };
    std::map<std::string, std::string> after = Outside(e.Base());
    std::vector<std::string> changed;
    for (const auto& [path, what] : outsideBefore) {
        auto it = after.find(path);
        if (inStart(path, what)) continue;
        if (it == after.end()) changed.push_back(path + " gone");
        else if (it->second != what) changed.push_back(path + " changed");
    }
    for (const auto& [path, what] : after)
        if (!outsideBefore.count(path) && !inStart(path, what)) changed.push_back(path + " made");
    for (const std::string& c : changed) bad.push_back("outside the two directories: " + c);
    return bad;
}

// ============================================================================
// The helper's own contract
// ============================================================================

// The positions are those of the process that installed the plan: a child that
// the run forks does not fail its own call of that number.
TEST(FaultRunHelper, APlanByPositionDoesNotFireInAForkedChild) {
    faults::Install();
    faults::FailNth(faults::Calls() + 2, EIO);  // the call after the fork
    pid_t pid = sys::table.osFork();
    if (pid == 0) {
        int fd = sys::table.osOpen("/dev/null", O_RDONLY, 0);
        _exit(fd >= 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int fd = sys::table.osOpen("/dev/null", O_RDONLY, 0);  // the parent's call 2 fails
    int err = errno;
    int status = 0;
    waitpid(pid, &status, 0);
    faults::Restore();
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(err, EIO);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's call failed too";

    // A plan of one kind reaches the child as before: that is how a test makes
    // the child's exec fail.
    faults::Install();
    faults::FailEvery(&sys::Table::osOpen, ENOENT);
    pid = sys::table.osFork();
    if (pid == 0) _exit(sys::table.osOpen("/dev/null", O_RDONLY, 0) < 0 && errno == ENOENT ? 0 : 1);
    ASSERT_GT(pid, 0);
    waitpid(pid, &status, 0);
    faults::Restore();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's open did not fail";
}

// Changes by name off the confined directory are refused and remembered;
// reads anywhere, and changes inside, go through.
TEST(FaultRunHelper, ConfinementRefusesChangesOffItsDirectory) {
    tvtest::TempDrive drive;
    const std::string in = drive.Path(), out = drive.Beside("d");
    tvtest::MakeHostDir(out);
    WriteHost(out + "/KEEP.TXT", std::string("kept"));
    faults::Install();
    faults::ConfineTo(in);
    struct Case {
        const char* what;
        int (*call)(const std::string& in, const std::string& out);
        bool refused;
    };
    const Case cases[] = {
        {"create inside", [](const std::string& i, const std::string&) {
             int fd = sys::table.osOpen((i + "/NEW.TXT").c_str(), O_WRONLY | O_CREAT, 0644);
             return fd < 0 ? -1 : sys::table.osClose(fd);
         }, false},
        {"create beside", [](const std::string&, const std::string& o) {
             return sys::table.osOpen((o + "/NEW.TXT").c_str(), O_WRONLY | O_CREAT, 0644);
         }, true},
        {"create beside through ..", [](const std::string& i, const std::string&) {
             return sys::table.osOpen((i + "/../d/UP.TXT").c_str(), O_RDWR | O_CREAT, 0644);
         }, true},
        {"truncate beside", [](const std::string&, const std::string& o) {
             return sys::table.osOpen((o + "/KEEP.TXT").c_str(), O_WRONLY | O_TRUNC, 0);
         }, true},
        {"read beside", [](const std::string&, const std::string& o) {
             int fd = sys::table.osOpen((o + "/KEEP.TXT").c_str(), O_RDONLY, 0);
             return fd < 0 ? -1 : sys::table.osClose(fd);
         }, false},
        {"mkdir at the root", [](const std::string&, const std::string&) {
             return sys::table.osMkdir("/TV-CONFINED-PROBE", 0777);
         }, true},
        {"mkdir inside", [](const std::string& i, const std::string&) {
             return sys::table.osMkdir((i + "/SUB").c_str(), 0777);
         }, false},
        {"unlink beside", [](const std::string&, const std::string& o) {
             return sys::table.osUnlink((o + "/KEEP.TXT").c_str());
         }, true},
        {"rename out of it", [](const std::string& i, const std::string& o) {
             return sys::table.osRename((i + "/NEW.TXT").c_str(), (o + "/MOVED.TXT").c_str());
         }, true},
        {"rename within", [](const std::string& i, const std::string&) {
             return sys::table.osRename((i + "/NEW.TXT").c_str(), (i + "/SUB/NEW.TXT").c_str());
         }, false},
        {"a name that only starts like it", [](const std::string& i, const std::string&) {
             return sys::table.osMkdir((i + "x").c_str(), 0777);
         }, true},
    };
    long refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        int r = c.call(in, out);
        if (c.refused) {
            ++refused;
            EXPECT_EQ(r, -1);
            EXPECT_EQ(errno, EACCES);
        } else {
            EXPECT_EQ(r, 0) << strerror(errno);
        }
        EXPECT_EQ(faults::Breaches(), refused);
    }
    EXPECT_EQ(faults::FirstBreach(), out + "/NEW.TXT");
    faults::Restore();
    EXPECT_EQ(faults::Breaches(), 0);
    EXPECT_EQ(ReadHost(out + "/KEEP.TXT"), "kept");
    EXPECT_TRUE(drive.Exists("SUB/NEW.TXT"));
    EXPECT_FALSE(std::filesystem::exists(out + "/NEW.TXT"));
    EXPECT_FALSE(std::filesystem::exists("/TV-CONFINED-PROBE"));
    EXPECT_FALSE(std::filesystem::exists(in + "x"));
}

TEST(FaultRunHelper, HalveNthMovesHalfOfOneReadOrWrite) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    faults::Install();
    faults::HalveNth(faults::Calls() + 2);  // the second write below
    EXPECT_EQ(sys::table.osWrite(fds[1], "abcdefgh", 8), 8);
    EXPECT_EQ(sys::table.osWrite(fds[1], "ijklmnop", 8), 4);
    EXPECT_EQ(sys::table.osWrite(fds[1], "q", 1), 1);
    char buf[32] = {};
    faults::HalveNth(faults::Calls() + 1);
    EXPECT_EQ(sys::table.osRead(fds[0], buf, 13), 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    faults::HalveNth(faults::Calls() + 1);  // one byte asked: none moves
    EXPECT_EQ(sys::table.osRead(fds[0], buf, 1), 0);
    faults::HalveNth(faults::Calls() + 1);  // not a read or a write: it goes through
    EXPECT_EQ(sys::table.osClose(fds[1]), 0);
    EXPECT_EQ(sys::table.osRead(fds[0], buf, sizeof buf), 7);
    EXPECT_EQ(std::string(buf, 7), "ghijklq");
    faults::Restore();
    close(fds[0]);
}

// ============================================================================
// The runs
// ============================================================================

// Fault runs go in shards, each its own CTest entry, so that they run side by
// side: shard s of k takes the N with N mod k == s.
struct Shard {
    Mode mode;
    int index, count;
};

void PrintTo(const Shard& s, std::ostream* os) {
    *os << ModeName(s.mode) << ", shard " << s.index + 1 << " of " << s.count;
}

std::string ShardName(const testing::TestParamInfo<Shard>& info) {
    return std::string(ModeName(info.param.mode)) + "_" + std::to_string(info.param.index + 1) + "of" +
           std::to_string(info.param.count);
}

// The clean run, once per test program: its calls and how it ended.
struct Clean {
    long calls = 0;
    std::vector<std::string> names;  // of each call, names[0] for call 1
    double seconds = 0;
    bool good = false;
    std::string why;
};

const Clean& TheCleanRun() {
    static Clean c;
    static bool done = false;
    if (done) return c;
    done = true;
    EarlierInstall e;
    auto before = Outside(e.Base());
    Outcome o = RunOnce(e, Mode::kNone, 0, 60);
    std::vector<std::string> bad = Problems(e, o, before, 0, "", 60);
    if (o.end == Outcome::kReported && Ending(o.r) != "upgrade complete")
        bad.push_back("ended as '" + Ending(o.r) + "'");
    if (!bad.empty()) {
        for (const std::string& b : bad) c.why += b + "; ";
        c.why += o.log;
        return c;
    }
    c.calls = o.r.calls;
    std::istringstream s(o.trace);
    for (std::string name; std::getline(s, name);) c.names.push_back(name);
    c.seconds = o.seconds;
    c.good = static_cast<long>(c.names.size()) == c.calls;
    if (!c.good) c.why = "the trace names " + std::to_string(c.names.size()) + " calls of " + std::to_string(c.calls);
    return c;
}

class FaultRun : public testing::TestWithParam<Shard> {
  private:
    tvtest::StandinEnv env_;
};

// A clean upgrade passes every check: the checks hold for a good run, so a
// fault run that fails them failed through its fault.
TEST_F(FaultRun, CleanUpgradePassesEveryCheck) {
    const Clean& c = TheCleanRun();
    ASSERT_TRUE(c.good) << c.why;
    EXPECT_GT(c.calls, 100);
    printf("[ faultrun ] a clean upgrade makes %ld host calls in %.3f s\n", c.calls, c.seconds);
}

// And the checks see what a bad run leaves: a member cut short, a user's file
// changed, a file written outside, the earlier archive lost.
TEST_F(FaultRun, TheChecksSeeWhatABadRunLeaves) {
    const Clean& c = TheCleanRun();
    ASSERT_TRUE(c.good) << c.why;
    struct Case {
        const char* what;
        void (*spoil)(const EarlierInstall&);
        const char* problem;  // a part of one of the problems named
    };
    const Case cases[] = {
        {"member cut short",
         [](const EarlierInstall& e) { truncate(e.Inst("TLNET.066").c_str(), 1000); },
         "TLNET.066 holds neither"},
        {"member undated",
         [](const EarlierInstall& e) { SetMtime(e.Inst("TLHELP.TXT"), kUserDate); },
         "TLHELP.TXT is not dated"},
        {"user file changed",
         [](const EarlierInstall& e) { WriteHost(e.Inst("MODEM.DSI"), std::string("other\n")); },
         "MODEM.DSI changed"},
        {"user file redated",
         [](const EarlierInstall& e) { SetMtime(e.Inst("AREAS.AUT"), kEarlierDate); },
         "AREAS.AUT redated"},
        {"archive lost",
         [](const EarlierInstall& e) { unlink(e.Inst("OLD-CFG.ZIP").c_str()); },
         "no OLD-CFG.ZIP"},
        {"archive without the export",
         [](const EarlierInstall& e) { unlink(e.Inst("TOLLVAN.AUT").c_str()); },
         "neither the earlier archive nor the new export"},
        {"file written elsewhere",
         [](const EarlierInstall& e) { e.drive.WriteFile("MAIL/NEW.TXT", "x"); },
         "c/MAIL/NEW.TXT made"},
        {"file written at the root of the drive",
         [](const EarlierInstall& e) { e.drive.WriteFile("TOLLVAN.INS", "x"); },
         "c/TOLLVAN.INS made"},
        {"file beside the drive changed",
         [](const EarlierInstall& e) { WriteHost(e.Base() + "d/BESIDE.TXT", std::string("y")); },
         "d/BESIDE.TXT changed"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EarlierInstall e;
        auto before = Outside(e.Base());
        Outcome o = RunOnce(e, Mode::kNone, 0, 60);
        ASSERT_EQ(o.end, Outcome::kReported) << o.log;
        ASSERT_TRUE(Problems(e, o, before, 0, "", 60).empty());
        k.spoil(e);
        std::vector<std::string> bad = Problems(e, o, before, 0, "", 60);
        std::string all;
        for (const std::string& b : bad) all += b + "; ";
        EXPECT_NE(all.find(k.problem), std::string::npos) << all;
    }
}

// Whether process pid still runs (a zombie that nobody has reaped yet does not),
// given up to a second to go.
bool StillRuns(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        std::string stat = ReadHost("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        if (kill(pid, 0) != 0 || paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0) return false;
        usleep(10000);
    }
    return true;
}

// A run that does not end is cut off at its time limit, with every process it
// started, and named as such.
TEST_F(FaultRun, ARunThatDoesNotEndIsCutOff) {
    EarlierInstall e;
    const std::string pidFile = e.Base() + "d/sleeper.pid";
    WriteHost(e.Base() + "d/SLOW.COM", "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 60\n", 0755);
    setenv("COMSPEC", (e.Base() + "d/SLOW.COM").c_str(), 1);
    auto before = Outside(e.Base());
    Outcome o = RunOnce(e, Mode::kNone, 0, 2);
    EXPECT_EQ(o.end, Outcome::kHung);
    EXPECT_LT(o.seconds, 10);
    pid_t sleeper = static_cast<pid_t>(atol(ReadHost(pidFile).c_str()));
    ASSERT_GT(sleeper, 0);
    EXPECT_FALSE(StillRuns(sleeper)) << "the run's child still runs";
    std::vector<std::string> bad = Problems(e, o, before, 0, "", 2);
    ASSERT_FALSE(bad.empty());
    EXPECT_EQ(bad[0], "no end within 2 s");
}

// The faults that the runs below found, each at its call by kind, with what
// the run must show for it besides passing every check.
TEST_F(FaultRun, FoundFaultsStayMended) {
    const std::string upgraded = "upgrade complete";
    const Clean& c = TheCleanRun();
    ASSERT_TRUE(c.good) << c.why;
    // The number among the opens of the clean run of the one that creates the
    // file for name: made under that name, or under a temporary one that is
    // renamed to it (at once, or after others when it waited with them).
    auto createOf = [&c](const std::string& name) {
        long nth = 0;
        std::map<std::string, long> made;  // the number of the open that created each name
        for (const std::string& call : c.names) {
            if (call.compare(0, 9, "osRename:") == 0) {
                size_t arrow = call.find('>');
                if (arrow != std::string::npos && call.substr(arrow + 1) == name) {
                    auto it = made.find(call.substr(9, arrow - 9));
                    if (it != made.end()) return it->second;
                }
            }
            if (call != "osOpen" && call.compare(0, 7, "osOpen:") != 0) continue;
            ++nth;
            if (call == "osOpen:" + name + "/create") return nth;
            if (call.size() > 7 && call.compare(call.size() - 7, 7, "/create") == 0)
                made[call.substr(7, call.size() - 14)] = nth;
        }
        ADD_FAILURE() << "the clean run never creates " << name;
        return 0L;
    };
    struct Case {
        const char* what;
        size_t kind;
        long nth;             // of its kind
        const char* ending;   // as Ending names it
        const char* row;      // a text that the last screen, or the message row at the last key, shows
        bool newArchive;      // OLD-CFG.ZIP is the new export (else the earlier one)
    };
    const Case cases[] = {
        // A root for C: that cannot be resolved made C: the host root: the
        // install went to the host's /TOLLVANE.
        {"the root of C: cannot be resolved", faults::IndexOf(&sys::Table::osRealpath), 1,
         "200: Unable to open release file", "", false},
        // The install directory could not be made current, and the install
        // went into the start directory, whose installer the clean-up removed.
        // (The first chdir, into the start directory as drive C: is selected,
        // is absorbed: the second goes into the install directory.)
        {"the install directory cannot be made current", faults::IndexOf(&sys::Table::osChdir), 2, "cancelled",
         "ERROR: \"C:\\TOLLVANE\" cannot be made current", false},
        // A member that could not be created was dated all the same: the
        // earlier file took the release's date.
        {"a member cannot be created", faults::IndexOf(&sys::Table::osOpen), createOf("MCFILES.ZIP"),
         "200: Unable to write a member", "Unable to write MCFILES.ZIP: the installation is incomplete.", true},
        // A member whose date could not be set counted as installed.
        {"the first member's date cannot be reckoned", faults::IndexOf(&sys::Table::osMktime), 1,
         "200: Unable to write a member", "Unable to write TL.EXE: the installation is incomplete.", true},
        // PKZIP ran after an export that never started: the archive lacked it.
        {"the export cannot start", faults::IndexOf(&sys::Table::osFork), 1, upgraded.c_str(), "", false},
        // A child not waited for ran on beside the installer.
        {"the export is not waited for", faults::IndexOf(&sys::Table::osWaitpid), 1, upgraded.c_str(), "", true},
        {"PKZIP is not waited for", faults::IndexOf(&sys::Table::osWaitpid), 2, upgraded.c_str(), "", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EarlierInstall e;
        auto before = Outside(e.Base());
        Outcome o = RunOnce(e, Mode::kOfKind, k.nth, 60, k.kind);
        ASSERT_EQ(o.end, Outcome::kReported) << o.log;
        std::string all;
        for (const std::string& b : Problems(e, o, before, 0, "", 60)) all += b + "; ";
        EXPECT_EQ(all, "");
        EXPECT_EQ(Ending(o.r), k.ending);
        if (*k.row) {
            bool shown = std::string(o.r.seenRow21).find(k.row) != std::string::npos;
            for (const auto& row : o.r.screen) shown = shown || std::string(row).find(k.row) != std::string::npos;
            EXPECT_TRUE(shown) << "no row reads: " << k.row;
        }
        EXPECT_EQ(ReadHost(e.Inst("OLD-CFG.ZIP")) == TheInputs().earlierArchive, !k.newArchive);
        EXPECT_TRUE(e.drive.Exists("DOWNLOAD/TL-1062V.EXE"));
    }
}

TEST_P(FaultRun, EveryCall) {
    const Shard shard = GetParam();
    const Clean& c = TheCleanRun();
    ASSERT_TRUE(c.good) << c.why;
    const double limit = std::max(10.0, 50 * c.seconds);
    bool shortMode = shard.mode == Mode::kHalf || shard.mode == Mode::kNothing;

    std::map<std::string, int> endings;        // how the runs ended, with their numbers
    std::map<std::string, std::string> where;  // the first calls that ended so
    std::map<std::string, int> archives;       // what OLD-CFG.ZIP held after the runs
    long runs = 0, failed = 0, mappings = 0;  // mappings: of the whole run
    const char* only = getenv("TV_FAULTRUN_ONLY");  // one N, to look at a finding
    auto started = std::chrono::steady_clock::now();
    // Only a read or a write can come back short; any other call goes through.
    // A getenv cannot fail: a null is a variable that is not set. For a drive's
    // variable that is another set-up (C: unset is the host root), in which the
    // typed C:\TOLLVANE is no directory of this test.
    auto planned = [shortMode](const std::string& name) {
        if (shortMode && name != "osRead" && name != "osWrite") return false;
        return name.compare(0, 24, "osGetenv:TOLLVANE_DRIVE_") != 0;
    };
    long modeRuns = 0;
    for (const std::string& name : c.names) {
        modeRuns += planned(name);
        mappings += !shortMode && !planned(name);
    }
    for (long n = 1; n <= c.calls; ++n) {
        if (n % shard.count != shard.index) continue;
        if (only && n != atol(only)) continue;
        const std::string& name = c.names[static_cast<size_t>(n - 1)];
        if (!planned(name)) continue;
        EarlierInstall e;
        auto before = Outside(e.Base());
        Outcome o = RunOnce(e, shard.mode, n, limit);
        ++runs;
        if (o.end == Outcome::kReported) {
            std::string ending = Ending(o.r);
            if (endings[ending]++ < 6 && ending != "upgrade complete")
                where[ending] += " " + std::to_string(n) + ":" + name;
        }
        std::string why;
        ++archives[ArchiveName(ArchiveAfter(e, why))];
        std::vector<std::string> bad = Problems(e, o, before, n, name, limit);
        if (bad.empty()) continue;
        ++failed;
        std::string what;
        for (const std::string& b : bad) what += "\n    " + b;
        ADD_FAILURE() << ModeName(shard.mode) << ", call " << n << " of " << c.calls << " (" << name << ")"
                      << (o.end == Outcome::kReported ? ", ended as '" + Ending(o.r) + "'" : "") << ":" << what
                      << (o.log.empty() ? "" : "\n    the run wrote: " + o.log.substr(0, 400));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printf("[ faultrun ] %s, shard %d of %d: %ld runs in %.1f s, %ld failed (the mode has %ld runs in all; a clean "
           "run makes %ld calls, of which %ld getenv calls of drive variables are left out)\n",
           ModeName(shard.mode), shard.index + 1, shard.count, runs, seconds, failed, modeRuns, c.calls, mappings);
    for (const auto& [ending, count] : endings)
        printf("[ faultrun ]   %6d %s%s%s\n", count, ending.c_str(), where[ending].empty() ? "" : ", at", where[ending].c_str());
    printf("[ faultrun ]   OLD-CFG.ZIP after the runs:");
    for (const auto& [what, count] : archives) printf(" %s %d;", what.c_str(), count);
    printf("\n");
    if (!only) EXPECT_GT(runs, 0);
}

std::vector<Shard> Shards(Mode mode, int count) {
    std::vector<Shard> v;
    for (int i = 0; i < count; ++i) v.push_back({mode, i, count});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Eio, FaultRun, testing::ValuesIn(Shards(Mode::kEio, 4)), ShardName);
INSTANTIATE_TEST_SUITE_P(Enospc, FaultRun, testing::ValuesIn(Shards(Mode::kEnospc, 4)), ShardName);
INSTANTIATE_TEST_SUITE_P(Half, FaultRun, testing::ValuesIn(Shards(Mode::kHalf, 1)), ShardName);
INSTANTIATE_TEST_SUITE_P(Nothing, FaultRun, testing::ValuesIn(Shards(Mode::kNothing, 1)), ShardName);

}  // namespace
