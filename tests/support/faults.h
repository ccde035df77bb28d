// Faults injected into the host call table (platform/sys/syscalls.h): a test
// makes the Nth host call of a run fail, or every call of one kind, with a
// chosen errno, or makes reads and writes come back short, and counts the
// calls a run makes. Entries are named by their member of sys::Table:
//
//   faults::Guard faults;                        // counting wrappers in place
//   faults::FailEvery(&sys::Table::osWrite, ENOSPC);
//   ... run ...
//   EXPECT_EQ(faults::Calls(&sys::Table::osWrite), 1);
//
// The wrappers keep no heap and take no lock, so they may run in a signal
// handler or a forked child (whose counts are then its own). A child forked
// through the table (osFork) between its fork and its exec keeps the plans of
// one kind (FailEvery, FailNthOf, ShortenEvery), which is how a test fails the
// child's exec; the plans by position in the run (FailNth, ShortenNth,
// HalveNth) fire only in the process that installed them, since a child's
// count merely goes on from its parent's.
#pragma once
#include <stddef.h>

#include <string>

#include "platform/sys/syscalls.h"

namespace faults {

// The position of an entry in sys::Table: 0 for osOpen, 1 for osClose, ...
size_t IndexOf(size_t offsetInTable);
template <typename F>
size_t IndexOf(F sys::Table::*entry) {
    static const sys::Table probe{};
    return IndexOf(static_cast<size_t>(reinterpret_cast<const char*>(&(probe.*entry)) -
                                       reinterpret_cast<const char*>(&probe)));
}

// The number of entries in sys::Table, and the name of each ("osWrite").
size_t EntryCount();
const char* EntryName(size_t index);

// Puts a counting wrapper around every entry of the table as it stands (the
// real calls, unless the test replaced some); no fault is planned and the
// counts start at zero.
void Install();
// The real table back (sys::ResetSyscalls); plans and counts cleared.
void Restore();

// Install for the life of the object, then Restore.
struct Guard {
    Guard() { Install(); }
    ~Guard() { Restore(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// A failing call returns what the host returns on failure (-1, a null pointer,
// 0 for isatty) with errno set, and has no effect; only a failing close or
// closedir still frees the descriptor, as this host does.
//
// The nth host call (1-based, of any kind, counted from Install) fails with err.
void FailNth(long n, int err);
// The nth call of one kind fails with err.
void FailNthOf(size_t index, long n, int err);
template <typename F>
void FailNthOf(F sys::Table::*entry, long n, int err) { FailNthOf(IndexOf(entry), n, err); }
// Every call of one kind fails with err.
void FailEvery(size_t index, int err);
template <typename F>
void FailEvery(F sys::Table::*entry, int err) { FailEvery(IndexOf(entry), err); }
// Every read (osRead) or write (osWrite) moves at most `most` bytes: a short
// count as a host gives it; 0 is the end of input, or a write of nothing.
void ShortenEvery(size_t index, size_t most);
template <typename F>
void ShortenEvery(F sys::Table::*entry, size_t most) { ShortenEvery(IndexOf(entry), most); }
// The nth host call, if it is a read or a write, moves at most `most` bytes;
// any other call goes through.
void ShortenNth(long n, size_t most);
// The nth host call, if it is a read or a write, moves half the bytes asked
// (rounded down, so a request of one byte moves none); any other goes through.
void HalveNth(long n);

// Calls that would change the file system by name outside the host directory
// dir (an open for writing or creating, mkdir, unlink, rename from or to) fail
// with EACCES instead, in the process that installed the plan and in its
// forked children, and are remembered: a run under faults can then never
// touch the host beyond its own drive, whatever becomes of its drive mapping.
// dir is an absolute path without a trailing slash; "" lifts the confinement.
// Install lifts it too.
void ConfineTo(const std::string& dir);
// The calls refused so, and the path of the first of them ("" for none).
long Breaches();
std::string FirstBreach();

// Calls counted since Install: all, or of one kind.
long Calls();
long Calls(size_t index);
template <typename F>
long Calls(F sys::Table::*entry) { return Calls(IndexOf(entry)); }
// The name of the nth call since Install ("" past the calls made or past the
// first 65,536), and the first calls as a list of names: "osOpen osWrite ...".
const char* NameOfCall(long n);
std::string Trace(long most = 64);

}  // namespace faults
