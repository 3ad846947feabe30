#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

// What a folder watcher looks at before it takes a file: what an entry of an open
// folder is, the file opened without ever opening a pipe or a device, and whether
// another program holds it open for writing.

struct EntryLook {
    enum class Kind { Gone, File, Folder, Other } kind = Kind::Gone;
    bool link = false;  // the entry is a link; `st` describes what it leads to
    struct stat st {};  // the entry, or what it leads to
    // The latest modification or change time of the entry (and of a link's target),
    // nanoseconds since the epoch: when it last changed, as far as the system tells.
    std::int64_t changedNs = 0;
};

// Looks at the entry `name` of the open folder `dirFd`, following a link. A link that
// leads nowhere, or to what cannot be looked at, is Gone; a pipe, socket or device is
// Other.
EntryLook LookAtEntry(int dirFd, const char* name);

// Opens for reading the regular file that `look` describes at `name` in `dirFd`: the
// entry is first opened as a place only (O_PATH, which opens no device and waits for no
// pipe), checked to be that same regular file, and only then opened for reading. A link
// is followed only when `look` says the entry is one.
struct OpenedFile {
    int fd = -1;           // for reading; -1 when it could not be had
    bool swapped = false;  // the entry is no longer the file looked at: not to be taken now
    struct stat st {};     // what was opened (when fd >= 0 or the place could be opened)
};
OpenedFile OpenLookedAt(int dirFd, const char* name, const EntryLook& look);

// Whether another program holds the open file open for writing, as far as the system
// can tell: a read lease is refused while any process has it open for writing. The
// lease is taken and dropped at once. Unknown where no lease can be had: the file is
// not the user's own (and the program has no right to lease others' files), or its
// file system or the system's settings allow none.
enum class Writers { None, Writing, Unknown };
Writers CheckForWriters(int readFd);

// The two halves of that check, for tests that hold a lease. A program opening the
// file for writing while the lease is held breaks it: the system then signals the
// holder, with a signal that is ignored unless a handler is set (not SIGIO, which
// would end the program).
bool TakeReadLease(int readFd, int* error);
void DropLease(int readFd);

// The link-free absolute form of `path`, provided it still names the file `st` describes;
// empty otherwise.
std::string PlaceOf(const std::string& path, const struct stat& st);

// The time of a stat field in nanoseconds since the epoch.
std::int64_t NsOf(const timespec& t);
