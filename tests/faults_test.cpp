// Faults injected into the host call table (tests/support/faults.h) and what
// the file layer makes of them: the helper's own contract (the Nth call, every
// call of a kind, short counts, counting, restoring), start-up without
// realpath, the environment or the working directory, dates without local
// time, program starts that fail at each step, and every call of a file cycle
// failing in turn.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/script/script.h"
#include "platform/sys/syscalls.h"
#include "support/faults.h"
#include "support/fixture.h"

using tvtest::HostCwd;
using tvtest::MakeHostDir;
using tvtest::S;
using tvtest::T;

namespace {

// DriveTest whose faults end with the test.
class FaultTest : public DriveTest {
  protected:
    void TearDown() override { faults::Restore(); }
};

// The entries of the table as plain addresses.
std::vector<void*> Entries(const sys::Table& t) {
    std::vector<void*> v(sizeof t / sizeof(void*));
    memcpy(v.data(), &t, sizeof t);
    return v;
}

// Open descriptors of this process.
int OpenDescriptors() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// "C:\TMP\X\C" for the host directory /tmp/x/c when C: is the host root.
std::string OnHostRoot(const std::string& host) {
    std::string s = "C:" + host;
    std::replace(s.begin(), s.end(), '/', '\\');
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    return s;
}

// ---- The helper ---------------------------------------------------------------

TEST(FaultHelper, WrapsEveryEntryAndRestoresTheRealTable) {
    sys::ResetSyscalls();
    const std::vector<void*> real = Entries(sys::table);
    ASSERT_EQ(real.size(), faults::EntryCount());
    for (size_t i = 0; i < real.size(); ++i) EXPECT_NE(real[i], nullptr) << faults::EntryName(i);

    faults::Install();
    const std::vector<void*> wrapped = Entries(sys::table);
    for (size_t i = 0; i < real.size(); ++i) EXPECT_NE(wrapped[i], real[i]) << faults::EntryName(i);
    faults::Restore();
    EXPECT_EQ(Entries(sys::table), real);

    // Names follow the table.
    EXPECT_STREQ(faults::EntryName(faults::IndexOf(&sys::Table::osOpen)), "osOpen");
    EXPECT_STREQ(faults::EntryName(faults::IndexOf(&sys::Table::osWrite)), "osWrite");
    EXPECT_STREQ(faults::EntryName(faults::IndexOf(&sys::Table::osTcsetattr)), "osTcsetattr");
    EXPECT_STREQ(faults::EntryName(faults::IndexOf(&sys::Table::osGetenv)), "osGetenv");
}

TEST_F(FaultTest, CountsTheCallsOfARun) {
    char data[1000];
    memset(data, 'c', sizeof data);
    faults::Install();
    dos::Handle h = dos::CreateHandle(T("COUNT.BIN"));
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos::WriteHandle(h, sizeof data, data), sizeof data);
    dos::CloseHandle(h);
    // One host write per DOS write, one open, one close.
    EXPECT_EQ(faults::Calls(&sys::Table::osOpen), 1);
    EXPECT_EQ(faults::Calls(&sys::Table::osWrite), 1);
    EXPECT_EQ(faults::Calls(&sys::Table::osClose), 1);
    long sum = 0;
    for (size_t i = 0; i < faults::EntryCount(); ++i) sum += faults::Calls(i);
    EXPECT_EQ(faults::Calls(), sum);
    // The log names the calls in their order; the new file takes its name last.
    std::string trace = faults::Trace(faults::Calls());
    std::vector<std::string> calls;
    for (long n = 1; n <= faults::Calls(); ++n) calls.push_back(faults::NameOfCall(n));
    auto at = [&calls](const char* name) { return std::find(calls.begin(), calls.end(), name) - calls.begin(); };
    EXPECT_LT(at("osOpen"), at("osWrite")) << trace;
    EXPECT_LT(at("osWrite"), at("osClose")) << trace;
    EXPECT_LT(at("osClose"), at("osRename")) << trace;
    EXPECT_STREQ(faults::NameOfCall(faults::Calls()), "osRename") << trace;
    EXPECT_STREQ(faults::NameOfCall(faults::Calls() + 1), "");
    EXPECT_EQ(drive.ReadFile("COUNT.BIN"), std::string(sizeof data, 'c'));
}

