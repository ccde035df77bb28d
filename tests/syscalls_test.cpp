// The real entries of the host call table (platform/sys/syscalls.cpp) do what
// the C library's calls of the same names do: results, errno, the data they
// fill in, and what a child program, a signal or a descriptor sees afterwards.
// Where an entry goes to the kernel directly, its result must still be the C
// library's (getcwd a pointer, isatty 0 or 1, -1 and errno on failure).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/sys/syscalls.h"

namespace {

// Resets the table before each use and returns the global table itself, not a copy, so a later
// change to sys::table shows through the reference a test holds.
const sys::Table& Real() {
    sys::ResetSyscalls();
    return sys::table;
}

// Gives each test a directory of its own and remembers where the process stood. The working
// directory belongs to the whole process, so a test that moves it would otherwise affect those
// after it.
class RealCalls : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tv-syscalls-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_NE(getcwd(startCwd, sizeof startCwd), nullptr);
    }
    void TearDown() override {
        // Leaving the directory comes before removing it. A failure here is only recorded, so the
        // removal is still tried.
        if (chdir(startCwd) != 0) ADD_FAILURE() << "cannot go back to " << startCwd;
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }
    std::string At(const char* name) const { return dir + "/" + name; }

    std::string dir;
    char startCwd[4096];
};

// ---- Failures: -1 (or a null pointer) and the C library's errno -------------

struct FailCase {
    const char* what;
    // The result is a long so that calls returning int, ssize_t or off_t fit one signature. Calls
    // that report failure in another way, such as getcwd and isatty, are mapped to -1 inside their
    // case.
    std::function<long(const sys::Table&, const std::string& dir)> call;
    int err;
};

