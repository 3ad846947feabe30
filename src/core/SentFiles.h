#pragma once

#include <memory>
#include <string>

#include <sys/stat.h>

// What was sent before, as the intake asks about it: the upload ledger seen from below
// (the ledger answers through this, and the walk needs to know nothing of it). Plain
// C++ and the C library, for the ledger's side to implement without a toolkit.

// What was sent before into one folder on the server, as the files of one local folder
// are judged against it.
class SentFolder {
public:
    virtual ~SentFolder() = default;
    // A file of this name (bytes) was sent into the folder: only then is a file looked at.
    virtual bool Knows(const std::string& name) const = 0;
    // The file at `path` (bytes), as `st` describes it (stat, following links), was sent
    // into the folder under `name` and is unchanged since.
    virtual bool HoldsUnchanged(const std::string& name, const std::string& path, const struct stat& st) const = 0;
};

// What was sent before, a server folder at a time. Asked by several threads at once (a
// walk's SentSieve); what it gives is used by the one thread that asked.
class SentFiles {
public:
    virtual ~SentFiles() = default;
    // What was sent into the folder `dirPart` names (below the share, ending in "/", the
    // bytes the upload sends): null when nothing was, and the folder's files then need
    // no look at all.
    virtual std::unique_ptr<SentFolder> Folder(const std::string& dirPart) = 0;
};
