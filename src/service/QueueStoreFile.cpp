// The database as a file: opened as a database of the program's own that holds an
// upload list, read at start, and moved aside or removed when it is given up.
#include "service/QueueStore.h"

#include <thread>

#include <sqlite3.h>

#include "service/BatchPipe.h"
#include "service/OwnDatabase.h"
#include "service/ShownText.h"

namespace {

// Marks the file as this program's upload list (PRAGMA application_id): a database
// of some other program at the same place is not taken for one.
constexpr int kApplicationId = 0x42524d51;  // "BRMQ"

}  // namespace

std::string QueueStore::MoveAside(const std::string& path)
{
    return OwnDatabase::MoveAside(path);
}

std::string QueueStore::Remove(const std::string& path)
{
    return OwnDatabase::Remove(path);
}

std::unique_ptr<QueueStore> QueueStore::Open(const std::string& path, std::chrono::milliseconds gather,
                                             Problem* problem, const char* vfs)
{
    const OwnDatabase::Kind kind{
        kApplicationId, SHOWN_TEXT("It is not an upload list"),
        "CREATE TABLE IF NOT EXISTS rows(id INTEGER PRIMARY KEY, ord INTEGER NOT NULL,"
        " path BLOB NOT NULL, utf8 INTEGER NOT NULL, dirpart TEXT NOT NULL,"
        " state INTEGER NOT NULL, size INTEGER NOT NULL, origin INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS rows_by_ord ON rows(ord);"
        "CREATE TABLE IF NOT EXISTS origins(id INTEGER PRIMARY KEY, listed BLOB NOT NULL,"
        " real BLOB NOT NULL);"};
    std::unique_ptr<OwnDatabase> file = OwnDatabase::Open(path, kind, problem, vfs);
    if (!file)
        return nullptr;
    sqlite3* db = file->Handle();
    long long maxOrd = 0;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT max(ord) FROM rows", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        maxOrd = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    std::unique_ptr<QueueStore> store(new QueueStore(std::move(file), gather));
    store->m_maxOrd = maxOrd;
    return store;
}

bool QueueStore::ReadAll(const std::function<void(const KeptRow&)>& take, std::string* reason)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "SELECT id, path, utf8, dirpart, state, size, origin FROM rows ORDER BY ord", -1,
                                &stmt, nullptr);
    // The rows are read on a thread of their own and taken on this one, a batch behind:
    // at a million rows, reading them and listing them take about as long. Only the
    // reading thread touches the database until it ends.
    BatchPipe<KeptRow> pipe;
    std::thread reader([&] {
        while (rc == SQLITE_OK || rc == SQLITE_ROW) {
            rc = sqlite3_step(stmt);
            if (rc != SQLITE_ROW)
                break;
            KeptRow* row = pipe.Next();
            if (!row)
                break;
            row->id = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 0));
            const void* path = sqlite3_column_blob(stmt, 1);
            row->path.assign(static_cast<const char*>(path), static_cast<size_t>(sqlite3_column_bytes(stmt, 1)));
            row->pathUtf8 = sqlite3_column_int(stmt, 2) != 0;
            const unsigned char* part = sqlite3_column_text(stmt, 3);
            row->dirPart.assign(reinterpret_cast<const char*>(part),
                                static_cast<size_t>(sqlite3_column_bytes(stmt, 3)));
            row->state = sqlite3_column_int(stmt, 4);
            row->size = sqlite3_column_int64(stmt, 5);
            row->origin = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 6));
        }
        pipe.Close();
    });
    try {
        pipe.Drain(take);
    } catch (...) {
        pipe.GiveUp();
        reader.join();
        sqlite3_finalize(stmt);
        throw;
    }
    reader.join();
    sqlite3_finalize(stmt);
    if (rc == SQLITE_DONE)
        return true;
    if (reason)
        *reason = OwnDatabase::ReasonOf(rc, m_db);
    return false;
}

bool QueueStore::ReadOrigins(const std::function<void(const KeptOrigin&)>& take, std::string* reason)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "SELECT id, listed, real FROM origins", -1, &stmt, nullptr);
    KeptOrigin origin;
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW)
            break;
        origin.id = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 0));
        origin.listed.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 1)),
                             static_cast<size_t>(sqlite3_column_bytes(stmt, 1)));
        origin.real.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 2)),
                           static_cast<size_t>(sqlite3_column_bytes(stmt, 2)));
        take(origin);
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_DONE)
        return true;
    if (reason)
        *reason = OwnDatabase::ReasonOf(rc, m_db);
    return false;
}
