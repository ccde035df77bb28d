// The drive in memory (fuzz/memfs.h) against the real disk. Each case runs the
// same host calls twice, through the real table in a fresh directory under
// /tmp and through the memory file system in a directory of its own, and the
// two transcripts must agree line by line: every result, errno on failure, the
// bytes read, what stat reports (type, permission bits, and a file's size and
// links), directory listings, and the paths that getcwd and realpath give
// (from the case's directory on). The memory drive follows the process's own
// user: as root, no permission bit stops either host.
//
// Then the conditions that only the memory drive has (capacity, pieces, a busy
// file, the count of what is open) against what memfs.h promises.
//
//   tv_memfs_check [-v]   exit status 0 when everything agrees; each
//                         difference printed with its case, and 1; -v prints
//                         every call and its answer
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/memfs.h"
#include "platform/sys/syscalls.h"

namespace {

// Shared tally: the comparison in main adds one per differing line and Expect adds one per failed
// check. A nonzero total makes the exit status 1.
int failures = 0;

// Transcripts carry these names, so two codes without a case here both read "other" and compare
// equal. A new case that provokes another errno needs that code listed, or the hosts can differ in
// it unnoticed.
const char* ErrName(int e) {
    switch (e) {
        case ENOENT: return "ENOENT";
        case ENOTDIR: return "ENOTDIR";
        case EISDIR: return "EISDIR";
        case EEXIST: return "EEXIST";
        case EACCES: return "EACCES";
        case EBADF: return "EBADF";
        case EINVAL: return "EINVAL";
        case ENOTEMPTY: return "ENOTEMPTY";
        case ENAMETOOLONG: return "ENAMETOOLONG";
        case EBUSY: return "EBUSY";
        case ENOSPC: return "ENOSPC";
        case ETXTBSY: return "ETXTBSY";
        case ERANGE: return "ERANGE";
        default: return "other";
    }
}

// Runs the calls of one case on one host and writes down what they answer.
struct Runner {
    // A reference, so the table must outlive the Runner. main passes its own copies, which later
    // changes to sys::table do not touch.
    const sys::Table& t;
    std::string root;               // host path of the case's directory
    std::vector<std::string> log;   // one line per call
    // A failed open still takes a slot. Slot numbers therefore mean the same open on both hosts,
    // even when one of them refuses it.
    std::vector<int> fds;           // descriptors by the order they were opened; -1 failed

    // "/x" lies in the case's directory; other paths are as given (relative).
    std::string Host(const std::string& p) const { return p[0] == '/' ? root + p : p; }
    // A host path back in the case's own terms.
    std::string Back(const std::string& p) const {
        // The slash in the comparison keeps a neighbour that merely shares the prefix out. With
        // root "/t/case", "/t/case/d/e" becomes "/d/e", while "/t/case2" becomes
        // "outside:/t/case2".
        if (p == root) return "/";
        return p.compare(0, root.size() + 1, root + "/") == 0 ? p.substr(root.size()) : "outside:" + p;
    }
    // errno is read only for a negative result, so nothing that may change it can stand between
    // the host call and Note. A success ignores whatever value an earlier call left.
    void Note(const std::string& what, long r) {
        log.push_back(what + " -> " + (r < 0 ? std::string("-1 ") + ErrName(errno) : std::to_string(r)));
    }
    // An unknown slot gives -1, so the call still reaches the host and its refusal is logged.
    // Close leaves the number in place, which lets a case use a closed descriptor on purpose; it
    // must not open another file first, as the number could be reused.
    int Fd(size_t slot) const { return slot < fds.size() ? fds[slot] : -1; }

