#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

// What the upload ledger holds for one file that the server took: where it went and
// the local file as it was sent. Plain values, so that the judgement below runs on a
// table of cases.

// The place a file went to: the server, the share, the folder on it and the name.
struct LedgerTarget {
    bool https = false;
    std::string host;
    int port = 0;
    std::string share;  // UTF-8
    std::string dir;    // the directory part, UTF-8, ending in "/"
    std::string name;   // the file's name as it was sent, bytes
};

// The local file, as it was when it was sent or as it is now.
struct LedgerFile {
    std::string path;  // bytes
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
    std::int64_t ctimeNs = 0;  // change time, the same
};

// The file at `path` as `st` (from stat, following links) describes it.
LedgerFile LedgerFileOf(std::string path, const struct stat& st);

struct LedgerEntry {
    LedgerTarget target;
    LedgerFile file;
    std::int64_t sentMs = 0;  // when the server's answer came, milliseconds since the epoch
};

// Whether the file `now` at `target` is the one `sent` holds, unchanged: the same
// server (mode, host, port), share, folder and name, the same path bytes, and the
// same device, inode, size, modification and change times. The change time is what
// catches content rewritten with the size kept and the modification time put back
// (touch -d); the inode, a file replaced by another of the same name.
bool SentUnchanged(const LedgerEntry& sent, const LedgerTarget& target, const LedgerFile& now);

bool SameTarget(const LedgerTarget& a, const LedgerTarget& b);
// The same path and figures; the figures alone (device, inode, size and times).
bool SameFile(const LedgerFile& a, const LedgerFile& b);
bool SameFigures(const LedgerFile& a, const LedgerFile& b);
