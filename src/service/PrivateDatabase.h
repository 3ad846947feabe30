#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// An SQLite database of this program's own in the user's state folder (the kept upload
// list, the upload ledger): made in a private folder with a private mode, checked to be
// the program's own database of its kind, and moved aside when it cannot be used.

// Why a database could not be used: `reason` is a short text for the user ("It is
// not a database"); `movedTo` the name it was moved aside to, empty if it was not.
struct DatabaseProblem {
    std::string reason;
    std::string movedTo;
};

// What one kind of database of ours is.
struct DatabaseKind {
    // PRAGMA application_id: a database of some other program at the same place is not
    // taken for one of ours.
    int applicationId;
    // The reason given for a database that is not of this kind ("It is not an upload list").
    const char* foreignReason;
    // Makes its tables when they are missing.
    const char* schema;
    // Held by this connection alone from the start (SQLite's exclusive locking mode):
    // the WAL's index then lives in the program's own memory instead of a shared
    // "-shm" file that another process could cut short under it.
    bool exclusive;
};

// Opens the database at `path` in WAL mode, making it (and its folder, the user's
// only; the file 0600) when it is missing. A file or folder there that cannot be used
// as a database of `kind` is moved aside as `path`.unreadable-<date> (never over
// another file) and null is returned, with *problem saying why. `vfs` names an SQLite
// VFS (tests), or null. The connection is opened without SQLite's own mutex: its owner
// keeps it to one thread at a time.
sqlite3* OpenPrivateDatabase(const std::string& path, const DatabaseKind& kind, const char* vfs,
                             DatabaseProblem* problem);

// A short reason for the user, by SQLite's answer and what the system said: the same
// texts whether opening, reading or writing failed.
std::string DatabaseReason(int code, sqlite3* db);

// Moves the database and its journal files aside as OpenPrivateDatabase does; the
// name it got, or empty.
std::string MoveDatabaseAside(const std::string& path);

// Deletes the database and its journal files; empty on success, else why not.
std::string RemoveDatabase(const std::string& path);

// The statement kept in `slot`, prepared from `sql` the first time, reset and with
// nothing bound; null when it cannot be prepared.
sqlite3_stmt* ReadyStatement(sqlite3* db, sqlite3_stmt*& slot, const char* sql);

// Runs `apply` in one write transaction and commits it: all of it is written or none.
// `statements` (`count` of them, nulls allowed) are reset before the commit, since one
// left on a row keeps a read open. On failure it is rolled back, with *reason saying why.
bool WriteTransaction(sqlite3* db, sqlite3_stmt* const* statements, size_t count, const std::function<bool()>& apply,
                      std::string* reason);