    // Returns the slot of the descriptor, for the calls that use it.
    size_t Open(const std::string& p, int flags, mode_t mode = 0644) {
        int fd = t.osOpen(Host(p).c_str(), flags, mode);
        // The descriptor's number stays out of the transcript, since the hosts may number
        // differently: success is logged as 0.
        Note("open " + p, fd < 0 ? -1 : 0);
        fds.push_back(fd);
        return fds.size() - 1;
    }
    void Close(size_t slot) { Note("close", t.osClose(Fd(slot))); }
    void Write(size_t slot, const std::string& text) {
        Note("write " + std::to_string(text.size()), static_cast<long>(t.osWrite(Fd(slot), text.data(), text.size())));
    }
    void Read(size_t slot, size_t n) {
        std::string buf(n, '\0');
        ssize_t r = t.osRead(Fd(slot), &buf[0], n);
        std::string got = r > 0 ? buf.substr(0, static_cast<size_t>(r)) : "";
        // Zero bytes from holes become dots, because a NUL would cut the line short where main
        // prints it with %s. A file "ab" grown to 8 bytes logs as [ab......].
        for (char& c : got)
            if (c == 0) c = '.';
        Note("read " + std::to_string(n) + " [" + got + "]", static_cast<long>(r));
    }
    void Seek(size_t slot, off_t at, int whence) {
        Note("lseek " + std::to_string(at) + " " + std::to_string(whence), static_cast<long>(t.osLseek(Fd(slot), at, whence)));
    }
    void Truncate(size_t slot, off_t n) { Note("ftruncate " + std::to_string(n), t.osFtruncate(Fd(slot), n)); }
    void Chmod(size_t slot, mode_t mode) { Note("fchmod", t.osFchmod(Fd(slot), mode)); }
    // The last two calls pass a negative offset and a flag bit that sync_file_range does not
    // define, to compare how the hosts refuse bad arguments. Each use adds four lines to the
    // transcript.
    void Sync(size_t slot) {
        Note("fsync", t.osFsync(Fd(slot)));
        Note("sync_file_range", t.osSyncFileRange(Fd(slot), 0, 0, SYNC_FILE_RANGE_WRITE));
        Note("sync_file_range -1", t.osSyncFileRange(Fd(slot), -1, 0, SYNC_FILE_RANGE_WRITE));
        Note("sync_file_range 64", t.osSyncFileRange(Fd(slot), 0, 0, 64));
    }
    void Times(size_t slot, long mtime) {
        // The access time is left as it is. A negative mtime omits that one too, so the call has
        // nothing to change and a following Fstat must still show the earlier time.
        struct timespec ts[2] = {{0, UTIME_OMIT}, {mtime, mtime < 0 ? UTIME_OMIT : 0}};
        Note("futimens", t.osFutimens(Fd(slot), ts));
    }
    // Size and link count are given for regular files only, because for directories they depend on
    // the disk's file system. The time is shown on request only, after a case has set it to a
    // fixed value; otherwise the two runs would differ by the clock.
    std::string Describe(const struct stat& st, bool time) const {
        std::string d = S_ISDIR(st.st_mode) ? "dir" : S_ISREG(st.st_mode) ? "file" : "other";
        char mode[8];
        snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(st.st_mode & 07777));
        d += mode;
        if (S_ISREG(st.st_mode))
            d += " size " + std::to_string(st.st_size) + " links " + std::to_string(st.st_nlink);
        if (time) d += " mtime " + std::to_string(st.st_mtime);
        return d;
    }
    void Fstat(size_t slot, bool time = false) {
        struct stat st;
        int r = t.osFstat(Fd(slot), &st);
        Note("fstat" + (r == 0 ? " " + Describe(st, time) : ""), r);
    }
    void Stat(const std::string& p, bool time = false) {
        struct stat st;
        int r = t.osStat(Host(p).c_str(), &st);
        Note("stat " + p + (r == 0 ? " " + Describe(st, time) : ""), r);
        r = t.osLstat(Host(p).c_str(), &st);
        Note("lstat " + p + (r == 0 ? " " + Describe(st, time) : ""), r);
    }
    void Unlink(const std::string& p) { Note("unlink " + p, t.osUnlink(Host(p).c_str())); }
    void Rename(const std::string& a, const std::string& b) {
        Note("rename " + a + " " + b, t.osRename(Host(a).c_str(), Host(b).c_str()));
    }
    void Mkdir(const std::string& p, mode_t mode = 0755) { Note("mkdir " + p, t.osMkdir(Host(p).c_str(), mode)); }
    void Chdir(const std::string& p) { Note("chdir " + p, t.osChdir(Host(p).c_str())); }
    void Getcwd(size_t n = PATH_MAX) {
        // The extra byte gives the buffer storage even for n = 0, while the host is told n.
        // Getcwd(3) is too short for the case's directory and must fail with ERANGE.
        std::vector<char> buf(n + 1);
        char* r = t.osGetcwd(buf.data(), n);
        Note("getcwd " + std::to_string(n) + (r ? " " + Back(r) : ""), r ? 0 : -1);
    }
    void Realpath(const std::string& p) {
        char buf[PATH_MAX];
        char* r = t.osRealpath(Host(p).c_str(), buf);
        Note("realpath " + p + (r ? " " + Back(r) : ""), r ? 0 : -1);
    }
    void List(const std::string& p) {
        DIR* d = t.osOpendir(Host(p).c_str());
        if (!d) {
            Note("opendir " + p, -1);
            return;
        }
        std::vector<std::string> names;
        while (struct dirent* e = t.osReaddir(d)) {
            // The type comes from d_type, not from a stat. A disk file system that leaves it as
            // DT_UNKNOWN would show "?" and count as a difference.
            const char* type = e->d_type == DT_DIR ? "/" : e->d_type == DT_REG ? "" : "?";
            names.push_back(std::string(e->d_name) + type);
        }
        // readdir promises no order, so the names are sorted before they are compared. "." and
        // ".." stay in the list, and both hosts have to report them.
        std::sort(names.begin(), names.end());
        std::string all;
        for (const std::string& n : names) all += " " + n;
        Note("list " + p + all, t.osClosedir(d));
    }
    void Statvfs(const std::string& p) {
        struct statvfs st;
        // Only the result is compared, since the free space of two drives has no reason to agree.
        // CheckConditions tests the figures of the memory drive.
        Note("statvfs " + p, t.osStatvfs(Host(p).c_str(), &st));
    }
};

