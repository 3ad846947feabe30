// The database as a file: made in the user's private folder, checked to be an upload
// list of this program, read at start, and moved aside or removed when it is given up.
#include "service/QueueStore.h"

#include "service/BatchPipe.h"
#include "service/RuntimeDir.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Marks the file as this program's upload list (PRAGMA application_id): a database
// of some other program at the same place is not taken for one.
constexpr int kApplicationId = 0x42524d51;  // "BRMQ"
// Another program holding the file is waited for this long at start.
constexpr int kBusyWaitMs = 500;

std::string Today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Renames without ever replacing what stands at the new name.
bool RenameNew(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

std::string QueueStore::ReasonOf(int code, sqlite3* db)
{
    switch (code & 0xff) {
    case SQLITE_NOTADB: return "It is not a database";
    case SQLITE_CORRUPT: return "It is damaged";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "Another program holds it locked";
    case SQLITE_FULL: return "No room on the disk";
    case SQLITE_READONLY: return "It may not be written";
    case SQLITE_PERM: return "Permission denied";
    default: break;
    }
    const int error = db ? sqlite3_system_errno(db) : 0;
    if (error == ENOSPC)
        return "No room on the disk";
    if (error != 0) {
        std::string text = std::strerror(error);
        return text;
    }
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

std::string QueueStore::MoveAside(const std::string& path)
{
    if (!Exists(path))
        return std::string();
    const std::string base = path + ".unreadable-" + Today();
    for (int n = 1; n < 1000; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        if (Exists(name) || Exists(name + "-wal"))
            continue;
        if (!RenameNew(path, name)) {
            if (errno == EEXIST)
                continue;
            return std::string();
        }
        // Its journal goes with it, so that a new database here never takes it up.
        RenameNew(path + "-wal", name + "-wal");
        RenameNew(path + "-shm", name + "-shm");
        return name;
    }
    return std::string();
}

std::string QueueStore::Remove(const std::string& path)
{
    std::string reason;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string name = path + suffix;
        if (::unlink(name.c_str()) != 0 && errno != ENOENT && reason.empty())
            reason = std::strerror(errno);
    }
    return reason;
}

std::unique_ptr<QueueStore> QueueStore::Open(const std::string& path, std::chrono::milliseconds gather,
                                             Problem* problem, const char* vfs)
{
    // Nothing of the list goes where others could read it or put a link in its place.
    if (!MakePrivateDir(path.substr(0, path.rfind('/')))) {
        if (problem) {
            problem->reason = "Its folder is not a private folder of this user";
            problem->movedTo.clear();
        }
        return nullptr;
    }
    const auto giveUp = [&](const std::string& reason, sqlite3* db) -> std::unique_ptr<QueueStore> {
        if (db)
            sqlite3_close_v2(db);
        if (problem) {
            problem->reason = reason;
            problem->movedTo = MoveAside(path);
        }
        return nullptr;
    };

    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return giveUp(S_ISDIR(st.st_mode) ? "It is a folder" : "It is not a regular file", nullptr);
    // Made with its private mode before SQLite opens it; its journal files take the
    // same mode from it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return giveUp(errno == ENOSPC ? "No room on the disk" : std::strerror(errno), nullptr);
    ::fchmod(fd, 0600);
    ::close(fd);

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, vfs);
    if (rc != SQLITE_OK)
        return giveUp(ReasonOf(rc, db), db);
    sqlite3_busy_timeout(db, kBusyWaitMs);
    sqlite3_extended_result_codes(db, 1);

    // The first read finds out whether it is a database at all, and whose.
    int applicationId = 0;
    int tables = 0;
    {
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &stmt, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW)
            applicationId = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE && rc != SQLITE_OK)
            return giveUp(ReasonOf(rc, db), db);
        rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW)
            tables = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_ROW)
            return giveUp(ReasonOf(rc, db), db);
    }
    if (tables > 0 && applicationId != kApplicationId)
        return giveUp("It is not an upload list", db);

    const std::string setup = "PRAGMA journal_mode=WAL;"
                              "PRAGMA synchronous=NORMAL;"
                              "PRAGMA application_id=" +
                              std::to_string(kApplicationId) +
                              ";"
                              "CREATE TABLE IF NOT EXISTS rows(id INTEGER PRIMARY KEY, ord INTEGER NOT NULL,"
                              " path BLOB NOT NULL, utf8 INTEGER NOT NULL, dirpart TEXT NOT NULL,"
                              " state INTEGER NOT NULL, size INTEGER NOT NULL, origin INTEGER NOT NULL);"
                              "CREATE INDEX IF NOT EXISTS rows_by_ord ON rows(ord);"
                              "CREATE TABLE IF NOT EXISTS origins(id INTEGER PRIMARY KEY, listed BLOB NOT NULL,"
                              " real BLOB NOT NULL);";
    rc = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return giveUp(ReasonOf(rc, db), db);
    // The journal mode is what SQLite says it is, not what was asked for.
    {
        sqlite3_stmt* stmt = nullptr;
        std::string mode;
        rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
        if (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        if (mode != "wal")
            return giveUp(ReasonOf(sqlite3_errcode(db), db), db);
    }
    std::unique_ptr<QueueStore> store(new QueueStore(db, path, gather));
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT max(ord) FROM rows", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        store->m_maxOrd = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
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
        *reason = ReasonOf(rc, m_db);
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
        *reason = ReasonOf(rc, m_db);
    return false;
}
