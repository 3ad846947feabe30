// A database file of ours: made in the user's private folder, checked to be of its
// kind, and moved aside or removed when it is given up.
#include "service/PrivateDatabase.h"

#include "service/RuntimeDir.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// The one text a pragma answers, or empty.
std::string PragmaText(sqlite3* db, const char* sql, int* rc)
{
    sqlite3_stmt* stmt = nullptr;
    std::string text;
    *rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (*rc == SQLITE_OK && (*rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const unsigned char* value = sqlite3_column_text(stmt, 0);
        text = value ? reinterpret_cast<const char*>(value) : "";
    }
    sqlite3_finalize(stmt);
    if (*rc == SQLITE_ROW || *rc == SQLITE_DONE)
        *rc = SQLITE_OK;
    return text;
}

}  // namespace

std::string DatabaseReason(int code, sqlite3* db)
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

sqlite3_stmt* ReadyStatement(sqlite3* db, sqlite3_stmt*& slot, const char* sql)
{
    if (!slot && sqlite3_prepare_v2(db, sql, -1, &slot, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_reset(slot);
    sqlite3_clear_bindings(slot);
    return slot;
}

bool WriteTransaction(sqlite3* db, sqlite3_stmt* const* statements, size_t count, const std::function<bool()>& apply,
                      std::string* reason)
{
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK && apply();
    for (size_t i = 0; i < count; ++i)
        if (statements[i])
            sqlite3_reset(statements[i]);
    if (ok)
        ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok)
        return true;
    *reason = DatabaseReason(sqlite3_extended_errcode(db), db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

std::string MoveDatabaseAside(const std::string& path)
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

std::string RemoveDatabase(const std::string& path)
{
    std::string reason;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string name = path + suffix;
        if (::unlink(name.c_str()) != 0 && errno != ENOENT && reason.empty())
            reason = std::strerror(errno);
    }
    return reason;
}

sqlite3* OpenPrivateDatabase(const std::string& path, const DatabaseKind& kind, const char* vfs,
                             DatabaseProblem* problem)
{
    // Nothing of ours goes where others could read it or put a link in its place.
    if (!MakePrivateDir(path.substr(0, path.rfind('/')))) {
        if (problem) {
            problem->reason = "Its folder is not a private folder of this user";
            problem->movedTo.clear();
        }
        return nullptr;
    }
    const auto giveUp = [&](const std::string& reason, sqlite3* db) -> sqlite3* {
        if (db)
            sqlite3_close_v2(db);
        if (problem) {
            problem->reason = reason;
            problem->movedTo = MoveDatabaseAside(path);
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
        return giveUp(DatabaseReason(rc, db), db);
    sqlite3_busy_timeout(db, kBusyWaitMs);
    sqlite3_extended_result_codes(db, 1);
    // Before anything is read: a WAL read in this mode never maps the shared index.
    if (kind.exclusive &&
        (rc = sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr)) != SQLITE_OK)
        return giveUp(DatabaseReason(rc, db), db);

    // The first read finds out whether it is a database at all, and whose.
    const int applicationId = std::atoi(PragmaText(db, "PRAGMA application_id", &rc).c_str());
    if (rc != SQLITE_OK)
        return giveUp(DatabaseReason(rc, db), db);
    const int tables = std::atoi(PragmaText(db, "SELECT count(*) FROM sqlite_master", &rc).c_str());
    if (rc != SQLITE_OK)
        return giveUp(DatabaseReason(rc, db), db);
    if (tables > 0 && applicationId != kind.applicationId)
        return giveUp(kind.foreignReason, db);

    const std::string setup = "PRAGMA journal_mode=WAL;"
                              "PRAGMA synchronous=NORMAL;"
                              "PRAGMA application_id=" +
                              std::to_string(kind.applicationId) + ";" + kind.schema;
    rc = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return giveUp(DatabaseReason(rc, db), db);
    // The journal mode is what SQLite says it is, not what was asked for.
    if (PragmaText(db, "PRAGMA journal_mode", &rc) != "wal")
        return giveUp(DatabaseReason(rc != SQLITE_OK ? rc : sqlite3_errcode(db), db), db);
    // In the exclusive mode the set-up's writes have taken the file for this
    // connection: no other program can open it until it is closed.
    return db;
}
