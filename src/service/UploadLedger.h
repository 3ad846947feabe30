#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/LedgerEntry.h"
#include "service/OwnDatabase.h"
#include "service/StoreWriter.h"

struct sqlite3;
struct sqlite3_stmt;

// What the ledger holds for one folder on a server, read in one go: a walk meets a
// folder's files one after another, and asks about each.
class LedgerFolder {
public:
    // Nothing was sent to the folder: a walk need not look at its files for the ledger.
    bool empty() const { return m_sent.empty(); }
    size_t size() const { return m_sent.size(); }
    // Whether the file `now`, to go to the folder under `name`, was sent there and is
    // unchanged since (SentUnchanged).
    bool HoldsUnchanged(const std::string& name, const LedgerFile& now) const;
    // The same for the file at `path` with the figures of `now` (its path not looked at).
    bool HoldsUnchanged(const std::string& name, const std::string& path, const LedgerFile& now) const;
    // A file was sent to the folder under `name`.
    bool Knows(const std::string& name) const { return Find(name) != nullptr; }

private:
    friend class UploadLedger;

    struct Sent {
        std::string name;       // as sent
        std::string localName;  // the local file's, when it is not `name`
        bool ownName = true;
        std::uint32_t folder = 0;  // in m_folders
        LedgerFile file;           // all but the path
    };
    const Sent* Find(const std::string& name) const;

    std::vector<Sent> m_sent;            // by name, in the order of its bytes
    std::vector<std::string> m_folders;  // the local folders the files were sent from
};

// The ledger of what reached the server: one entry for each place on a server
// (LedgerTarget) that a file was sent to with success, naming the local file as it
// was sent. A later upload to the same place replaces the entry.
//
// A database of the program's own (OwnDatabase: one running program has it, WAL mode
// with the index in memory, no shared "-shm" file). Entries are handed over as the server's answers come and
// written by a thread of the ledger's own, a batch at a time in one transaction,
// about `gather` after the first of the batch; a committed batch survives the
// program being killed. A file whose entry was handed over but not yet written when
// the program ended is sent again next time, never skipped unsent.
//
// Entries are looked up in the database from any thread, one indexed look-up each or
// a server folder's at a time: nothing of the ledger is loaded into memory but
// SQLite's page cache (2 MiB) and the numbers of the folders met lately. Entries of
// one folder lie side by side, so a tree's files looked up in the walk's order mostly
// find their page read already.
class UploadLedger {
public:
    // Why a database could not be used, where it was moved aside to, and whether
    // another program (or another ledger here) has it.
    using Problem = OwnDatabase::Problem;

    // Opens the ledger at `path`, making it (and its folder, the user's only) when it
    // is missing. A file or folder there that cannot be used as the ledger is moved
    // aside as `path`.unreadable-<date> (never over another file) and null is
    // returned, with *problem saying why; one that another program has is neither
    // read, written nor moved aside (problem->inUse). `vfs` names an SQLite VFS
    // (tests), or null.
    static std::unique_ptr<UploadLedger> Open(const std::string& path, std::chrono::milliseconds gather,
                                              Problem* problem, const char* vfs = nullptr);
    ~UploadLedger();  // writes what was handed over and is not yet written

    UploadLedger(const UploadLedger&) = delete;
    UploadLedger& operator=(const UploadLedger&) = delete;

    // A file the server took: only after its success, never for one that failed, was
    // cut off or was refused (the caller's part).
    void Record(LedgerEntry entry);
    // Forgets every entry.
    void Clear();

    // Whether the file `now` was sent to `target` and is unchanged since
    // (SentUnchanged). Sees what was written before the call: a caller that must see
    // what it handed over just now calls Flush() first (once for a whole walk). False
    // when the database cannot be read: a file is then sent again, never skipped.
    bool HoldsUnchanged(const LedgerTarget& target, const LedgerFile& now);
    // The entry for `target`, if there is one: for a caller that looks at the file on
    // disk only when the ledger knows its place.
    bool Find(const LedgerTarget& target, LedgerEntry* sent);
    // Every entry of the folder `folder` names (its name is not looked at), for a walk:
    // a folder's entries lie side by side and are read in one go, which costs a third
    // of asking for each. Empty when the database cannot be read.
    LedgerFolder FolderOf(const LedgerTarget& folder);

    // Told on the ledger's thread when a write fails (once, until one works again:
    // ok false with the reason) and when one works again after that (ok true). A
    // failed batch is kept and tried again a second later with what came since.
    void SetReport(std::function<void(bool ok, const std::string& reason)> report);

    // Waits until everything handed over so far has been written or has failed; what
    // waits is written at once rather than after the gathering time.
    void Flush();

    const std::string& Path() const { return m_path; }

private:
    struct Change {
        enum Kind { Record, Clear } kind;
        LedgerEntry entry;
    };

    UploadLedger(std::unique_ptr<OwnDatabase> file, std::chrono::milliseconds gather);
    bool Write(const std::vector<Change>& batch, std::string* reason);
    bool Apply(const Change& change);
    // The number of the server's folder `target` names: 0 when it has none and `make`
    // is false. Under m_dbMutex.
    std::int64_t TargetId(const LedgerTarget& target, bool make);
    std::int64_t FolderId(const std::string& folder);
    sqlite3_stmt* Statement(int which, const char* sql);
    bool Exec(const char* sql);
    bool FindLocked(const LedgerTarget& target, LedgerEntry* sent);

    // Closed last, with the statements it keeps, and its lock let go with it.
    const std::unique_ptr<OwnDatabase> m_file;
    sqlite3* const m_db;
    const std::string m_path;
    // The connection is used by the writer's thread and by whoever looks up; one at a
    // time. What follows belongs to it.
    std::mutex m_dbMutex;
    // The numbers of the servers' folders and of the local folders met lately (0: the
    // database has none yet), so that a look-up or an entry does not ask for them again.
    std::unordered_map<std::string, std::int64_t> m_targetIds;
    std::unordered_map<std::string, std::int64_t> m_folderIds;

    StoreWriter<Change> m_writer;  // last: its thread starts once everything above is ready
};