struct Case {
    const char* name;
    // A plain function pointer: the lambdas below capture nothing, so the two runs of a case can
    // share state only through the Runner they are given.
    void (*run)(Runner& r);
};

// ---- The cases ---------------------------------------------------------------

const Case kCases[] = {
    {"a file made, written, read back and closed",
     [](Runner& r) {
         size_t f = r.Open("/f", O_RDWR | O_CREAT | O_TRUNC);
         r.Write(f, "hello");
         r.Write(f, "");
         r.Fstat(f);
         r.Seek(f, 0, SEEK_SET);
         r.Read(f, 3);
         // Asks for more than is left: after "hel" this gives "lo" with result 2, and the next
         // read gives 0 at the end of the file.
         r.Read(f, 10);
         r.Read(f, 10);
         r.Read(f, 0);
         r.Close(f);
         r.Close(f);
         r.Stat("/f");
         size_t g = r.Open("/f", O_RDWR | O_TRUNC);
         r.Fstat(g);
         r.Close(g);
     }},
    {"opens that fail",
     [](Runner& r) {
         r.Close(r.Open("/f", O_WRONLY | O_CREAT, 0600));
         r.Mkdir("/d");
         r.Open("/missing", O_RDONLY);
         r.Open("/missing/x", O_RDWR | O_CREAT);
         r.Open("/f/x", O_RDONLY);
         r.Open("/f/", O_RDONLY);
         r.Open("/new/", O_RDWR | O_CREAT);
         r.Open("/d", O_RDWR);
         r.Open("/d", O_WRONLY | O_CREAT);
         r.Open("/f", O_RDONLY | O_DIRECTORY);
         r.Open("/f", O_RDWR | O_CREAT | O_EXCL);
         // One letter longer than a name may be, so the open must fail with ENAMETOOLONG and
         // create nothing.
         r.Open(std::string("/") + std::string(NAME_MAX + 1, 'n'), O_RDWR | O_CREAT);
         r.Close(r.Open("/d", O_RDONLY));
         size_t d = r.Open("/d/.", O_RDONLY | O_DIRECTORY);
         r.Read(d, 4);
         r.Close(d);
     }},
    {"access modes of a descriptor",
     [](Runner& r) {
         size_t w = r.Open("/f", O_WRONLY | O_CREAT);
         r.Write(w, "abc");
         r.Read(w, 3);
         r.Close(w);
         size_t ro = r.Open("/f", O_RDONLY);
         r.Write(ro, "x");
         r.Truncate(ro, 0);
         r.Read(ro, 5);
         r.Close(ro);
         r.Read(ro, 1);
         r.Seek(ro, 0, SEEK_SET);
         r.Fstat(ro);
     }},
    {"positions, holes and truncation",
     [](Runner& r) {
         size_t f = r.Open("/f", O_RDWR | O_CREAT);
         r.Write(f, "abcdef");
         r.Truncate(f, 2);
         r.Fstat(f);
         // Truncation does not move the position: it is still 6 while the file has 2 bytes, so
         // this read returns 0 and the next seek reports 6.
         r.Read(f, 4);
         r.Seek(f, 0, SEEK_CUR);
         r.Truncate(f, 8);
         r.Seek(f, 0, SEEK_SET);
         r.Read(f, 20);
         r.Seek(f, 12, SEEK_SET);
         // The write at 12 makes the file 13 bytes long with a gap from 8 to 11. Three bytes
         // before the end is 10, so the next read logs [..z].
         r.Write(f, "z");
         r.Seek(f, -3, SEEK_END);
         r.Read(f, 20);
         r.Seek(f, -20, SEEK_END);
         r.Seek(f, -1, SEEK_SET);
         r.Seek(f, 0, 99);
         r.Truncate(f, -1);
         r.Fstat(f);
         r.Close(f);
     }},
    {"writes in append mode go to the end",
     [](Runner& r) {
         size_t f = r.Open("/f", O_WRONLY | O_CREAT | O_APPEND);
         r.Write(f, "one");
         r.Seek(f, 0, SEEK_SET);
         // O_APPEND overrides the seek to 0: "two" lands at 3, the position becomes 6, and the
         // file reads "onetwo".
         r.Write(f, "two");
         r.Seek(f, 0, SEEK_CUR);
         r.Close(f);
         size_t g = r.Open("/f", O_RDONLY);
         r.Read(g, 10);
         r.Close(g);
     }},
    {"an unlinked file lives on while it is open",
     [](Runner& r) {
         size_t f = r.Open("/f", O_RDWR | O_CREAT);
         r.Write(f, "kept");
         r.Unlink("/f");
         // The name is gone but the descriptor holds the file, so this shows size 4 with links 0,
         // while the stat by path fails.
         r.Fstat(f);
         r.Stat("/f");
         r.Seek(f, 0, SEEK_SET);
         r.Read(f, 10);
         r.Close(f);
         r.Unlink("/f");
         r.List("/");
     }},
    {"renames",
     [](Runner& r) {
         size_t a = r.Open("/a", O_WRONLY | O_CREAT);
         r.Write(a, "AAA");
         r.Close(a);
         size_t b = r.Open("/b", O_WRONLY | O_CREAT);
         r.Write(b, "B");
         r.Close(b);
         r.Mkdir("/d");
         r.Mkdir("/e");
         r.Mkdir("/e/sub");
         r.Rename("/a", "/b");
         r.Stat("/a");
         r.Stat("/b");
         r.Rename("/b", "/b");
         r.Rename("/b", "/d");
         r.Rename("/d", "/b");
         // A directory may replace only an empty one, and /e still holds sub. The next line would
         // move /e into its own subtree, which has to be refused as well.
         r.Rename("/d", "/e");
         r.Rename("/e", "/e/sub/x");
         r.Rename("/missing", "/c");
         r.Rename("/b", "/missing/c");
         r.Rename("/b", "/c/");
         r.Rename("/b", "/d/c");
         r.Rename("/e/sub", "/d/sub");
         // By now /e is empty and /d holds c and sub, so the whole tree moves: /e/sub/c at the end
         // is the 3-byte file that began as /a.
         r.Rename("/d", "/e/sub");
         r.Rename("/e/sub", "/e/.");
         r.List("/");
         r.List("/e");
         r.List("/e/sub");
         r.Stat("/e/sub/c");
     }},
    {"directories, the working directory and relative paths",
     [](Runner& r) {
         r.Mkdir("/d");
         r.Mkdir("/d");
         r.Mkdir("/x/y");
         r.Mkdir("/d/e/");
         r.Mkdir("/d/..");
         r.Unlink("/d");
         r.Close(r.Open("/d/f", O_WRONLY | O_CREAT));
         r.Mkdir("/d/f/g");
         r.Chdir("/d/f");
         r.Chdir("/missing");
         r.Chdir("/d/e");
         r.Getcwd();
         r.Close(r.Open("../g", O_WRONLY | O_CREAT));
         r.Stat("../g");
         // Relative to /d/e, so this resolves to /d/f. The cases reach relative paths only after a
         // Chdir of their own, which makes them independent of where the program was started.
         r.Stat("./../f");
         r.Chdir("..");
         r.Getcwd();
         r.Getcwd(3);
         r.List(".");
         r.List("/d/f");
         r.List("/missing");
         r.Realpath("/d/./e/../f");
         r.Realpath("e/..");
         r.Realpath("/d/missing");
         r.Realpath("/d/f/x");
         r.Statvfs("/d");
         r.Statvfs("/missing");
         r.Unlink("/d/f/");
         r.Unlink("/d/missing");
         r.Stat("/d/e/");
         r.Stat("/d/f/");
     }},
    {"permission bits (for root, none binds)",
     [](Runner& r) {
         size_t f = r.Open("/f", O_RDWR | O_CREAT, 0600);
         r.Write(f, "x");
         r.Chmod(f, 0444);
         r.Fstat(f);
         r.Close(f);
         r.Close(r.Open("/f", O_RDWR));
         r.Close(r.Open("/f", O_RDONLY));
         r.Mkdir("/ro", 0555);
         r.Stat("/ro");
         r.Close(r.Open("/ro/new", O_RDWR | O_CREAT));
         r.Mkdir("/ro/sub");
         r.Rename("/f", "/ro/f");
         // As root the rename before it succeeded and this removes the file; for another user /ro
         // refused the rename and there is no such file. Either way both hosts must tell the same
         // story.
         r.Unlink("/ro/f");
         r.Mkdir("/hidden", 0300);
         r.List("/hidden");
         size_t w = r.Open("/wo", O_WRONLY | O_CREAT, 0200);
         r.Close(w);
         r.Close(r.Open("/wo", O_RDONLY));
         r.Mkdir("/open", 0777);
         // The umask of 022 takes the write bits of group and others away, so 0777 shows as 0755.
         r.Stat("/open");
     }},
    {"file times and modes set through a descriptor",
     [](Runner& r) {
         size_t f = r.Open("/f", O_RDWR | O_CREAT, 0640);
         r.Fstat(f);
         r.Times(f, 700000000);
         r.Stat("/f", true);
         r.Times(f, -1);
         r.Fstat(f, true);
         r.Chmod(f, 04755);
         r.Fstat(f);
         r.Sync(f);
         r.Close(f);
         r.Times(f, 1);
         r.Chmod(f, 0644);
         r.Sync(f);
         size_t d = r.Open("/", O_RDONLY | O_DIRECTORY);
         r.Sync(d);
         r.Close(d);
     }},
};

