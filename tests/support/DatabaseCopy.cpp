#include "support/DatabaseCopy.h"

#include <filesystem>

#include <sqlite3.h>

namespace fs = std::filesystem;

DatabaseCopy::DatabaseCopy(const std::string& path) : m_dir("brm-db-copy")
{
    const std::string copy = m_dir / "copy.sqlite";
    std::error_code error;
    // The journal before the database: a checkpoint between the two copies then only
    // gives the database pages the copied journal holds anyway.
    if (fs::exists(path + "-wal", error))
        fs::copy_file(path + "-wal", copy + "-wal", error);
    if (!fs::copy_file(path, copy, error))
        return;
    if (sqlite3_open_v2(copy.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

DatabaseCopy::~DatabaseCopy()
{
    sqlite3_close(m_db);
}

long long DatabaseCopy::Number(const char* sql) const
{
    long long number = -1;
    sqlite3_stmt* stmt = nullptr;
    if (m_db && sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        number = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return number;
}