TEST_F(FaultTest, TheNthCallFailsAndNoOther) {
    dos::Handle h = dos::CreateHandle(T("NTH.TXT"));
    ASSERT_GE(h, 5);
    faults::Install();
    faults::FailNth(2, EIO);
    EXPECT_EQ(dos::WriteHandle(h, 3, "one"), 3);
    EXPECT_FALSE(dos::LastCallFailed());
    EXPECT_EQ(dos::WriteHandle(h, 3, "two"), dos::kWriteFault);
    EXPECT_TRUE(dos::LastCallFailed());
    EXPECT_EQ(dos::WriteHandle(h, 5, "three"), 5);
    EXPECT_FALSE(dos::LastCallFailed());
    // The fifth write of its kind: a full disk is a short count.
    faults::FailNthOf(&sys::Table::osWrite, 5, ENOSPC);
    EXPECT_EQ(dos::WriteHandle(h, 4, "four"), 4);
    EXPECT_EQ(dos::WriteHandle(h, 4, "five"), 0);
    EXPECT_FALSE(dos::LastCallFailed());
    EXPECT_EQ(faults::Calls(&sys::Table::osWrite), 5);
    dos::CloseHandle(h);
    EXPECT_EQ(drive.ReadFile("NTH.TXT"), "onethreefour");
}

TEST_F(FaultTest, EveryCallOfAKindFails) {
    faults::Install();
    faults::FailEvery(&sys::Table::osOpen, EMFILE);
    EXPECT_EQ(dos::CreateHandle(T("A.TXT")), -dos::kTooManyOpenFiles);
    EXPECT_EQ(dos::CreateHandle(T("B.TXT")), -dos::kTooManyOpenFiles);
    EXPECT_EQ(faults::Calls(&sys::Table::osOpen), 2);
    EXPECT_FALSE(drive.Exists("A.TXT"));
    faults::Restore();
    dos::Handle h = dos::CreateHandle(T("A.TXT"));
    EXPECT_GE(h, 5);
    dos::CloseHandle(h);
    EXPECT_TRUE(drive.Exists("A.TXT"));
    EXPECT_EQ(faults::Calls(), 0);  // nothing counted once restored
}

TEST_F(FaultTest, ShortReadsAndWritesAddUp) {
    std::string content;
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
    faults::Install();
    faults::ShortenEvery(&sys::Table::osWrite, 7);
    dos::Handle h = dos::CreateHandle(T("SHORT.BIN"));
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos::WriteHandle(h, 1000, content.data()), 1000);
    EXPECT_EQ(faults::Calls(&sys::Table::osWrite), (1000 + 6) / 7);
    dos::CloseHandle(h);
    EXPECT_EQ(drive.ReadFile("SHORT.BIN"), content);

    faults::ShortenEvery(&sys::Table::osRead, 1);
    h = dos::OpenForReading(T("SHORT.BIN"));
    ASSERT_GE(h, 5);
    char buf[200];
    EXPECT_EQ(dos::ReadHandle(h, sizeof buf, buf), sizeof buf);
    EXPECT_EQ(std::string(buf, sizeof buf), content.substr(0, sizeof buf));
    EXPECT_EQ(faults::Calls(&sys::Table::osRead), 200);
    // A read that comes back with nothing is the end of the file.
    faults::ShortenEvery(&sys::Table::osRead, 0);
    EXPECT_EQ(dos::ReadHandle(h, sizeof buf, buf), 0);
    EXPECT_FALSE(dos::LastCallFailed());
    dos::CloseHandle(h);

    // Only the nth call, and only when it moves bytes.
    faults::Restore();
    faults::Install();
    h = dos::OpenHandle(T("SHORT.BIN"));
    ASSERT_GE(h, 5);
    faults::ShortenNth(faults::Calls() + 1, 0);  // the next call: a host that writes nothing
    EXPECT_EQ(dos::WriteHandle(h, 10, content.data()), 0);
    EXPECT_FALSE(dos::LastCallFailed());
    faults::ShortenNth(faults::Calls() + 1, 0);  // the next call is a close: it goes through
    dos::CloseHandle(h);
    EXPECT_FALSE(dos::LastCallFailed());
    EXPECT_EQ(dos::OpenHandle(T("SHORT.BIN")), 5);  // the handle was freed: the first again
}

// ---- Start-up ------------------------------------------------------------------

