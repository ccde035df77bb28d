/*
 * Logs the flushes and renames a run makes through the host call table, so that a test can check
 * their order afterwards. RecordFlushes empties the shared event list and puts in three wrappers,
 * each of which adds an event and makes the real host call; it therefore has to come before the
 * run. FlushLog then turns the list into readable lines, and FlushOrderFault replays it as a small
 * state machine per file. Files are matched by device and inode, because a temporary name no
 * longer exists once its file is renamed.
 */
#include "support/flushlog.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <utility>

#include "platform/sys/syscalls.h"

namespace tvtest {

namespace {

struct Event {
    std::string kind;  // start, wait, fsync, rename, dir
    std::pair<dev_t, ino_t> file;
    std::string name;  // rename: the last component it took; dir: the path
    std::string dir;   // rename: the directory it went into
    bool temporary;    // rename: from one of the file layer's temporary names
};
std::vector<Event> events;

std::pair<dev_t, ino_t> FileOf(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

std::string PathOfDir(int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    return n < 0 ? "" : std::string(path, static_cast<size_t>(n));
}

// The event is logged before the real call and whatever its result, so a failing fsync counts as a
// flush here.
int RecordFsync(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        events.push_back({"dir", {st.st_dev, st.st_ino}, PathOfDir(fd), "", false});
    } else {
        events.push_back({"fsync", FileOf(fd), "", "", false});
    }
    return fsync(fd);
}

int RecordSyncFileRange(int fd, off_t from, off_t n, unsigned flags) {
    events.push_back({(flags & SYNC_FILE_RANGE_WAIT_BEFORE) ? "wait" : "start", FileOf(fd), "", "", false});
    return sync_file_range(fd, from, n, flags);
}

int RecordRename(const char* from, const char* to) {
    struct stat st;
    std::pair<dev_t, ino_t> file{0, 0};
    // The inode is read before the rename, since from is gone after it; only a rename that
    // succeeds is logged.
    if (lstat(from, &st) == 0) file = {st.st_dev, st.st_ino};
    int r = rename(from, to);
    if (r == 0) {
        const char* slash = strrchr(to, '/');
        const char* fromSlash = strrchr(from, '/');
        // "/a/B.TXT" gives directory "/a", "/B.TXT" gives "/" and a bare "B.TXT" gives ".".
        std::string dir = slash ? std::string(to, static_cast<size_t>(slash - to)) : ".";
        events.push_back({"rename", file, slash ? slash + 1 : to, dir.empty() ? "/" : dir,
                          strncmp(fromSlash ? fromSlash + 1 : from, ".tv-", 4) == 0});
    }
    return r;
}

}  // namespace

// The wrappers replace these three entries outright, so faults::Install must come after this call
// to wrap them.
void RecordFlushes() {
    events.clear();
    sys::table.osFsync = RecordFsync;
    sys::table.osSyncFileRange = RecordSyncFileRange;
    sys::table.osRename = RecordRename;
}

std::vector<std::string> FlushLog() {
    // A first pass collects the final names, so that events logged before a rename can show them
    // too.
    std::map<std::pair<dev_t, ino_t>, std::string> names;
    for (const Event& e : events)
        if (e.kind == "rename" && e.temporary) names[e.file] = e.name;
    std::vector<std::string> log;
    for (const Event& e : events) {
        if (e.kind == "dir") {
            log.push_back("dir " + e.name);
        } else if (e.kind == "rename" && !e.temporary) {
            log.push_back("move " + e.name);
        } else {
            auto it = names.find(e.file);
            log.push_back(e.kind + " " + (it == names.end() ? "?" : it->second));
        }
    }
    return log;
}

std::string FlushOrderFault() {
    std::map<std::pair<dev_t, ino_t>, std::string> state;  // what was done last to each file
    std::map<std::string, bool> dirsDue;                   // renamed into, not flushed since
    for (const Event& e : events) {
        // A file not seen before starts with an empty state. Start, wait, fsync, rename passes;
        // start, fsync stops with "(started)".
        std::string& s = state[e.file];
        if (e.kind == "start") {
            s = "started";
        } else if (e.kind == "wait") {
            if (s != "started") return "writeback waited for without a start";
            s = "written";
        } else if (e.kind == "fsync") {
            if (s != "written") return "flushed before its writeback was waited for (" + s + ")";
            s = "flushed";
        } else if (e.kind == "rename") {
            if (!e.temporary) continue;
            if (s != "flushed") return "renamed to " + e.name + " before it was flushed (" + s + ")";
            // Cleared only by a later flush of a directory whose path reads exactly the same.
            dirsDue[e.dir] = true;
        } else {
            dirsDue[e.name] = false;
        }
    }
    for (const auto& d : dirsDue)
        if (d.second) return "directory " + d.first + " not flushed after its last rename";
    return "";
}

}  // namespace tvtest
