/*
 * Builds the starting state of a whole upgrade and runs a test body in a child process.
 * LoadUpgradeInputs has to succeed first, because the two Write functions take the release, the
 * earlier members and the archive from the UpgradeInputs it fills. RunInChildProcess ties a run to
 * one process group: the child reports through a pipe, the parent reads until the report ends or
 * the limit passes, and then whatever is left in the group is killed.
 */
#include "support/upgrade.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "container/format.h"
#include "support/standins.h"

namespace tvtest {

bool LoadUpgradeInputs(UpgradeInputs& in, std::string& why) {
    in.container = ReadHost(kRelease + "/TL-1062V.EXE");
    in.releaseZip = ReadHost(kRelease + "/TL-1062V.ZIP");
    if (in.container.size() <= 46298 || in.releaseZip.empty()) {
        why = "the sample release is missing: " + kRelease;
        return false;
    }
    for (const char* name : tv::kBuiltInNames) {
        in.members[name] = ReadHost(kRelease + "/members/" + name);
        // The earlier TL.EXE is the sample product behind a script: it exports
        // as the product does, and its bytes differ from the new member's.
        in.earlier[name] = std::string(name) == "TL.EXE"
                               ? "#!/bin/sh\nexec '" + kProduct + "' \"$@\"\n"
                               : "earlier release: " + std::string(name) + "\n";
    }
    char dir[] = "/tmp/tvupgrade-XXXXXX";
    if (!mkdtemp(dir)) {
        why = "no temporary directory";
        return false;
    }
    const std::string d = dir;
    in.earlierEntry = "from an earlier upgrade\n";
    WriteHost(d + "/EARLIER.AUT", in.earlierEntry);
    // The cd happens in the shell that system starts, so the test's own working directory stays
    // put.
    int rc = std::system(("cd '" + d + "' && zip -q -X OLD.ZIP EARLIER.AUT").c_str());
    in.earlierArchive = ReadHost(d + "/OLD.ZIP");
    std::filesystem::remove_all(d);
    // 22 bytes is the size of a ZIP end record without a comment, so anything shorter cannot be an
    // archive.
    if (rc != 0 || in.earlierArchive.size() < 22) {
        why = "zip could not make the earlier archive (tools/setup.sh installs zip)";
        return false;
    }
    in.releaseStamp = ReleaseTime();
    return true;
}

void SetMtime(const std::string& path, time_t when) {
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

const std::string& RunsParent() {
    static const std::string parent = [] {
        struct statvfs st;
        // The cast comes before the multiplication to keep it in 64 bits. With 4096-byte
        // fragments, 262144 free ones make exactly 1 GiB and are refused; 262145 are enough.
        bool roomy = statvfs("/dev/shm", &st) == 0 && access("/dev/shm", W_OK) == 0 &&
                     static_cast<unsigned long long>(st.f_bavail) * st.f_frsize > (1ull << 30);
        return std::string(roomy ? "/dev/shm" : "/tmp");
    }();
    return parent;
}

void WriteRelease(const TempDrive& drive, const UpgradeInputs& in) {
    drive.MakeDir("DOWNLOAD");
    drive.WriteFile("DOWNLOAD/TL-1062V.EXE", in.container, 0755);
    drive.WriteFile("DOWNLOAD/TL-1062V.ZIP", in.releaseZip);
}

void WriteEarlierRelease(const TempDrive& drive, const UpgradeInputs& in, const std::string& config) {
    drive.MakeDir("TOLLVANE");
    auto inst = [&drive](const std::string& name) { return drive.Path("TOLLVANE/" + name); };
    for (const auto& [name, bytes] : in.earlier) {
        drive.WriteFile("TOLLVANE/" + name, bytes, name == "TL.EXE" ? 0755 : 0644);
        // The date is set after the write, since writing would move it to the present.
        SetMtime(inst(name), kEarlierDate);
    }
    drive.WriteFile("TOLLVANE/TLMAILER.EXE", "earlier mailer\n");    // first list
    drive.WriteFile("TOLLVANE/DATABASE.DAT", "earlier database\n");  // second list
    drive.WriteFile("TOLLVANE/TOLLVAN.CFG", config);
    drive.WriteFile("TOLLVANE/AREAS.AUT", "areas of the user\n");
    drive.WriteFile("TOLLVANE/NODES.AUT", "nodes of the user\n");
    drive.WriteFile("TOLLVANE/MODEM.DSI", "dial script of the user\n");
    drive.WriteFile("TOLLVANE/OLD-CFG.ZIP", in.earlierArchive);
    for (const char* name : kUserFiles) SetMtime(inst(name), kUserDate);
    SetMtime(inst("OLD-CFG.ZIP"), kUserDate);
}

ChildRun RunInChildProcess(const std::string& logPath, double limit, const std::function<void(int report)>& body) {
    ChildRun run;
    int fds[2];
    // Close-on-exec keeps programs the body executes from holding the write end, which would keep
    // the report from ending.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        run.failure = "no pipe";
        return run;
    }
    // Text still buffered at the fork would exist in both processes and could be written twice.
    fflush(stdout);
    fflush(stderr);
    auto started = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Parent and child both set the group, so it exists whichever of them runs first.
        setpgid(0, 0);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        body(fds[1]);
        _exit(0);
    }
    // While the parent held its own write end, the pipe would never reach its end.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        run.failure = "no process";
        return run;
    }
    setpgid(pid, pid);
    run.ended = ReadToEnd(fds[0], started, limit, run.report);
    close(fds[0]);
    if (!run.ended) kill(-pid, SIGKILL);
    // The leader is reaped before the group is probed, because a zombie still counts as a member
    // and would pass for a stray.
    waitpid(pid, &run.status, 0);
    // Whatever the run started must have ended with it.
    run.strays = run.ended && kill(-pid, 0) == 0;
    kill(-pid, SIGKILL);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run;
}

}  // namespace tvtest