// Runs each case against a fresh errno. The setup inside a case uses the C library directly, so
// only the call under test goes through the table.
TEST_F(RealCalls, FailuresGiveMinusOneAndErrno) {
    const FailCase cases[] = {
        {"open of a missing file", [](const sys::Table& t, const std::string& d) {
             return long{t.osOpen((d + "/missing").c_str(), O_RDONLY, 0)}; }, ENOENT},
        {"exclusive create of an existing file", [](const sys::Table& t, const std::string& d) {
             // The file is made first, so that O_EXCL has an existing name to refuse.
             close(open((d + "/here").c_str(), O_CREAT | O_WRONLY, 0644));
             return long{t.osOpen((d + "/here").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644)}; }, EEXIST},
        {"close of a closed descriptor", [](const sys::Table& t, const std::string&) {
             // The cases with 999 rely on the test process having no descriptor of that number
             // open.
             return long{t.osClose(999)}; }, EBADF},
        {"read of a closed descriptor", [](const sys::Table& t, const std::string&) {
             char b[4];
             return long{t.osRead(999, b, sizeof b)}; }, EBADF},
        {"write to a file open for reading", [](const sys::Table& t, const std::string& d) {
             int fd = open((d + "/ro").c_str(), O_CREAT | O_RDONLY, 0644);
             // The access mode of the descriptor decides here, not the permissions of the file:
             // mode 0644 would let the owner write, yet the call gives EBADF.
             long r = t.osWrite(fd, "x", 1);
             // errno is compared only after this close, so the case relies on a successful close
             // leaving it as the write set it. The seek, ftruncate and range cases do the same.
             close(fd);
             return r; }, EBADF},
        {"seek before the start", [](const sys::Table& t, const std::string& d) {
             int fd = open((d + "/seek").c_str(), O_CREAT | O_RDWR, 0644);
             // Measured from SEEK_SET, -1 would put the offset before byte 0.
             long r = t.osLseek(fd, -1, SEEK_SET);
             close(fd);
             return r; }, EINVAL},
        {"ftruncate of a file open for reading", [](const sys::Table& t, const std::string& d) {
             int fd = open((d + "/trunc").c_str(), O_CREAT | O_RDONLY, 0644);
             // Linux answers EINVAL for a descriptor not open for writing, where write answers
             // EBADF.
             long r = t.osFtruncate(fd, 0);
             close(fd);
             return r; }, EINVAL},
        {"fstat of a closed descriptor", [](const sys::Table& t, const std::string&) {
             struct stat st;
             return long{t.osFstat(999, &st)}; }, EBADF},
        {"stat of a missing file", [](const sys::Table& t, const std::string& d) {
             struct stat st;
             return long{t.osStat((d + "/missing").c_str(), &st)}; }, ENOENT},
        {"stat through a file", [](const sys::Table& t, const std::string& d) {
             close(open((d + "/plain").c_str(), O_CREAT | O_WRONLY, 0644));
             struct stat st;
             // The last name is never looked up, because "plain" is a regular file and cannot be
             // searched as a directory.
             return long{t.osStat((d + "/plain/x").c_str(), &st)}; }, ENOTDIR},
        {"lstat of a missing file", [](const sys::Table& t, const std::string& d) {
             struct stat st;
             return long{t.osLstat((d + "/missing").c_str(), &st)}; }, ENOENT},
        {"fchmod of a closed descriptor", [](const sys::Table& t, const std::string&) {
             return long{t.osFchmod(999, 0644)}; }, EBADF},
        {"futimens of a closed descriptor", [](const sys::Table& t, const std::string&) {
             // Null times are valid and mean the present, so the descriptor is the only thing
             // wrong with the call.
             return long{t.osFutimens(999, nullptr)}; }, EBADF},
        {"fsync of a closed descriptor", [](const sys::Table& t, const std::string&) {
             return long{t.osFsync(999)}; }, EBADF},
        {"sync_file_range with a negative length", [](const sys::Table& t, const std::string& d) {
             int fd = open((d + "/range").c_str(), O_CREAT | O_RDWR, 0644);
             long r = t.osSyncFileRange(fd, 0, -1, SYNC_FILE_RANGE_WRITE);
             close(fd);
             return r; }, EINVAL},
        {"unlink of a missing file", [](const sys::Table& t, const std::string& d) {
             return long{t.osUnlink((d + "/missing").c_str())}; }, ENOENT},
        {"unlink of a directory", [](const sys::Table& t, const std::string& d) {
             mkdir((d + "/sub").c_str(), 0755);
             // EISDIR is what Linux gives for a directory; POSIX names EPERM.
             return long{t.osUnlink((d + "/sub").c_str())}; }, EISDIR},
        {"rename of a missing file", [](const sys::Table& t, const std::string& d) {
             return long{t.osRename((d + "/missing").c_str(), (d + "/other").c_str())}; }, ENOENT},
        {"mkdir of an existing name", [](const sys::Table& t, const std::string& d) {
             return long{t.osMkdir(d.c_str(), 0755)}; }, EEXIST},
        {"chdir to a missing directory", [](const sys::Table& t, const std::string& d) {
             return long{t.osChdir((d + "/missing").c_str())}; }, ENOENT},
        {"getcwd into too small a buffer", [](const sys::Table& t, const std::string&) {
             // Two bytes hold just "/" and its NUL, so this case needs a working directory other
             // than the root.
             char b[2];
             return t.osGetcwd(b, sizeof b) ? 0L : -1L; }, ERANGE},
        {"execv of a missing program", [](const sys::Table& t, const std::string& d) {
             std::string p = d + "/missing";
             char* argv[] = {const_cast<char*>(p.c_str()), nullptr};
             // An execv that succeeded would replace the whole test program, so the name must not
             // exist.
             return long{t.osExecv(p.c_str(), argv)}; }, ENOENT},
        {"waitpid with no child", [](const sys::Table& t, const std::string&) {
             int status;
             // WNOHANG keeps the call from blocking if some child is still running; it would then
             // return 0 and the case would fail. ECHILD requires that earlier tests have reaped
             // their children.
             return long{t.osWaitpid(-1, &status, WNOHANG)}; }, ECHILD},
        {"pipe2 with unknown flags", [](const sys::Table& t, const std::string&) {
             int fds[2];
             // The flags are refused before any descriptor is made, so there is nothing to close.
             return long{t.osPipe2(fds, 0x7fff0000)}; }, EINVAL},
        {"sigprocmask with an unknown how", [](const sys::Table& t, const std::string&) {
             sigset_t s;
             sigemptyset(&s);
             // A set has to be passed, because the how argument is ignored when the set is null.
             return long{t.osSigprocmask(12345, &s, nullptr)}; }, EINVAL},
        {"sigaltstack too small", [](const sys::Table& t, const std::string&) {
             // Static, so that the memory would outlive the lambda if the stack were accepted
             // after all.
             static char small[64];
             stack_t ss{};
             ss.ss_sp = small;
             ss.ss_size = sizeof small;
             return long{t.osSigaltstack(&ss, nullptr)}; }, ENOMEM},
        {"raise of no signal", [](const sys::Table& t, const std::string&) {
             return long{t.osRaise(12345)}; }, EINVAL},
        {"isatty of a closed descriptor", [](const sys::Table& t, const std::string&) {
             // isatty reports failure as 0, not -1, so the result is translated for the common
             // check.
             return t.osIsatty(999) == 0 ? -1L : 1L; }, EBADF},
        {"poll of too many descriptors", [](const sys::Table& t, const std::string&) {
             struct pollfd p{};
             // The count is over the process's descriptor limit and is refused before the array is
             // read, which matters because only one pollfd exists.
             return long{t.osPoll(&p, 1u << 30, 0)}; }, EINVAL},
        {"tcflush of a closed descriptor", [](const sys::Table& t, const std::string&) {
             return long{t.osTcflush(999, TCIFLUSH)}; }, EBADF},
        {"ioctl of a closed descriptor", [](const sys::Table& t, const std::string&) {
             int n;
             return long{t.osIoctl(999, FIONREAD, &n)}; }, EBADF},
    };
    const sys::Table& t = Real();
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared each time, since several neighbouring cases expect the same code and a leftover
        // value could satisfy the check.
        errno = 0;
        EXPECT_EQ(c.call(t, dir), -1);
        EXPECT_EQ(errno, c.err) << strerror(errno);
    }
}

