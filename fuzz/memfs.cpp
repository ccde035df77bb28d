// The host file system in memory (see memfs.h).
//
// Contents: state, nodes and paths, stable storage, descriptors and streams,
// the table's entries, the table, conditions and the harness's access, power
// cuts.
#include "fuzz/memfs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "platform/sys/syscalls.h"

namespace memfs {
namespace {

// Install replaces the entries from osOpen up to osFork; a file or directory
// call added to the table there needs its memory version below, or it would
// reach the real disk with a descriptor that only this file system knows.
static_assert(offsetof(sys::Table, osFork) == 24 * sizeof(void*),
              "sys::Table has a new file or directory call: give it a memory version in fuzz/memfs.cpp");

// ============================================================================
// State
// ============================================================================

constexpr int kFirstFd = 1000;                   // far above the process's own descriptors
constexpr int kMaxFiles = 64;                    // open descriptors at once (EMFILE past them)
constexpr int kMaxStreams = 16;                  // open directory streams at once
constexpr uint64_t kMaxFileSize = 64u << 20;     // EFBIG past it: a stray seek asks for no gigabytes
constexpr uint64_t kUnlimitedFree = 1ull << 40;  // free space reported without a capacity
constexpr mode_t kUmask = 022;                   // applied to what open and mkdir create
constexpr time_t kClockStart = 978307200;        // 1 January 2001, 00:00:00 UTC
constexpr dev_t kDevice = 0x4D46;                // st_dev of every node

struct Node;
using NodePtr = std::shared_ptr<Node>;

uint64_t used = 0;            // bytes of file data held, in every node alive
uint64_t capacity = 0;        // most bytes of file data, when limited
bool limited = false;         // a capacity is set
size_t piece = 0;             // most bytes per read or write; 0 none
bool asRoot = false;          // permission bits do not bind
int flushError = 0;           // errno of every fsync; 0 none
time_t ticks = 0;             // the clock: seconds after kClockStart, one per change
ino_t nextIno = 1;            // inode number of the next node made

// A file or a directory. Open descriptors and the working directory hold it
// too, so an unlinked file lives on while it is open.
struct Node {
    bool dir = false;
    bool busy = false;           // a running program: no write opens
    bool foreign = false;        // owned by another user
    mode_t perm = 0;             // permission bits
    ino_t ino = 0;
    Bytes data;                  // a file's bytes
    std::map<std::string, NodePtr, std::less<>> entries;  // a directory's entries
    std::weak_ptr<Node> parent;  // the directory holding it; empty for the root and once removed
    struct timespec atime = {}, mtime = {}, ctime = {};
    // As last flushed to stable storage (see the persistence model in memfs.h).
    bool dirty = false;          // a file's bytes, bits or dates changed since
    Bytes keptData;              // a file's bytes
    mode_t keptPerm = 0;
    struct timespec keptMtime = {};
    std::map<std::string, NodePtr, std::less<>> keptEntries;  // a directory's entries
    ~Node() { used -= data.size(); }
};

// A change of a directory not yet on stable storage, in the order made: an
// entry made (create, mkdir), taken out (unlink), or moved (rename, from dir
// and name to dir2 and name2).
struct Change {
    enum Kind : uint8_t { kLink, kUnlink, kRename } kind;
    NodePtr dir;
    std::string name;
    NodePtr node;  // what the entry names (kLink, kRename)
    NodePtr dir2;
    std::string name2;
};
std::vector<Change> unflushed;

NodePtr root;   // "/"
NodePtr cwd;    // the working directory

// One open descriptor: kFirstFd + its index.
struct OpenFile {
    bool open = false;
    NodePtr node;
    int64_t pos = 0;       // the read and write position
    int access = 0;        // O_RDONLY, O_WRONLY or O_RDWR
    bool append = false;   // O_APPEND: every write at the end
};
OpenFile files[kMaxFiles];

// One open directory stream: the listing taken at opendir, handed out by
// readdir one entry at a time. A DIR* is the address of its stream.
struct Stream {
    bool open = false;
    std::vector<struct dirent> list;
    size_t next = 0;
};
Stream streams[kMaxStreams];

uid_t ownerUid = 0;  // the process's user, who owns every node but foreign ones
gid_t ownerGid = 0;

// ============================================================================
// Nodes and paths
// ============================================================================

struct timespec Tick() {
    struct timespec ts = {kClockStart + ++ticks, 0};
    return ts;
}

// Whether the owner's permission bit lets the process through (root: always).
bool Allowed(const Node& nd, mode_t bit) { return asRoot || (nd.perm & bit) != 0; }

uint64_t Free() {
    if (!limited) return kUnlimitedFree;
    return capacity > used ? capacity - used : 0;
}

// A file's data to n bytes (new bytes zero), the count of used bytes following.
void Resize(Node& nd, uint64_t n) {
    used = used - nd.data.size() + n;
    nd.data.resize(static_cast<size_t>(n));
}

NodePtr NewNode(bool dir, mode_t perm) {
    NodePtr nd = std::make_shared<Node>();
    nd->dir = dir;
    nd->perm = perm & 07777;
    nd->ino = nextIno++;
    nd->atime = nd->mtime = nd->ctime = Tick();
    nd->keptPerm = nd->perm;  // a new inode, empty, as made
    nd->keptMtime = nd->mtime;
    return nd;
}

void Changed(Node& nd) {
    nd.mtime = nd.ctime = Tick();
    if (!nd.dir) nd.dirty = true;
}

// Enters nd in directory dir under name.
void Attach(const NodePtr& dir, std::string_view name, const NodePtr& nd) {
    dir->entries.emplace(std::string(name), nd);
    nd->parent = dir;
    Changed(*dir);
}

// Takes the entry name out of directory dir; what it named lives on as long as
// something holds it.
void Detach(const NodePtr& dir, std::string_view name) {
    auto it = dir->entries.find(name);
    if (it == dir->entries.end()) return;
    it->second->parent.reset();
    it->second->ctime = Tick();
    dir->entries.erase(it);
    Changed(*dir);
}

// The name of nd in the directory that holds it ("" for none).
std::string_view NameIn(const Node& dir, const Node& nd) {
    for (const auto& e : dir.entries)
        if (e.second.get() == &nd) return e.first;
    return {};
}

// The absolute path of nd; false when it is no longer reachable from the root.
bool PathOf(const NodePtr& nd, std::string& out) {
    std::vector<std::string_view> names;
    NodePtr at = nd;
    while (at != root) {
        NodePtr up = at->parent.lock();
        if (!up) return false;
        names.push_back(NameIn(*up, *at));
        at = up;
    }
    out.clear();
    for (size_t i = names.size(); i-- > 0;) {
        out += '/';
        out += names[i];
    }
    if (out.empty()) out = "/";
    return true;
}

// Where a path leads.
struct Where {
    NodePtr dir;            // the directory that holds, or would hold, the last component
    std::string_view last;  // the last component as spelled; "" for "/"
    NodePtr node;           // what the path names; nullptr when its last component is missing
    bool slash = false;     // the path ends in "/"
};

bool IsDots(std::string_view name) { return name == "." || name == ".."; }

// Follows path from the root or the working directory. 0, or the errno of a
// path that cannot be followed: ENOENT for an empty path or a missing directory
// on the way, ENOTDIR for a file on the way (or before a final "/"),
// ENAMETOOLONG. A missing last component is no error: w.node is then nullptr.
int Follow(const char* path, Where& w) {
    if (!path) return EFAULT;
    size_t n = strlen(path);
    if (n == 0) return ENOENT;
    if (n >= PATH_MAX) return ENAMETOOLONG;
    w.node = path[0] == '/' ? root : cwd;
    w.dir = w.node;
    w.last = {};
    w.slash = path[n - 1] == '/';
    size_t i = 0;
    for (;;) {
        while (i < n && path[i] == '/') ++i;
        if (i == n) break;
        size_t start = i;
        while (i < n && path[i] != '/') ++i;
        std::string_view comp(path + start, i - start);
        if (comp.size() > NAME_MAX) return ENAMETOOLONG;
        if (!w.node) return ENOENT;
        if (!w.node->dir) return ENOTDIR;
        w.dir = w.node;
        w.last = comp;
        if (comp == ".") continue;
        if (comp == "..") {
            NodePtr up = w.dir->parent.lock();
            if (up) w.node = up;
            continue;
        }
        auto it = w.dir->entries.find(comp);
        w.node = it == w.dir->entries.end() ? nullptr : it->second;
    }
    if (w.node && w.slash && !w.node->dir) return ENOTDIR;
    return 0;
}

void Fill(const Node& nd, struct stat* st) {
    memset(st, 0, sizeof *st);
    st->st_dev = kDevice;
    st->st_ino = nd.ino;
    st->st_mode = (nd.dir ? S_IFDIR : S_IFREG) | nd.perm;
    nlink_t links = nd.parent.expired() && &nd != root.get() ? 0 : 1;
    if (nd.dir) {
        links = 2;
        for (const auto& e : nd.entries)
            if (e.second->dir) ++links;
    }
    st->st_nlink = links;
    st->st_uid = nd.foreign ? ownerUid + 1 : ownerUid;
    st->st_gid = ownerGid;
    st->st_size = nd.dir ? 4096 : static_cast<off_t>(nd.data.size());
    st->st_blksize = 4096;
    st->st_blocks = (st->st_size + 511) / 512;
    st->st_atim = nd.atime;
    st->st_mtim = nd.mtime;
    st->st_ctim = nd.ctime;
}

// ============================================================================
// Stable storage
// ============================================================================

// A file's bytes, bits and dates as they stand are on stable storage.
void Keep(Node& nd) {
    nd.keptData = nd.data;
    nd.keptPerm = nd.perm;
    nd.keptMtime = nd.mtime;
    nd.dirty = false;
}

// Makes one directory change on the entries held on stable storage. False when
// it cannot be made there (a rename whose source is not there).
bool Apply(const Change& c) {
    switch (c.kind) {
        case Change::kLink: c.dir->keptEntries[c.name] = c.node; return true;
        case Change::kUnlink: return c.dir->keptEntries.erase(c.name) > 0;
        case Change::kRename: {
            auto it = c.dir->keptEntries.find(c.name);
            if (it == c.dir->keptEntries.end() || it->second != c.node) return false;
            c.dir->keptEntries.erase(it);
            c.dir2->keptEntries[c.name2] = c.node;
            return true;
        }
    }
    return false;
}

// fsync of a node: a file's data, or a directory's changes (and those of
// renames with their other side elsewhere), in the order they were made.
void Flush(Node& nd) {
    if (!nd.dir) {
        Keep(nd);
        return;
    }
    std::vector<Change> left;
    for (Change& c : unflushed) {
        if (c.dir.get() == &nd || c.dir2.get() == &nd) Apply(c);
        else left.push_back(std::move(c));
    }
    unflushed.swap(left);
}

// Every node reachable from the root by name, each once.
std::vector<NodePtr> Reachable(bool kept) {
    std::vector<NodePtr> all, todo = {root};
    std::set<const Node*> seen;
    while (!todo.empty()) {
        NodePtr nd = todo.back();
        todo.pop_back();
        if (!nd || !seen.insert(nd.get()).second) continue;
        all.push_back(nd);
        for (const auto& e : kept ? nd->keptEntries : nd->entries) todo.push_back(e.second);
    }
    return all;
}

// ============================================================================
// Descriptors and streams
// ============================================================================

int Fail(int e) {
    errno = e;
    return -1;
}

OpenFile* FileOf(int fd) {
    int i = fd - kFirstFd;
    if (i < 0 || i >= kMaxFiles || !files[i].open) return nullptr;
    return &files[i];
}

Stream* StreamOf(DIR* d) {
    for (Stream& s : streams)
        if (s.open && reinterpret_cast<DIR*>(&s) == d) return &s;
    return nullptr;
}

// ============================================================================
// The table's entries
// ============================================================================

int MemOpen(const char* path, int flags, mode_t mode) {
    int access = flags & O_ACCMODE;
    if (access == O_ACCMODE) return Fail(EINVAL);
    bool writes = access != O_RDONLY;
    Where w;
    if (int e = Follow(path, w)) return Fail(e);
    NodePtr nd = w.node;
    if (nd) {
        if ((flags & O_CREAT) && (flags & O_EXCL)) return Fail(EEXIST);
        if (nd->dir && (writes || (flags & O_CREAT))) return Fail(EISDIR);
        if (!nd->dir && (flags & O_DIRECTORY)) return Fail(ENOTDIR);
        if ((writes && !Allowed(*nd, S_IWUSR)) || (access != O_WRONLY && !Allowed(*nd, S_IRUSR)))
            return Fail(EACCES);
        if (writes && nd->busy) return Fail(ETXTBSY);
    } else {
        if (!(flags & O_CREAT)) return Fail(ENOENT);
        if (w.slash) return Fail(EISDIR);
        if (!Allowed(*w.dir, S_IWUSR)) return Fail(EACCES);
    }
    OpenFile* slot = nullptr;
    for (OpenFile& f : files)
        if (!f.open) {
            slot = &f;
            break;
        }
    if (!slot) return Fail(EMFILE);
    if (!nd) {
        nd = NewNode(false, mode & ~kUmask);
        Attach(w.dir, w.last, nd);
        unflushed.push_back({Change::kLink, w.dir, std::string(w.last), nd, nullptr, {}});
    } else if ((flags & O_TRUNC) && writes && !nd->data.empty()) {
        Resize(*nd, 0);
        Changed(*nd);
    }
    slot->open = true;
    slot->node = nd;
    slot->pos = 0;
    slot->access = access;
    slot->append = (flags & O_APPEND) != 0;
    return kFirstFd + static_cast<int>(slot - files);
}

int MemClose(int fd) {
    OpenFile* f = FileOf(fd);
    if (!f) return Fail(EBADF);
    NodePtr nd = std::move(f->node);
    f->open = false;
    // The last descriptor of a file that has no name any more: its bytes are
    // freed (a change not yet flushed may still hold the node, for a cut).
    bool named = !nd->parent.expired() || nd == root;
    if (!named && !nd->dir && std::none_of(std::begin(files), std::end(files), [&nd](const OpenFile& o) {
            return o.open && o.node == nd;
        }))
        Resize(*nd, 0);
    return 0;
}

ssize_t MemRead(int fd, void* buf, size_t n) {
    OpenFile* f = FileOf(fd);
    if (!f || f->access == O_WRONLY) return Fail(EBADF);
    const Node& nd = *f->node;
    if (nd.dir) return Fail(EISDIR);
    uint64_t size = nd.data.size(), pos = static_cast<uint64_t>(f->pos);
    if (pos >= size || n == 0) return 0;
    size_t m = static_cast<size_t>(std::min<uint64_t>(n, size - pos));
    if (piece && m > piece) m = piece;
    memcpy(buf, nd.data.data() + pos, m);
    f->pos += static_cast<int64_t>(m);
    return static_cast<ssize_t>(m);
}

ssize_t MemWrite(int fd, const void* buf, size_t n) {
    OpenFile* f = FileOf(fd);
    if (!f || f->access == O_RDONLY) return Fail(EBADF);
    Node& nd = *f->node;
    if (f->append) f->pos = static_cast<int64_t>(nd.data.size());
    if (n == 0) return 0;
    if (piece && n > piece) n = piece;
    uint64_t pos = static_cast<uint64_t>(f->pos), size = nd.data.size();
    if (pos >= kMaxFileSize) return Fail(EFBIG);
    n = static_cast<size_t>(std::min<uint64_t>(n, kMaxFileSize - pos));
    uint64_t end = pos + n;
    if (end > size) {
        uint64_t room = Free();
        if (end - size > room) {
            // What fits is written; the next write finds no room at all.
            if (pos >= size + room) return Fail(ENOSPC);
            end = size + room;
            n = static_cast<size_t>(end - pos);
        }
        Resize(nd, end);
    }
    memcpy(nd.data.data() + pos, buf, n);
    f->pos = static_cast<int64_t>(end);
    Changed(nd);
    return static_cast<ssize_t>(n);
}

off_t MemLseek(int fd, off_t offset, int whence) {
    OpenFile* f = FileOf(fd);
    if (!f) return Fail(EBADF);
    int64_t base;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = f->pos; break;
        case SEEK_END: base = static_cast<int64_t>(f->node->data.size()); break;
        default: return Fail(EINVAL);
    }
    if (offset > 0 && base > INT64_MAX - offset) return Fail(EOVERFLOW);
    if (base + offset < 0) return Fail(EINVAL);
    f->pos = base + offset;
    return f->pos;
}

int MemFtruncate(int fd, off_t length) {
    if (length < 0) return Fail(EINVAL);
    OpenFile* f = FileOf(fd);
    if (!f) return Fail(EBADF);
    Node& nd = *f->node;
    if (nd.dir || f->access == O_RDONLY) return Fail(EINVAL);
    uint64_t n = static_cast<uint64_t>(length);
    if (n > kMaxFileSize) return Fail(EFBIG);
    if (n > nd.data.size() && n - nd.data.size() > Free()) return Fail(ENOSPC);
    Resize(nd, n);
    Changed(nd);
    return 0;
}

int MemFstat(int fd, struct stat* st) {
    OpenFile* f = FileOf(fd);
    if (!f) return Fail(EBADF);
    Fill(*f->node, st);
    return 0;
}

int MemStat(const char* path, struct stat* st) {
    Where w;
    if (int e = Follow(path, w)) return Fail(e);
    if (!w.node) return Fail(ENOENT);
    Fill(*w.node, st);
    return 0;
}

int MemFchmod(int fd, mode_t mode) {
    OpenFile* f = FileOf(fd);
    if (!f) return Fail(EBADF);
    f->node->perm = mode & 07777;
    f->node->ctime = Tick();
    f->node->dirty = !f->node->dir;
    return 0;
}

int MemFutimens(int fd, const struct timespec times[2]) {
    OpenFile* f = FileOf(fd);
    if (!f) return Fail(EBADF);
    struct timespec now = Tick();
    struct timespec* to[2] = {&f->node->atime, &f->node->mtime};
    struct timespec set[2] = {*to[0], *to[1]};
    for (int i = 0; i < 2; ++i) {
        if (!times || times[i].tv_nsec == UTIME_NOW) {
            set[i] = now;
        } else if (times[i].tv_nsec != UTIME_OMIT) {
            if (times[i].tv_nsec < 0 || times[i].tv_nsec >= 1000000000) return Fail(EINVAL);
            set[i] = times[i];
        }
    }
    *to[0] = set[0];
    *to[1] = set[1];
    f->node->ctime = now;
    f->node->dirty = !f->node->dir;
    return 0;
}

int MemFsync(int fd) {
    OpenFile* f = FileOf(fd);
    if (!f) return Fail(EBADF);
    if (flushError) return Fail(flushError);
    Flush(*f->node);
    return 0;
}

// Writeback that starts early: the bytes are in memory already, and nothing
// is waited for, so nothing is on stable storage. Fails as a flush fails.
int MemSyncFileRange(int fd, off_t from, off_t n, unsigned flags) {
    if (!FileOf(fd)) return Fail(EBADF);
    if (from < 0 || n < 0 || (flags & ~7u)) return Fail(EINVAL);
    return flushError == EIO ? Fail(EIO) : 0;
}

uid_t MemGeteuid() { return ownerUid; }

int MemUnlink(const char* path) {
    Where w;
    if (int e = Follow(path, w)) return Fail(e);
    if (!w.node) return Fail(ENOENT);
    if (w.node->dir) return Fail(EISDIR);
    if (!Allowed(*w.dir, S_IWUSR)) return Fail(EACCES);
    unflushed.push_back({Change::kUnlink, w.dir, std::string(w.last), nullptr, nullptr, {}});
    Detach(w.dir, w.last);
    return 0;
}

int MemRename(const char* from, const char* to) {
    Where a, b;
    if (int e = Follow(from, a)) return Fail(e);
    if (!a.node) return Fail(ENOENT);
    if (int e = Follow(to, b)) return Fail(e);
    // The root, "." and "..": no entry of their own to move or replace.
    if (a.last.empty() || b.last.empty() || IsDots(a.last) || IsDots(b.last)) return Fail(EBUSY);
    if (a.node == b.node) return 0;  // two names of one file: nothing happens
    if (!Allowed(*a.dir, S_IWUSR) || !Allowed(*b.dir, S_IWUSR)) return Fail(EACCES);
    if (a.node->dir) {
        for (NodePtr p = b.dir; p; p = p->parent.lock())
            if (p == a.node) return Fail(EINVAL);  // a directory into itself
        if (b.node && !b.node->dir) return Fail(ENOTDIR);
        if (b.node && !b.node->entries.empty()) return Fail(ENOTEMPTY);
    } else {
        if (b.node && b.node->dir) return Fail(EISDIR);
        if (b.slash) return Fail(ENOTDIR);
    }
    NodePtr moving = a.node;
    unflushed.push_back({Change::kRename, a.dir, std::string(a.last), moving, b.dir, std::string(b.last)});
    if (b.node) Detach(b.dir, b.last);
    Detach(a.dir, a.last);
    Attach(b.dir, b.last, moving);
    return 0;
}

int MemMkdir(const char* path, mode_t mode) {
    Where w;
    if (int e = Follow(path, w)) return Fail(e);
    if (w.node) return Fail(EEXIST);
    if (!Allowed(*w.dir, S_IWUSR)) return Fail(EACCES);
    NodePtr nd = NewNode(true, mode & ~kUmask);
    Attach(w.dir, w.last, nd);
    unflushed.push_back({Change::kLink, w.dir, std::string(w.last), nd, nullptr, {}});
    return 0;
}

int MemChdir(const char* path) {
    Where w;
    if (int e = Follow(path, w)) return Fail(e);
    if (!w.node) return Fail(ENOENT);
    if (!w.node->dir) return Fail(ENOTDIR);
    cwd = w.node;
    return 0;
}

// A path into buf[n], or into memory of its own when buf is null (as the C
// library does for getcwd and realpath).
char* Give(const std::string& path, char* buf, size_t n) {
    if (!buf) {
        buf = static_cast<char*>(malloc(std::max(n, path.size() + 1)));
        if (!buf) {
            errno = ENOMEM;
            return nullptr;
        }
    } else if (path.size() + 1 > n) {
        errno = ERANGE;
        return nullptr;
    }
    memcpy(buf, path.c_str(), path.size() + 1);
    return buf;
}

char* MemGetcwd(char* buf, size_t n) {
    if (buf && n == 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::string path;
    if (!PathOf(cwd, path)) {
        errno = ENOENT;
        return nullptr;
    }
    return Give(path, buf, buf ? n : 0);
}

char* MemRealpath(const char* path, char* resolved) {
    Where w;
    if (int e = Follow(path, w)) {
        errno = e;
        return nullptr;
    }
    std::string out;
    if (!w.node || !PathOf(w.node, out)) {
        errno = ENOENT;
        return nullptr;
    }
    return Give(out, resolved, resolved ? PATH_MAX : 0);
}

DIR* MemOpendir(const char* path) {
    Where w;
    if (int e = Follow(path, w)) {
        errno = e;
        return nullptr;
    }
    if (!w.node) {
        errno = ENOENT;
        return nullptr;
    }
    if (!w.node->dir) {
        errno = ENOTDIR;
        return nullptr;
    }
    if (!Allowed(*w.node, S_IRUSR)) {
        errno = EACCES;
        return nullptr;
    }
    Stream* s = nullptr;
    for (Stream& t : streams)
        if (!t.open) {
            s = &t;
            break;
        }
    if (!s) {
        errno = EMFILE;
        return nullptr;
    }
    s->open = true;
    s->next = 0;
    s->list.clear();
    NodePtr up = w.node->parent.lock();
    auto add = [s](std::string_view name, const Node& nd) {
        struct dirent e;
        memset(&e, 0, sizeof e);
        e.d_ino = nd.ino;
        e.d_off = static_cast<off_t>(s->list.size() + 1);
        e.d_reclen = sizeof e;
        e.d_type = nd.dir ? DT_DIR : DT_REG;
        memcpy(e.d_name, name.data(), name.size());
        s->list.push_back(e);
    };
    add(".", *w.node);
    add("..", up ? *up : *w.node);
    // Last name first: nothing may lean on a listing in byte order.
    for (auto it = w.node->entries.rbegin(); it != w.node->entries.rend(); ++it) add(it->first, *it->second);
    return reinterpret_cast<DIR*>(s);
}

struct dirent* MemReaddir(DIR* d) {
    Stream* s = StreamOf(d);
    if (!s) {
        errno = EBADF;
        return nullptr;
    }
    return s->next < s->list.size() ? &s->list[s->next++] : nullptr;
}

int MemClosedir(DIR* d) {
    Stream* s = StreamOf(d);
    if (!s) return Fail(EBADF);
    s->open = false;
    s->list.clear();
    return 0;
}

int MemStatvfs(const char* path, struct statvfs* st) {
    Where w;
    if (int e = Follow(path, w)) return Fail(e);
    if (!w.node) return Fail(ENOENT);
    memset(st, 0, sizeof *st);
    st->f_bsize = 4096;
    st->f_frsize = 1;  // counts in bytes, so that free space is exact
    st->f_bfree = st->f_bavail = Free();
    st->f_blocks = used + st->f_bfree;
    st->f_files = st->f_ffree = st->f_favail = 1u << 20;
    st->f_fsid = kDevice;
    st->f_namemax = NAME_MAX;
    return 0;
}

}  // namespace

// ============================================================================
// The table
// ============================================================================

void Install() {
    sys::Table& t = sys::table;
    t.osOpen = MemOpen;
    t.osClose = MemClose;
    t.osRead = MemRead;
    t.osWrite = MemWrite;
    t.osLseek = MemLseek;
    t.osFtruncate = MemFtruncate;
    t.osFstat = MemFstat;
    t.osStat = MemStat;
    t.osLstat = MemStat;  // no links: the entry is what it names
    t.osFchmod = MemFchmod;
    t.osFutimens = MemFutimens;
    t.osFsync = MemFsync;
    t.osSyncFileRange = MemSyncFileRange;
    t.osUnlink = MemUnlink;
    t.osRename = MemRename;
    t.osMkdir = MemMkdir;
    t.osChdir = MemChdir;
    t.osGetcwd = MemGetcwd;
    t.osRealpath = MemRealpath;
    t.osOpendir = MemOpendir;
    t.osReaddir = MemReaddir;
    t.osClosedir = MemClosedir;
    t.osStatvfs = MemStatvfs;
    t.osGeteuid = MemGeteuid;
}

void Clear() {
    std::vector<Change>().swap(unflushed);
    for (OpenFile& f : files) f = OpenFile();
    for (Stream& s : streams) {
        s.open = false;
        std::vector<struct dirent>().swap(s.list);  // its memory freed, not kept
        s.next = 0;
    }
    cwd.reset();
    root.reset();
    used = 0;
}

void Reset() {
    Clear();
    capacity = 0;
    limited = false;
    piece = 0;
    asRoot = false;
    flushError = 0;
    ticks = 0;
    nextIno = 1;
    ownerUid = geteuid();
    ownerGid = getegid();
    root = NewNode(true, 0755);
    cwd = root;
}

// ============================================================================
// Conditions and the harness's access
// ============================================================================

void SetCapacity(uint64_t bytes) {
    capacity = bytes;
    limited = true;
}

void SetPiece(size_t most) { piece = most; }

void SetRoot(bool on) { asRoot = on; }

void SetFlushError(int err) { flushError = err; }

bool SetForeign(const std::string& path) {
    Where w;
    if (Follow(path.c_str(), w) != 0 || !w.node) return false;
    w.node->foreign = true;
    return true;
}

bool SetBusy(const std::string& path) {
    Where w;
    if (Follow(path.c_str(), w) != 0 || !w.node || w.node->dir) return false;
    w.node->busy = true;
    return true;
}

bool MakeDir(const std::string& path, mode_t mode) {
    Where w;
    if (Follow(path.c_str(), w) != 0 || w.node || IsDots(w.last) || w.last.empty()) return false;
    NodePtr nd = NewNode(true, mode);
    Attach(w.dir, w.last, nd);
    w.dir->keptEntries[std::string(w.last)] = nd;
    return true;
}

bool PutFile(const std::string& path, const Bytes& data, mode_t mode, int64_t mtime) {
    Where w;
    if (Follow(path.c_str(), w) != 0 || w.slash || (w.node && w.node->dir) || w.last.empty()) return false;
    NodePtr nd = w.node;
    if (!nd) {
        nd = NewNode(false, mode);
        Attach(w.dir, w.last, nd);
        w.dir->keptEntries[std::string(w.last)] = nd;
    }
    Resize(*nd, data.size());
    std::copy(data.begin(), data.end(), nd->data.begin());
    nd->perm = mode & 07777;
    nd->mtime.tv_sec = static_cast<time_t>(mtime);
    nd->mtime.tv_nsec = 0;
    Keep(*nd);
    return true;
}

bool GetFile(const std::string& path, Bytes& out) {
    Where w;
    out.clear();
    if (Follow(path.c_str(), w) != 0 || !w.node || w.node->dir) return false;
    out = w.node->data;
    return true;
}

const Bytes* FileData(const std::string& path) {
    Where w;
    if (Follow(path.c_str(), w) != 0 || !w.node || w.node->dir) return nullptr;
    return &w.node->data;
}

bool Stat(const std::string& path, struct stat& st) { return MemStat(path.c_str(), &st) == 0; }

std::vector<std::string> List(const std::string& path) {
    std::vector<std::string> names;
    Where w;
    if (Follow(path.c_str(), w) != 0 || !w.node || !w.node->dir) return names;
    for (const auto& e : w.node->entries) names.push_back(e.second->dir ? e.first + "/" : e.first);
    return names;
}

uint64_t Used() { return used; }

int OpenFiles() {
    return static_cast<int>(std::count_if(std::begin(files), std::end(files), [](const OpenFile& f) { return f.open; }));
}

int OpenStreams() {
    return static_cast<int>(std::count_if(std::begin(streams), std::end(streams), [](const Stream& s) { return s.open; }));
}

// ============================================================================
// Power cuts
// ============================================================================

void PowerCut(Cut model, uint64_t seed) {
    uint64_t state = seed;
    auto draw = [&state]() {  // splitmix64
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    std::set<const Node*> stopped;  // kRandom: directories whose later changes are lost
    for (const Change& c : unflushed) {
        bool keep = model == Cut::kKeepNames || (model == Cut::kRandomUnordered && (draw() & 1));
        if (model == Cut::kRandom) {
            keep = !stopped.count(c.dir.get()) && !(c.dir2 && stopped.count(c.dir2.get())) && (draw() & 3) != 0;
            if (!keep) {
                stopped.insert(c.dir.get());
                if (c.dir2) stopped.insert(c.dir2.get());
            }
        }
        if (keep) Apply(c);
    }
    unflushed.clear();
    for (OpenFile& f : files) f = OpenFile();
    for (Stream& s : streams) {
        s.open = false;
        s.list.clear();
        s.next = 0;
    }
    cwd = root;
    for (const NodePtr& nd : Reachable(true)) {
        if (nd->dir) {
            nd->entries = nd->keptEntries;
            for (const auto& e : nd->entries) e.second->parent = nd;
            continue;
        }
        if (!nd->dirty) continue;
        uint64_t pick = model == Cut::kRandom || model == Cut::kRandomUnordered ? draw() % 3 : 0;
        if (pick == 0) {  // as last flushed
            Resize(*nd, nd->keptData.size());
            std::copy(nd->keptData.begin(), nd->keptData.end(), nd->data.begin());
            nd->perm = nd->keptPerm;
            nd->mtime = nd->keptMtime;
        } else if (pick == 2 && !nd->data.empty()) {  // the first bytes of the new data
            Resize(*nd, draw() % nd->data.size());
        }
        Keep(*nd);
    }
    root->parent.reset();
}

size_t UnflushedChanges() { return unflushed.size(); }

size_t UnflushedFiles() {
    size_t n = 0;
    for (const NodePtr& nd : Reachable(false)) n += !nd->dir && nd->dirty;
    return n;
}

}  // namespace memfs