// ---- The conditions of the memory drive -----------------------------------------

void Expect(bool ok, const char* what) {
    // A failed check does not stop the run, so later checks work on whatever state it left; the
    // first message printed is the one to look at first.
    if (ok) return;
    fprintf(stderr, "memory drive: %s\n", what);
    ++failures;
}

// The calls under test stand inside the conditions and build on one another. Since && stops at the
// first failure, the order within a condition matters, and dropping a check also drops its effect
// on the drive.
void CheckConditions() {
    memfs::Reset();
    memfs::Install();
    // A reference to the live table, so it also follows the second Install further down.
    const sys::Table& t = sys::table;
    Expect(memfs::MakeDir("/c") && memfs::PutFile("/c/p", memfs::Bytes(100, 7)), "setting up /c/p");
    Expect(memfs::Used() == 100, "Used counts the bytes put there");

    // A drive with 10 bytes left: what fits is written, then ENOSPC.
    memfs::SetCapacity(110);
    int fd = t.osOpen("/c/f", O_RDWR | O_CREAT, 0644);
    char buf[64] = "0123456789abcdef";
    Expect(fd >= 0 && t.osWrite(fd, buf, 16) == 10, "a write that does not fit writes what fits");
    // Cleared first, so that an ENOSPC left by an earlier call cannot pass for the one expected
    // here.
    errno = 0;
    Expect(t.osWrite(fd, buf, 1) == -1 && errno == ENOSPC, "a write to a full drive fails with ENOSPC");
    Expect(t.osFtruncate(fd, 11) == -1 && errno == ENOSPC, "a file does not grow on a full drive");
    // Cutting 10 bytes to 4 frees 6, so of the 16 bytes asked for 6 fit, and the drive is back at
    // 110.
    Expect(t.osFtruncate(fd, 4) == 0 && t.osLseek(fd, 0, SEEK_END) == 4 && t.osWrite(fd, buf, 16) == 6,
           "truncation gives the room back");
    struct statvfs vfs;
    Expect(t.osStatvfs("/c", &vfs) == 0 && vfs.f_bavail * vfs.f_frsize == 0, "statvfs reports a full drive");
    Expect(t.osUnlink("/c/f") == 0 && memfs::Used() == 110, "an unlinked file holds its bytes while open");
    Expect(t.osClose(fd) == 0 && memfs::Used() == 100, "closing it frees them");
    Expect(t.osStatvfs("/c", &vfs) == 0 && vfs.f_bavail * vfs.f_frsize == 10, "statvfs reports what is left");
    // Here 100 bytes are in use against a capacity of 50. f_bavail is unsigned, so a plain
    // subtraction would wrap to a huge number instead of 0.
    memfs::SetCapacity(50);
    Expect(t.osStatvfs("/c", &vfs) == 0 && vfs.f_bavail == 0, "a capacity below what is used leaves nothing free");

    // Pieces: a few bytes per call, whatever is asked.
    memfs::Reset();
    memfs::Install();
    memfs::MakeDir("/c");
    memfs::SetPiece(3);
    fd = t.osOpen("/c/f", O_RDWR | O_CREAT, 0644);
    Expect(fd >= 0 && t.osWrite(fd, "hello", 5) == 3 && t.osWrite(fd, "lo", 2) == 2, "writes move at most 3 bytes");
    Expect(t.osLseek(fd, 0, SEEK_SET) == 0 && t.osRead(fd, buf, 10) == 3 && memcmp(buf, "hel", 3) == 0,
           "reads move at most 3 bytes");
    Expect(memfs::OpenFiles() == 1 && t.osClose(fd) == 0 && memfs::OpenFiles() == 0, "OpenFiles counts descriptors");

    // A busy file opens for reading only.
    Expect(memfs::PutFile("/c/prog", memfs::Bytes(4, 1)) && memfs::SetBusy("/c/prog"), "setting up /c/prog");
    errno = 0;
    Expect(t.osOpen("/c/prog", O_RDWR, 0) == -1 && errno == ETXTBSY, "a busy file refuses write opens with ETXTBSY");
    fd = t.osOpen("/c/prog", O_RDONLY, 0);
    Expect(fd >= 0 && t.osClose(fd) == 0, "a busy file opens for reading");
    Expect(!memfs::SetBusy("/c/none") && !memfs::SetBusy("/c"), "SetBusy wants a file");

    // Flushes that fail, and the owner of what another user left.
    memfs::SetFlushError(EIO);
    fd = t.osOpen("/c/prog", O_RDONLY, 0);
    Expect(t.osFsync(fd) == -1 && errno == EIO, "SetFlushError makes every fsync fail");
    memfs::SetFlushError(0);
    Expect(t.osFsync(fd) == 0 && t.osClose(fd) == 0, "SetFlushError(0) lets them succeed");
    struct stat st;
    Expect(memfs::SetForeign("/c/prog") && t.osStat("/c/prog", &st) == 0 && st.st_uid != t.osGeteuid(),
           "a foreign file is not the process's");
    Expect(t.osStat("/c", &st) == 0 && st.st_uid == t.osGeteuid() && t.osGeteuid() == geteuid(),
           "every other node is the process's");

    // Directory streams are counted until closed; Clear frees everything.
    DIR* d = t.osOpendir("/c");
    Expect(d && memfs::OpenStreams() == 1 && t.osClosedir(d) == 0 && memfs::OpenStreams() == 0,
           "OpenStreams counts directory streams");
    // Valid for the memory table only: handing a closed stream to the C library's closedir is
    // undefined.
    Expect(t.osClosedir(d) == -1 && errno == EBADF, "a closed stream is no stream");
    // Left open on purpose: Clear must drop the descriptor, and the close after Reset must then
    // fail.
    fd = t.osOpen("/c/prog", O_RDONLY, 0);
    memfs::Clear();
    Expect(memfs::OpenFiles() == 0 && memfs::Used() == 0, "Clear frees every file and descriptor");
    memfs::Reset();
    Expect(memfs::List("/").empty() && t.osClose(fd) == -1, "Reset leaves the root alone, old descriptors gone");
}

}  // namespace

