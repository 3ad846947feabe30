#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/FileLock.h"

struct sqlite3;
struct sqlite3_stmt;

// An SQLite database of the program's own, in a private folder of the user's; what its
// tables hold is the caller's. It belongs to one running program at a time: a lock on
// a file beside it ("<path>.lock") is held for as long as it is open, so a second
// program (or a second opening in this one) neither reads nor writes it, nor moves it
// aside. It keeps its journal in WAL mode with the WAL index in the program's own
// memory (exclusive locking), never in a shared "-shm" file that another process
// could cut short under it: a mapped file cut short ends the program that reads it.
class OwnDatabase {
public:
    // Why a database could not be used: `reason` is a short text for the user ("It is
    // not a database"); `movedTo` the name it was moved aside to, empty if it was not;
    // `inUse` when another holder has it (it is then left exactly as it is).
    struct Problem {
        std::string reason;
        std::string movedTo;
        bool inUse = false;
    };

    // What sort of database of ours it is.
    struct Kind {
        int applicationId;    // marks the file as this sort (PRAGMA application_id)
        const char* notOurs;  // the reason given for a database of some other sort
        std::string schema;   // run once it is open (CREATE ... IF NOT EXISTS)
    };

    // The reason given when another holder has the database.
    static const char* const kInUse;

    // Opens the database at `path`, making it (and its folder, the user's only) when it
    // is missing. A file or folder there that cannot be used (not a database, one of
    // another sort or program, damaged, ...) is moved aside as `path`.unreadable-<date>
    // (never over another file) and null is returned, with *problem saying why. `vfs`
    // names an SQLite VFS (tests), or null.
    static std::unique_ptr<OwnDatabase> Open(const std::string& path, const Kind& kind, Problem* problem,
                                             const char* vfs = nullptr);
    ~OwnDatabase();  // closes the database, then lets the lock go

    OwnDatabase(const OwnDatabase&) = delete;
    OwnDatabase& operator=(const OwnDatabase&) = delete;

    sqlite3* Handle() const { return m_db; }
    const std::string& Path() const { return m_path; }

    // The statement the caller numbers `which` (from 0), prepared from `sql` the first
    // time and kept until the database closes; reset and with nothing bound. Null when
    // it cannot be prepared. The caller keeps its use to one thread at a time, as it
    // does the handle's.
    sqlite3_stmt* Statement(size_t which, const char* sql);
    // Runs `apply` in one write transaction and commits it: all of it is written or
    // none. Every statement kept is reset before the commit, since one left on a row
    // keeps a read open. On failure it is rolled back, with *reason saying why.
    bool WriteTransaction(const std::function<bool()>& apply, std::string* reason);

    // A short reason for the user, by SQLite's answer and what the system said: the
    // same texts whether opening, reading or writing failed.
    static std::string ReasonOf(int code, sqlite3* db);

    // Moves the database at `path` aside as Open does, unless another holder has it;
    // the name it got, or empty.
    static std::string MoveAside(const std::string& path);
    // Deletes the database and its WAL files unless another holder has it; empty on
    // success, else why not. The lock's file stays: another program may be opening it.
    static std::string Remove(const std::string& path);

private:
    OwnDatabase(sqlite3* db, std::string path, std::unique_ptr<FileLock> lock);
    static std::string MoveAsideHeld(const std::string& path);

    sqlite3* const m_db;
    const std::string m_path;
    const std::unique_ptr<FileLock> m_lock;
    std::vector<sqlite3_stmt*> m_statements;  // by the caller's numbers; null: not prepared yet
};