struct StartCase {
    const char* what;
    size_t entry;
    int err;
    bool driveCKept;  // C: is still TOLLVANE_DRIVE_C (else the host root)
    bool startsAtRoot;
};

TEST_F(FaultTest, StartUpWithoutRealpathEnvironmentOrWorkingDirectory) {
    drive.MapDrive('D', MakeHostDir(drive.Beside("d")));
    drive.MakeDir("WORK");
    drive.WriteFile("TL-1062V.EXE", "program");
    const StartCase cases[] = {
        // No variable is set: C: is the host root, the start where the host stands.
        {"getenv fails", faults::IndexOf(&sys::Table::osGetenv), EINVAL, false, false},
        // No working directory: the root of C:.
        {"getcwd fails", faults::IndexOf(&sys::Table::osGetcwd), ERANGE, true, true},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        drive.Start("WORK", drive.Path("TL-1062V.EXE"));
        std::string work = HostCwd();
        faults::Install();
        faults::FailEvery(c.entry, c.err);
        script::SetProgram(drive.Path("TL-1062V.EXE").c_str());
        EXPECT_GE(faults::Calls(c.entry), 1);
        faults::Restore();
        std::string cwd = S(dos::CurrentDirectory());
        // The host stands where the layer says it does.
        EXPECT_EQ(HostCwd(), c.startsAtRoot ? (c.driveCKept ? drive.Path() : "/") : work);
        if (c.driveCKept) {
            EXPECT_EQ(cwd, c.startsAtRoot ? "C:\\" : "C:\\WORK");
            EXPECT_EQ(S(dos::ProgramPath()), "C:\\TL-1062V.EXE");
            EXPECT_TRUE(dos::SelectDrive(3));  // D: as mapped
        } else {
            EXPECT_EQ(cwd, c.startsAtRoot ? "C:\\" : OnHostRoot(work));
            EXPECT_EQ(S(dos::ProgramPath()), OnHostRoot(drive.Path("TL-1062V.EXE")));
            EXPECT_FALSE(dos::SelectDrive(3));
        }
    }

    // No variable can be resolved, C:'s among them: no drive is valid. The host
    // root never stands in for the root that the user named for C:, so nothing
    // outside the user's drives is touched: the host stays where it stood, and
    // the installer's own file lies on no drive (it cannot be opened).
    drive.Start("WORK", drive.Path("TL-1062V.EXE"));
    std::string work = HostCwd();
    faults::Install();
    faults::FailEvery(&sys::Table::osRealpath, EACCES);
    script::SetProgram(drive.Path("TL-1062V.EXE").c_str());
    EXPECT_EQ(faults::Calls(&sys::Table::osRealpath), 2);  // C: and D:
    faults::Restore();
    EXPECT_EQ(HostCwd(), work);
    EXPECT_EQ(S(dos::ProgramPath()), "?:\\TL-1062V.EXE");
    EXPECT_LT(dos::OpenHandle(dos::ProgramPath()), 0);
    dos::FindData found;  // the host root would show its entries
    EXPECT_EQ(dos::FindFirst(T("C:\\*.*"), dos::kArchive | dos::kDirectory, found), dos::kPathNotFound);
    EXPECT_EQ(dos::FreeSpace(0), -1);
    EXPECT_FALSE(dos::SelectDrive(2));
    EXPECT_FALSE(dos::SelectDrive(3));
}

// The program's name is resolved once, when it can be, and kept: it is the
// name the program started under.
TEST_F(FaultTest, ProgramPathWithoutRealpathIsTheNameAsGiven) {
    drive.WriteFile("TL-1062V.EXE", "program");
    std::string link = drive.Beside("tl-link.exe");
    ASSERT_EQ(symlink(drive.Path("TL-1062V.EXE").c_str(), link.c_str()), 0);
    drive.Start("", link);
    faults::Install();
    faults::FailEvery(&sys::Table::osRealpath, ENOMEM);
    EXPECT_EQ(S(dos::ProgramPath()), "?:\\TL-LINK.EXE");  // the link itself, on no drive
    EXPECT_EQ(faults::Calls(&sys::Table::osRealpath), 1);
    faults::Restore();
    EXPECT_EQ(S(dos::ProgramPath()), "C:\\TL-1062V.EXE");  // the link resolved
    faults::Install();
    faults::FailEvery(&sys::Table::osRealpath, ENOMEM);
    ASSERT_EQ(rename(drive.Path("TL-1062V.EXE").c_str(), drive.Path("MOVED.EXE").c_str()), 0);
    EXPECT_EQ(S(dos::ProgramPath()), "C:\\TL-1062V.EXE");
    EXPECT_EQ(faults::Calls(&sys::Table::osRealpath), 0);
}