// ---- Files: what a call does, seen through the C library --------------------

TEST_F(RealCalls, FileCallsDoWhatTheCLibraryDoes) {
    // Follows one file through its life. It is cut to 5 bytes early on, and that size then
    // identifies it through fstat, through the link and after the rename.
    const sys::Table& t = Real();
    std::string f = At("FILE.TXT");
    int fd = t.osOpen(f.c_str(), O_CREAT | O_EXCL | O_RDWR, 0640);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(t.osWrite(fd, "hello world", 11), 11);
    EXPECT_EQ(t.osLseek(fd, 0, SEEK_END), 11);
    EXPECT_EQ(t.osLseek(fd, 6, SEEK_SET), 6);
    // Zero-filled, so that the 5 bytes read are followed by a NUL and can be compared as a string.
    char buf[16] = {};
    // The offset is 6 of 11, so 16 bytes are asked for and 5 come back.
    EXPECT_EQ(t.osRead(fd, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(t.osRead(fd, buf, sizeof buf), 0);  // the end
    EXPECT_EQ(t.osFtruncate(fd, 5), 0);
    // Creation with 0640 cannot yield 0604 under any umask, so finding 0604 later shows that
    // fchmod took effect.
    EXPECT_EQ(t.osFchmod(fd, 0604), 0);
    // Access time comes first and modification time second. The differing values would expose a
    // swap, and the 250 a loss of nanoseconds.
    const struct timespec times[2] = {{1000000000, 5}, {1234567890, 250}};
    EXPECT_EQ(t.osFutimens(fd, times), 0);
    // A length of 0 means from the offset to the end of the file.
    EXPECT_EQ(t.osSyncFileRange(fd, 0, 0, SYNC_FILE_RANGE_WRITE), 0);
    EXPECT_EQ(t.osFsync(fd), 0);

    struct stat mine, theirs;
    ASSERT_EQ(t.osFstat(fd, &mine), 0);
    // The C library's answer for the same descriptor is the reference for fields whose values the
    // test cannot know beforehand, such as inode, device and block count.
    ASSERT_EQ(fstat(fd, &theirs), 0);
    EXPECT_EQ(mine.st_ino, theirs.st_ino);
    EXPECT_EQ(mine.st_dev, theirs.st_dev);
    EXPECT_EQ(mine.st_size, 5);
    EXPECT_EQ(mine.st_mode, S_IFREG | 0604);
    EXPECT_EQ(mine.st_nlink, 1u);
    EXPECT_EQ(mine.st_uid, geteuid());
    EXPECT_EQ(mine.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(mine.st_mtim.tv_nsec, 250);
    EXPECT_EQ(mine.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(mine.st_blocks, theirs.st_blocks);
    EXPECT_EQ(mine.st_blksize, theirs.st_blksize);
    EXPECT_EQ(t.osClose(fd), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // really closed

    // stat follows a link, lstat reports the link itself.
    std::string link = At("LINK");
    ASSERT_EQ(symlink(f.c_str(), link.c_str()), 0);
    ASSERT_EQ(t.osStat(link.c_str(), &mine), 0);
    // theirs still holds the fstat of the file from before the close, so equal inodes show that
    // the link was followed.
    EXPECT_EQ(mine.st_ino, theirs.st_ino);
    EXPECT_EQ(mine.st_size, 5);
    ASSERT_EQ(t.osLstat(link.c_str(), &mine), 0);
    ASSERT_EQ(lstat(link.c_str(), &theirs), 0);
    EXPECT_TRUE(S_ISLNK(mine.st_mode));
    EXPECT_EQ(mine.st_ino, theirs.st_ino);
    // The size of a symbolic link is the length of the target text, here the full path of the
    // file.
    EXPECT_EQ(mine.st_size, static_cast<off_t>(f.size()));

    // mkdir with its mode (less the umask), rename over an existing name, unlink.
    mode_t old = umask(022);
    // The umask is fixed at 022 to make the result predictable: 0777 less 022 is 0755. It is
    // process-wide, so it is put back right after the call.
    ASSERT_EQ(t.osMkdir(At("SUB").c_str(), 0777), 0);
    umask(old);
    ASSERT_EQ(stat(At("SUB").c_str(), &theirs), 0);
    EXPECT_EQ(theirs.st_mode, S_IFDIR | 0755);
    // The target starts out empty, so a size of 5 after the rename proves that the old file was
    // replaced.
    close(open(At("OTHER").c_str(), O_CREAT | O_WRONLY, 0644));
    ASSERT_EQ(t.osRename(f.c_str(), At("OTHER").c_str()), 0);
    EXPECT_NE(access(f.c_str(), F_OK), 0);
    ASSERT_EQ(stat(At("OTHER").c_str(), &theirs), 0);
    EXPECT_EQ(theirs.st_size, 5);
    ASSERT_EQ(t.osUnlink(At("OTHER").c_str()), 0);
    EXPECT_NE(access(At("OTHER").c_str(), F_OK), 0);
}

TEST_F(RealCalls, GetcwdGivesTheBufferAndChdirMoves) {
    const sys::Table& t = Real();
    ASSERT_EQ(t.osChdir(dir.c_str()), 0);
    char mine[4096], theirs[4096];
    // Compared with the C library's answer and not with dir, as the kernel reports a path with
    // symbolic links resolved.
    ASSERT_NE(getcwd(theirs, sizeof theirs), nullptr);
    EXPECT_EQ(t.osGetcwd(mine, sizeof mine), mine);  // the buffer, not a length
    EXPECT_STREQ(mine, theirs);
    // Exactly the room the name and its NUL need, and one byte less.
    size_t need = strlen(theirs) + 1;
    EXPECT_EQ(t.osGetcwd(mine, need), mine);
    errno = 0;
    // One byte short leaves no room for the NUL, and the call must fail instead of cutting the
    // name off.
    EXPECT_EQ(t.osGetcwd(mine, need - 1), nullptr);
    EXPECT_EQ(errno, ERANGE);
    // A working directory that was removed has no name.
    ASSERT_EQ(mkdir(At("GONE").c_str(), 0755), 0);
    ASSERT_EQ(chdir(At("GONE").c_str()), 0);
    // Linux allows the removal of a directory that is in use as a working directory. The process
    // then stays in a place without a name until TearDown moves it back.
    ASSERT_EQ(rmdir(At("GONE").c_str()), 0);
    errno = 0;
    EXPECT_EQ(t.osGetcwd(mine, sizeof mine), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// ---- Processes, the environment ---------------------------------------------

TEST_F(RealCalls, ChildGetsTheEnvironmentAndItsStatusComesBack) {
    // Checks fork, execv, the pipe and waitpid together. The program's exit status carries the
    // answer back, so the child needs no other channel.
    const sys::Table& t = Real();
    ASSERT_EQ(setenv("TV_SYSCALLS_PROBE", "here", 1), 0);
    int fds[2];
    ASSERT_EQ(t.osPipe2(fds, O_CLOEXEC), 0);
    EXPECT_EQ(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(fcntl(fds[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    pid_t pid = t.osFork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's exit status says whether the variable reached the program.
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>("test \"$TV_SYSCALLS_PROBE\" = here && exit 7; exit 1"), nullptr};
        sys::table.osExecv("/bin/sh", argv);
        // 99 marks an execv that returned. _exit also keeps the forked copy of the test program
        // from running on into the remaining tests.
        _exit(99);
    }
    // The parent's write end has to go first, or the read below would wait forever for an end that
    // cannot come.
    close(fds[1]);
    char b;
    EXPECT_EQ(t.osRead(fds[0], &b, 1), 0);  // closed on exec: the program started
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(t.osWaitpid(pid, &status, 0), pid);
    // WEXITSTATUS means something only for a child that exited, not for one ended by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    // 7 needs both the program started and the variable seen; 1 would mean that the variable was
    // missing or different, and 99 that execv failed.
    EXPECT_EQ(WEXITSTATUS(status), 7);
    unsetenv("TV_SYSCALLS_PROBE");
}

TEST_F(RealCalls, GetenvFindsWholeNamesOnly) {
    const sys::Table& t = Real();
    ASSERT_EQ(setenv("TV_PROBE", "value", 1), 0);
    // The names overlap on purpose: TV_PROB begins TV_PROBE, and TV_PROBE_ begins TV_PROBE_LONGER.
    // A lookup that compared only the length of the name asked for, without the "=" after it,
    // would find both.
    ASSERT_EQ(setenv("TV_PROBE_LONGER", "longer", 1), 0);
    ASSERT_EQ(setenv("TV_EMPTY", "", 1), 0);
    ASSERT_NE(t.osGetenv("TV_PROBE"), nullptr);
    EXPECT_STREQ(t.osGetenv("TV_PROBE"), "value");
    EXPECT_EQ(t.osGetenv("TV_PROBE"), getenv("TV_PROBE"));  // the environment's own string
    EXPECT_STREQ(t.osGetenv("TV_PROBE_LONGER"), "longer");
    EXPECT_EQ(t.osGetenv("TV_PROB"), nullptr);
    EXPECT_EQ(t.osGetenv("TV_PROBE_"), nullptr);
    // A variable that is set but empty must give an empty string, since null means that it is not
    // set.
    ASSERT_NE(t.osGetenv("TV_EMPTY"), nullptr);
    EXPECT_STREQ(t.osGetenv("TV_EMPTY"), "");
    unsetenv("TV_PROBE");
    EXPECT_EQ(t.osGetenv("TV_PROBE"), nullptr);
    EXPECT_STREQ(t.osGetenv("TV_PROBE_LONGER"), "longer");
    unsetenv("TV_PROBE_LONGER");
    unsetenv("TV_EMPTY");
    EXPECT_EQ(t.osGeteuid(), geteuid());
}

// ---- Signals ------------------------------------------------------------------

volatile sig_atomic_t caught = 0;
// Does no more than store to a volatile sig_atomic_t, which a signal handler may do at any point.
void Count(int) { caught = caught + 1; }

TEST_F(RealCalls, SignalCallsDoWhatTheCLibraryDoes) {
    const sys::Table& t = Real();
    struct sigaction act{}, oldAct;
    act.sa_handler = Count;
    // The previous action is kept and put back further down, so the handler does not stay
    // installed for other tests.
    ASSERT_EQ(t.osSigaction(SIGUSR1, &act, &oldAct), 0);

    // A raised signal is handled before raise returns...
    caught = 0;
    EXPECT_EQ(t.osRaise(SIGUSR1), 0);
    EXPECT_EQ(caught, 1);
    // ...unless it is blocked; then it waits until it is unblocked.
    sigset_t block, before, now;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ASSERT_EQ(t.osSigprocmask(SIG_BLOCK, &block, &before), 0);
    EXPECT_FALSE(sigismember(&before, SIGUSR1));
    ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &now), 0);
    EXPECT_TRUE(sigismember(&now, SIGUSR1));
    EXPECT_EQ(t.osRaise(SIGUSR1), 0);
    // Still 1: the second signal is pending, not lost.
    EXPECT_EQ(caught, 1);
    // Restoring the mask delivers the pending signal before the call returns, so the count is 2
    // straight after. now receives the mask being replaced, which still has SIGUSR1 blocked.
    ASSERT_EQ(t.osSigprocmask(SIG_SETMASK, &before, &now), 0);
    EXPECT_TRUE(sigismember(&now, SIGUSR1));  // the mask as it was
    EXPECT_EQ(caught, 2);
    ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &now), 0);
    EXPECT_FALSE(sigismember(&now, SIGUSR1));
    sigaction(SIGUSR1, &oldAct, nullptr);

    // The alternate stack as set, read back by the C library.
    static char stack[64 * 1024];
    stack_t ss{}, old{}, seen{};
    ss.ss_sp = stack;
    ss.ss_size = sizeof stack;
    // The stack in use before is saved in old and set again at the end. The buffer is static
    // because the kernel keeps its address for as long as it is registered.
    ASSERT_EQ(t.osSigaltstack(&ss, &old), 0);
    ASSERT_EQ(sigaltstack(nullptr, &seen), 0);
    EXPECT_EQ(seen.ss_sp, static_cast<void*>(stack));
    EXPECT_EQ(seen.ss_size, sizeof stack);
    EXPECT_EQ(t.osSigaltstack(&old, nullptr), 0);
}

// ---- Descriptors and the terminal ---------------------------------------------

TEST_F(RealCalls, TerminalCallsTellTerminalsFromPipes) {
    const sys::Table& t = Real();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    errno = 0;
    EXPECT_EQ(t.osIsatty(fds[0]), 0);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(t.osTcflush(fds[0], TCIFLUSH), -1);
    EXPECT_EQ(errno, ENOTTY);
    struct pollfd p = {fds[0], POLLIN, 0};
    // A timeout of 0 returns at once, so an empty pipe gives 0 descriptors ready.
    EXPECT_EQ(t.osPoll(&p, 1, 0), 0);  // nothing to read yet
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    EXPECT_EQ(t.osPoll(&p, 1, 1000), 1);
    // Exactly POLLIN is expected, which needs the write end still open; once closed, POLLHUP would
    // be added.
    EXPECT_EQ(p.revents, POLLIN);
    int waiting = 0;
    EXPECT_EQ(t.osIoctl(fds[0], FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 3);
    close(fds[0]);
    close(fds[1]);

    // A pseudo-terminal is a terminal: isatty says 1, tcflush drops typed input.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    // The slave side cannot be opened until the master has been unlocked.
    ASSERT_EQ(unlockpt(master), 0);
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    EXPECT_EQ(t.osIsatty(slave), 1);
    struct termios tio;
    ASSERT_EQ(t.osTcgetattr(slave, &tio), 0);
    // In the default line mode input becomes readable only at a newline, and "typed" has none, so
    // the poll below would time out without raw mode.
    cfmakeraw(&tio);
    ASSERT_EQ(t.osTcsetattr(slave, TCSANOW, &tio), 0);
    ASSERT_EQ(write(master, "typed", 5), 5);
    p = {slave, POLLIN, 0};
    // Waits for the bytes to arrive on the slave side, because a flush made before that would have
    // nothing to drop.
    ASSERT_EQ(t.osPoll(&p, 1, 1000), 1);
    EXPECT_EQ(t.osTcflush(slave, TCIFLUSH), 0);
    EXPECT_EQ(t.osPoll(&p, 1, 0), 0);  // gone
    close(slave);
    close(master);
}

}  // namespace
