#pragma once

#include <string>

#include "support/TestSupport.h"

struct sqlite3;

// A database of the program's as it stands on the disk, opened from a copy of its
// files: the program keeps its database to itself while it runs (no other connection
// may open it), and the disk is what a kill leaves. The copy of a file being written
// may end in a half-written commit, which SQLite passes over: what is read is the
// last whole commit, so a test polls until the rows it wants are there.
class DatabaseCopy {
public:
    explicit DatabaseCopy(const std::string& path);
    ~DatabaseCopy();
    DatabaseCopy(const DatabaseCopy&) = delete;
    DatabaseCopy& operator=(const DatabaseCopy&) = delete;

    // Null when there was no database to copy or the copy cannot be opened.
    sqlite3* db() const { return m_db; }
    // The first column of the first row `sql` gives, or -1 when it cannot be read.
    long long Number(const char* sql) const;

private:
    TempDir m_dir;
    sqlite3* m_db = nullptr;
};