TEST_F(FaultTest, EnvironmentWithoutGetenv) {
    setenv("TV_FAULT_PROBE", "there", 1);
    tv::Text value;
    EXPECT_TRUE(dos::GetEnv("TV_FAULT_PROBE", value));
    EXPECT_EQ(S(value), "there");
    faults::Install();
    faults::FailEvery(&sys::Table::osGetenv, EINVAL);
    value = T("kept");
    EXPECT_FALSE(dos::GetEnv("TV_FAULT_PROBE", value));
    EXPECT_EQ(S(value), "kept");
    unsetenv("TV_FAULT_PROBE");
}

// ---- Dates ---------------------------------------------------------------------

TEST_F(FaultTest, DatesWithoutLocalTime) {
    drive.WriteFile("DATED.TXT", "dated");
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = 101;  // 3 February 2001 04:05:06
    tm.tm_mon = 1;
    tm.tm_mday = 3;
    tm.tm_hour = 4;
    tm.tm_min = 5;
    tm.tm_sec = 6;
    tm.tm_isdst = -1;
    const time_t when = mktime(&tm);
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, drive.Path("DATED.TXT").c_str(), ts, 0), 0);
    const uint16_t date = (21 << 9) | (2 << 5) | 3, time = (4 << 11) | (5 << 5) | 3;

    dos::FindData found;
    ASSERT_EQ(dos::FindFirst(T("DATED.TXT"), 0x20, found), 0);
    EXPECT_EQ(found.date, date);
    EXPECT_EQ(found.time, time);
    faults::Install();
    faults::FailEvery(&sys::Table::osLocaltime, EOVERFLOW);
    ASSERT_EQ(dos::FindFirst(T("DATED.TXT"), 0x20, found), 0);
    EXPECT_EQ(found.date, (1 << 5) | 1);  // 1 January 1980, DOS's first day
    EXPECT_EQ(found.time, 0);
    EXPECT_EQ(S(found.name), "DATED.TXT");

    // Without mktime a date cannot be set: the call fails, the file keeps its own.
    faults::FailEvery(&sys::Table::osMktime, EOVERFLOW);
    dos::Handle h = dos::OpenHandle(T("DATED.TXT"));
    ASSERT_GE(h, 5);
    dos::SetFileDateTime(h, (12 << 9) | (3 << 5) | 21, (1 << 11) | (1 << 5));
    EXPECT_TRUE(dos::LastCallFailed());
    dos::CloseHandle(h);
    struct stat st;
    ASSERT_EQ(stat(drive.Path("DATED.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, when);
}

// ---- Programs ------------------------------------------------------------------

struct ExecCase {
    const char* what;
    size_t entry;
    int err;
    int16_t result;
    bool ran;  // the program ran all the same
};

TEST_F(FaultTest, ProgramStartFailingAtEachStep) {
    drive.WriteFile("RUN.SH", "#!/bin/sh\necho ran > ran.txt\nexit 7\n", 0755);
    const ExecCase cases[] = {
        {"no pipe", faults::IndexOf(&sys::Table::osPipe2), EMFILE, -dos::kTooManyOpenFiles, false},
        {"no process", faults::IndexOf(&sys::Table::osFork), EAGAIN, -8, false},
        {"not a program", faults::IndexOf(&sys::Table::osExecv), ENOEXEC, -11, false},
        {"arguments too long", faults::IndexOf(&sys::Table::osExecv), E2BIG, -10, false},
        {"no memory", faults::IndexOf(&sys::Table::osExecv), ENOMEM, -8, false},
        {"refused", faults::IndexOf(&sys::Table::osExecv), EACCES, -dos::kAccessDenied, false},
        {"child lost", faults::IndexOf(&sys::Table::osWaitpid), ECHILD, -dos::kInvalidFunction, true},
        {"signals not reset", faults::IndexOf(&sys::Table::osSigaction), EINVAL, 7, true},
    };
    int fds = OpenDescriptors();
    for (const ExecCase& c : cases) {
        SCOPED_TRACE(c.what);
        drive.Start();
        faults::Install();
        faults::FailEvery(c.entry, c.err);
        EXPECT_EQ(dos::Exec(T("RUN.SH"), T("")), c.result);
        EXPECT_EQ(script::ChildRuns(), 1);
        faults::Restore();
        while (waitpid(-1, nullptr, 0) > 0) {  // a child that was not waited for
        }
        EXPECT_EQ(drive.Exists("ran.txt"), c.ran);
        drive.Remove("ran.txt");
        EXPECT_EQ(OpenDescriptors(), fds);
    }
    EXPECT_EQ(dos::Exec(T("RUN.SH"), T("")), 7);
}

// ---- Every call failing in turn ---------------------------------------------------

// A short life of a file through the layer: made, written, dated, read back,
// renamed into a new directory, found and deleted. Results go to log.
void FileCycle(std::string& log) {
    auto note = [&log](const char* step, long v) { log += std::string(step) + "=" + std::to_string(v) + " "; };
    dos::Handle h = dos::CreateHandle(T("CYCLE.TXT"));
    note("create", h);
    note("write", dos::WriteHandle(h, 5, "cycle"));
    dos::SetFileDateTime(h, (12 << 9) | (3 << 5) | 21, 0);
    note("date", dos::LastCallFailed());
    dos::CloseHandle(h);
    h = dos::OpenForReading(T("CYCLE.TXT"));
    note("open", h);
    char buf[8];
    note("read", dos::ReadHandle(h, sizeof buf, buf));
    dos::CloseHandle(h);
    note("mkdir", dos::MakeDirectory(T("SUB")));
    note("rename", dos::RenameFile(T("CYCLE.TXT"), T("SUB\\CYCLE.TXT")));
    note("cd", dos::ChangeDirectory(T("SUB")));
    dos::FindData found;
    note("find", dos::FindFirst(T("*.TXT"), 0x20, found));
    note("delete", dos::DeleteFile(T("CYCLE.TXT")));
    note("cd", dos::ChangeDirectory(T("\\")));
    note("free", dos::FreeSpace(0) > 0);
}

TEST_F(FaultTest, EveryCallOfAFileCycleFailingInTurn) {
    drive.Start();
    int fds = OpenDescriptors();
    std::string clean;
    faults::Install();
    FileCycle(clean);
    const long total = faults::Calls();
    faults::Restore();
    ASSERT_GT(total, 20);
    EXPECT_EQ(clean,
              "create=5 write=5 date=0 open=5 read=5 mkdir=0 rename=0 cd=0 find=0 delete=0 cd=0 free=1 ");
    // The calls that do the work: their failure always shows in a result. The
    // others may be absorbed: a failed lookup of a name falls back to a scan
    // of the directory, a failed scan finds nothing where nothing was to be
    // found, the date is applied again at close, the read after the end.
    const std::vector<std::string> doing = {"osOpen", "osFstat", "osWrite", "osMktime", "osMkdir",
                                            "osRename", "osUnlink", "osChdir"};
    std::vector<std::string> seen;
    for (long n = 1; n <= total; ++n) {
        drive.Remove("CYCLE.TXT");
        drive.Remove("SUB");
        drive.Start();
        faults::Install();
        faults::FailNth(n, EIO);
        std::string log;
        FileCycle(log);
        std::string failed = faults::NameOfCall(n);
        faults::Restore();
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(total) + ", " + failed + ": " + log);
        if (std::find(doing.begin(), doing.end(), failed) != doing.end()) {
            EXPECT_NE(log, clean) << "the failure went unnoticed";
            seen.push_back(failed);
        }
        // Whatever failed, the host stands in the directory that the layer
        // reports as current, and no descriptor is left open.
        std::string cur = S(dos::CurrentDirectory());
        std::string host = drive.Path() + (cur.size() > 3 ? "/" + cur.substr(3) : "");
        std::replace(host.begin(), host.end(), '\\', '/');
        EXPECT_EQ(HostCwd(), host);
        dos::ResetFiles();
        EXPECT_EQ(OpenDescriptors(), fds);
    }
    for (const std::string& kind : doing)
        EXPECT_NE(std::find(seen.begin(), seen.end(), kind), seen.end()) << kind << " never failed";
    drive.Remove("CYCLE.TXT");
    drive.Remove("SUB");
    drive.Start();
    std::string again;
    FileCycle(again);
    EXPECT_EQ(again, clean);
}

}  // namespace
