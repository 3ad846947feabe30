#include "service/OwnDatabase.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/RuntimeDir.h"
#include "service/ShownText.h"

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

std::string LockPath(const std::string& path)
{
    return path + ".lock";
}

// The one-word answer of a PRAGMA, or empty.
std::string PragmaText(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* value = sqlite3_column_text(stmt, 0);
        if (value)
            text = reinterpret_cast<const char*>(value);
    }
    sqlite3_finalize(stmt);
    return text;
}

}  // namespace

const char* const OwnDatabase::kInUse = SHOWN_TEXT("Another uploader that is running has it");

OwnDatabase::OwnDatabase(sqlite3* db, std::string path, std::unique_ptr<FileLock> lock)
    : m_db(db), m_path(std::move(path)), m_lock(std::move(lock))
{
}

OwnDatabase::~OwnDatabase()
{
    // Every statement goes first, so that the database really closes before its lock
    // is let go.
    for (sqlite3_stmt* stmt : m_statements)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(m_db);
}

std::string OwnDatabase::ReasonOf(int code, sqlite3* db)
{
    switch (code & 0xff) {
    case SQLITE_NOTADB: return SHOWN_TEXT("It is not a database");
    case SQLITE_CORRUPT: return SHOWN_TEXT("It is damaged");
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return SHOWN_TEXT("Another program holds it locked");
    case SQLITE_FULL: return SHOWN_TEXT("No room on the disk");
    case SQLITE_READONLY: return SHOWN_TEXT("It may not be written");
    case SQLITE_PERM: return SHOWN_TEXT("Permission denied");
    default: break;
    }
    const int error = db ? sqlite3_system_errno(db) : 0;
    if (error == ENOSPC)
        return SHOWN_TEXT("No room on the disk");
    if (error != 0)
        return std::strerror(error);
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

sqlite3_stmt* OwnDatabase::Statement(size_t which, const char* sql)
{
    if (which >= m_statements.size())
        m_statements.resize(which + 1, nullptr);
    sqlite3_stmt*& slot = m_statements[which];
    if (!slot && sqlite3_prepare_v2(m_db, sql, -1, &slot, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_reset(slot);
    sqlite3_clear_bindings(slot);
    return slot;
}

bool OwnDatabase::WriteTransaction(const std::function<bool()>& apply, std::string* reason)
{
    bool ok = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK && apply();
    for (sqlite3_stmt* stmt : m_statements)
        if (stmt)
            sqlite3_reset(stmt);
    if (ok)
        ok = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok)
        return true;
    *reason = ReasonOf(sqlite3_extended_errcode(m_db), m_db);
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

std::string OwnDatabase::MoveAsideHeld(const std::string& path)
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

std::string OwnDatabase::MoveAside(const std::string& path)
{
    FileLock::Outcome outcome;
    const std::unique_ptr<FileLock> lock = FileLock::Take(LockPath(path), &outcome);
    return lock ? MoveAsideHeld(path) : std::string();
}

std::string OwnDatabase::Remove(const std::string& path)
{
    FileLock::Outcome outcome;
    std::string reason;
    const std::unique_ptr<FileLock> lock = FileLock::Take(LockPath(path), &outcome, &reason);
    if (!lock)
        return outcome == FileLock::Outcome::Taken ? kInUse : reason;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string name = path + suffix;
        if (::unlink(name.c_str()) != 0 && errno != ENOENT && reason.empty())
            reason = std::strerror(errno);
    }
    return reason;
}

std::unique_ptr<OwnDatabase> OwnDatabase::Open(const std::string& path, const Kind& kind, Problem* problem,
                                               const char* vfs)
{
    Problem none;
    if (!problem)
        problem = &none;
    *problem = Problem();
    // Nothing of ours goes where others could read it or put a link in its place.
    if (!MakePrivateDir(path.substr(0, path.rfind('/')))) {
        problem->reason = SHOWN_TEXT("Its folder is not a private folder of this user");
        return nullptr;
    }
    // Before anything looks at the file: what another program has open is its own, and
    // is not even read (it may be in the middle of a write).
    FileLock::Outcome outcome;
    std::string why;
    std::unique_ptr<FileLock> lock = FileLock::Take(LockPath(path), &outcome, &why);
    if (!lock) {
        problem->inUse = outcome == FileLock::Outcome::Taken;
        problem->reason = problem->inUse ? kInUse : "Its lock " + LockPath(path) + " cannot be used: " + why;
        return nullptr;
    }
    // From here the lock is held: a file that will not do is moved aside under it.
    const auto giveUp = [&](const std::string& reason, sqlite3* db) -> std::unique_ptr<OwnDatabase> {
        if (db)
            sqlite3_close_v2(db);
        problem->reason = reason;
        problem->movedTo = MoveAsideHeld(path);
        return nullptr;
    };

    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return giveUp(S_ISDIR(st.st_mode) ? SHOWN_TEXT("It is a folder") : SHOWN_TEXT("It is not a regular file"), nullptr);
    // Made with its private mode before SQLite opens it; its journal takes the same
    // mode from it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return giveUp(errno == ENOSPC ? SHOWN_TEXT("No room on the disk") : std::strerror(errno), nullptr);
    ::fchmod(fd, 0600);
    ::close(fd);

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, vfs);
    if (rc != SQLITE_OK)
        return giveUp(ReasonOf(rc, db), db);
    sqlite3_busy_timeout(db, kBusyWaitMs);
    sqlite3_extended_result_codes(db, 1);
    // Before the first read: a WAL opened under exclusive locking keeps its index in
    // this program's memory, and no "-shm" file is made or mapped.
    if (PragmaText(db, "PRAGMA locking_mode=EXCLUSIVE") != "exclusive")
        return giveUp(ReasonOf(sqlite3_errcode(db), db), db);

    // The first read finds out whether it is a database at all, and whose.
    int foundId = 0;
    int tables = 0;
    {
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &stmt, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW)
            foundId = sqlite3_column_int(stmt, 0);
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
    if (tables > 0 && foundId != kind.applicationId)
        return giveUp(kind.notOurs, db);

    const std::string setup = "PRAGMA journal_mode=WAL;"
                              "PRAGMA synchronous=NORMAL;"
                              "PRAGMA application_id=" +
                              std::to_string(kind.applicationId) + ";" + kind.schema;
    rc = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return giveUp(ReasonOf(rc, db), db);
    // The journal mode is what SQLite says it is, not what was asked for.
    if (PragmaText(db, "PRAGMA journal_mode") != "wal")
        return giveUp(ReasonOf(sqlite3_errcode(db), db), db);
    return std::unique_ptr<OwnDatabase>(new OwnDatabase(db, path, std::move(lock)));
}
