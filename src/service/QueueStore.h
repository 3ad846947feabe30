#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/OwnDatabase.h"
#include "service/StoreWriter.h"

struct sqlite3;
struct sqlite3_stmt;

// One row of the upload list as it is kept between runs.
struct KeptRow {
    std::uint64_t id = 0;      // the queue's id of the row
    std::string path;          // its bytes
    bool pathUtf8 = false;     // the bytes are UTF-8 text rather than a file name's bytes
    std::string dirPart;       // UTF-8
    int state = 0;             // the queue's state number
    std::int64_t size = -1;    // bytes; -1 while not known
    std::uint64_t origin = 0;  // the KeptOrigin it was found through; 0: none
};

// Where the directory walk found rows (the queue's WalkOrigin), kept once for all the
// rows of a tree, so that a restored row is still sent only from where it was found.
struct KeptOrigin {
    std::uint64_t id = 0;  // the queue's number for it
    std::string listed;    // bytes
    std::string real;      // bytes
};

// The upload list in a database of the program's own (OwnDatabase: one running
// program has it, WAL mode with the index in memory), for when the user asks for it to
// be kept. Changes are handed over from the queue's thread as they happen and written
// by a thread of the store's own (StoreWriter), a batch at a time in one transaction, about
// `gather` after the first change of the batch: a run of a thousand files a second
// makes three changes a file, and neither the window nor the disk should pay a
// transaction for each. A committed batch survives the program being killed.
//
// Rows keep their order by a number of the store's (ord): a row added at the end
// takes a gap past the largest, one put at the top a gap below the smallest, one put
// between two the number halfway; only when no number is left there (between two, or
// past the end of the numbers a 64-bit integer holds) are all rows numbered afresh.
class QueueStore {
public:
    // Why a database could not be used: `reason` is a short text for the user ("It is
    // not a database"); `movedTo` the name it was moved aside to, empty if it was not;
    // `inUse` when another program (or another store here) has it.
    using Problem = OwnDatabase::Problem;

    // Opens the database at `path`, making it (and its folder, the user's only) when it
    // is missing. A file or folder there that cannot be used as the upload list is
    // moved aside as `path`.unreadable-<date> (never over another file) and null is
    // returned, with *problem saying why; one that another program has is left alone.
    // `vfs` names an SQLite VFS (tests), or null.
    static std::unique_ptr<QueueStore> Open(const std::string& path, std::chrono::milliseconds gather, Problem* problem,
                                            const char* vfs = nullptr);
    ~QueueStore();  // writes what was handed over and is not yet written

    QueueStore(const QueueStore&) = delete;
    QueueStore& operator=(const QueueStore&) = delete;

    // The rows in their order, before anything is handed over. False, with the reason,
    // when they cannot be read; the caller then gives the store up (MoveAside).
    bool ReadAll(const std::function<void(const KeptRow&)>& take, std::string* reason);
    // The origins the rows name, before ReadAll.
    bool ReadOrigins(const std::function<void(const KeptOrigin&)>& take, std::string* reason);

    // Changes, in the order they happened. `above` and `below` are the ids of the rows
    // next to it now (0: none).
    void Added(KeptRow row, std::uint64_t above, std::uint64_t below);
    void Moved(std::uint64_t id, std::uint64_t above, std::uint64_t below);
    void Changed(KeptRow row);
    void Removed(std::uint64_t id);
    void Cleared();  // the origins go too
    // An origin, handed over before the first row that names it; one that no row names
    // any more.
    void OriginAdded(KeptOrigin origin);
    void OriginRemoved(std::uint64_t id);

    // Told on the store's thread when a write fails (once, until one works again:
    // ok false with the reason) and when one works again after that (ok true). A
    // failed batch is kept and tried again a second later with what came since.
    void SetReport(std::function<void(bool ok, const std::string& reason)> report);

    // Waits until everything handed over so far has been written or has failed; what
    // waits is written at once rather than after the gathering time.
    void Flush();

    const std::string& Path() const { return m_path; }

    // Moves the database at `path` aside as Open does (no store may have it open); the
    // name it got, or empty.
    static std::string MoveAside(const std::string& path);
    // Deletes the database and its WAL files unless another program has it; empty on
    // success, else why not.
    static std::string Remove(const std::string& path);

private:
    struct Change {
        enum Kind { Add, Move, Update, Remove, Clear, AddOrigin, RemoveOrigin } kind;
        // An origin travels in the row's fields (id, path: listed, dirPart: real): a
        // tree's million rows wait here, and a field of their own would cost each.
        KeptRow row;
        std::uint64_t above = 0;
        std::uint64_t below = 0;
    };

    // What each kind of change but Clear runs: one statement and the values it binds
    // (kChanges, in QueueStoreWrite.cpp).
    struct ChangeStatement;
    static const ChangeStatement kChanges[];

    QueueStore(std::unique_ptr<OwnDatabase> file, std::chrono::milliseconds gather);
    bool Write(const std::vector<Change>& batch, std::string* reason);
    bool Apply(const Change& change);
    bool OrdFor(std::uint64_t above, std::uint64_t below, long long* ord);
    bool OrdOf(std::uint64_t id, long long* ord);
    bool Renumber();
    bool Exec(const char* sql);
    sqlite3_stmt* Statement(int which, const char* sql);

    // Closed last, with the statements it keeps, and its lock let go with it.
    const std::unique_ptr<OwnDatabase> m_file;
    sqlite3* const m_db;
    const std::string m_path;
    long long m_maxOrd = 0;

    StoreWriter<Change> m_writer;  // last: its thread starts once everything above is ready
};