int main(int argc, char** argv) {
    const bool verbose = argc > 1 && strcmp(argv[1], "-v") == 0;
    umask(022);  // as the memory drive applies it
    sys::ResetSyscalls();
    // Both tables are copied out while they are installed, real first. The cases run through these
    // copies, and the global table is put back to the real one afterwards.
    const sys::Table real = sys::table;
    memfs::Reset();
    memfs::Install();
    const sys::Table memory = sys::table;
    sys::ResetSyscalls();
    const bool root = geteuid() == 0;

    char pattern[] = "/tmp/tvmemfs-XXXXXX";
    const char* made = mkdtemp(pattern);
    char top[PATH_MAX];
    // /tmp may be a symbolic link, and getcwd and realpath answer with resolved paths. Without
    // resolving the top directory too, Back would report them as "outside:".
    if (!made || !realpath(made, top)) {
        perror("mkdtemp");
        return 1;
    }
    char home[PATH_MAX];
    if (!getcwd(home, sizeof home)) return 1;

    int number = 0;
    for (const Case& c : kCases) {
        std::string realRoot = std::string(top) + "/case" + std::to_string(++number);
        if (mkdir(realRoot.c_str(), 0755) != 0) {
            perror(realRoot.c_str());
            return 1;
        }
        Runner onDisk{real, realRoot, {}, {}};
        c.run(onDisk);
        // Closes what a case left open. For a number the case has closed already this just fails.
        for (int fd : onDisk.fds)
            if (fd >= 0) close(fd);
        // The working directory belongs to the process and a case may have moved it, so the next
        // one starts from the same place again.
        if (chdir(home) != 0) return 1;

        // Each case gets an empty drive, as it gets a fresh directory on disk. SetRoot makes the
        // permission checks follow the real user, without which the permission case would differ
        // for one kind of user.
        memfs::Reset();
        memfs::SetRoot(root);
        memfs::MakeDir("/t");
        memfs::MakeDir("/t/case");
        Runner inMemory{memory, "/t/case", {}, {}};
        c.run(inMemory);

        size_t n = std::max(onDisk.log.size(), inMemory.log.size());
        for (size_t i = 0; i < n; ++i) {
            std::string a = i < onDisk.log.size() ? onDisk.log[i] : "(nothing)";
            std::string b = i < inMemory.log.size() ? inMemory.log[i] : "(nothing)";
            if (a == b) continue;
            // The number counts transcript lines, not Runner calls: a Stat writes two lines and a
            // Sync four.
            fprintf(stderr, "%s, call %zu:\n  disk:   %s\n  memory: %s\n", c.name, i + 1, a.c_str(), b.c_str());
            ++failures;
        }
        printf("%-60s %zu calls\n", c.name, onDisk.log.size());
        if (verbose)
            for (const std::string& line : onDisk.log) printf("    %s\n", line.c_str());
    }
    // The permission case leaves directories with modes 0555 and 0300, which an ordinary user's rm
    // could not empty or read, so the bits are restored first. A failed cleanup is reported but
    // does not change the exit status.
    std::string cleanup = std::string("chmod -R u+rwx '") + top + "' && rm -rf '" + top + "'";
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", top);

    CheckConditions();
    memfs::Clear();
    sys::ResetSyscalls();
    if (failures) fprintf(stderr, "%d differences\n", failures);
    return failures ? 1 : 0;
}
