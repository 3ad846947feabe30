// A batch of changes made into one transaction, and the numbers (ord) that keep the
// rows in their order without moving the others.
#include "service/QueueStore.h"

#include <limits>
#include <vector>

#include <sqlite3.h>

namespace {

// Room between the numbers of two rows added one after the other.
constexpr long long kOrdGap = 1024;
constexpr long long kOrdMax = std::numeric_limits<long long>::max();
constexpr long long kOrdMin = std::numeric_limits<long long>::min();

// Whether a number is left strictly between a and b (a above b). The difference of
// two numbers far apart does not fit a signed number; it always fits an unsigned one.
bool RoomBetween(long long a, long long b)
{
    return a < b && static_cast<unsigned long long>(b) - static_cast<unsigned long long>(a) >= 2;
}

// The number halfway from a to b (a below b), without passing through a sum or a
// difference that leaves the range.
long long Halfway(long long a, long long b)
{
    // Half of any difference fits a signed number, and a plus it stays at most b.
    const unsigned long long half = (static_cast<unsigned long long>(b) - static_cast<unsigned long long>(a)) / 2;
    return a + static_cast<long long>(half);
}
// A batch of this many changes is followed by a checkpoint.
constexpr size_t kCheckpointAfter = 10000;

enum Statement { OrdOfId, InsertRow, UpdateOrd, UpdateRow, DeleteRow, InsertOrigin, DeleteOrigin };

// A value a change binds to its statement, in the order of the statement's "?"s.
enum class Field { Id, Ord, Path, Utf8, DirPart, State, Size, Origin, Listed, Real };

// The row's fields are bound as they stand in the change, which lives until the
// statement has run.
void Bind(sqlite3_stmt* stmt, int at, Field field, const KeptRow& row, long long ord)
{
    switch (field) {
    case Field::Id: sqlite3_bind_int64(stmt, at, static_cast<sqlite3_int64>(row.id)); return;
    case Field::Ord: sqlite3_bind_int64(stmt, at, ord); return;
    case Field::Path:
    case Field::Listed:  // an origin travels in the row's fields: where it was listed in path
        sqlite3_bind_blob(stmt, at, row.path.data(), static_cast<int>(row.path.size()), SQLITE_STATIC);
        return;
    case Field::Utf8: sqlite3_bind_int(stmt, at, row.pathUtf8 ? 1 : 0); return;
    case Field::DirPart:
        sqlite3_bind_text(stmt, at, row.dirPart.data(), static_cast<int>(row.dirPart.size()), SQLITE_STATIC);
        return;
    case Field::Real:  // ... and where it really is in dirPart
        sqlite3_bind_blob(stmt, at, row.dirPart.data(), static_cast<int>(row.dirPart.size()), SQLITE_STATIC);
        return;
    case Field::State: sqlite3_bind_int(stmt, at, row.state); return;
    case Field::Size: sqlite3_bind_int64(stmt, at, row.size); return;
    case Field::Origin: sqlite3_bind_int64(stmt, at, static_cast<sqlite3_int64>(row.origin)); return;
    }
}

}  // namespace

struct QueueStore::ChangeStatement {
    Change::Kind kind;
    int statement;
    const char* sql;
    bool placed;  // the row takes a number (ord) between its neighbours'
    std::vector<Field> fields;
};

const QueueStore::ChangeStatement QueueStore::kChanges[] = {
    {Change::Add,
     InsertRow,
     "INSERT OR REPLACE INTO rows(id, ord, path, utf8, dirpart, state, size, origin) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
     true,
     {Field::Id, Field::Ord, Field::Path, Field::Utf8, Field::DirPart, Field::State, Field::Size, Field::Origin}},
    {Change::Move, UpdateOrd, "UPDATE rows SET ord=? WHERE id=?", true, {Field::Ord, Field::Id}},
    {Change::Update,
     UpdateRow,
     "UPDATE rows SET path=?, utf8=?, dirpart=?, state=?, size=?, origin=? WHERE id=?",
     false,
     {Field::Path, Field::Utf8, Field::DirPart, Field::State, Field::Size, Field::Origin, Field::Id}},
    {Change::Remove, DeleteRow, "DELETE FROM rows WHERE id=?", false, {Field::Id}},
    {Change::AddOrigin,
     InsertOrigin,
     "INSERT OR REPLACE INTO origins(id, listed, real) VALUES(?, ?, ?)",
     false,
     {Field::Id, Field::Listed, Field::Real}},
    {Change::RemoveOrigin, DeleteOrigin, "DELETE FROM origins WHERE id=?", false, {Field::Id}},
};

bool QueueStore::Exec(const char* sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3_stmt* QueueStore::Statement(int which, const char* sql)
{
    return m_file->Statement(static_cast<size_t>(which), sql);
}

bool QueueStore::Write(const std::vector<Change>& batch, std::string* reason)
{
    const long long maxOrd = m_maxOrd;
    const auto apply = [&] {
        for (const Change& change : batch)
            if (!Apply(change))
                return false;
        return true;
    };
    // Every statement is reset before the commit: one left on its last row keeps its
    // read open, which would hold the checkpoint below back.
    if (!m_file->WriteTransaction(apply, reason)) {
        m_maxOrd = maxOrd;
        return false;
    }
    // A big batch (a tree added) leaves a journal as big as the rows; copied into the
    // database now, the next start reads the rows from there instead of going through
    // the journal, which takes it twice as long.
    if (batch.size() >= kCheckpointAfter)
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return true;
}

// False both when no row has the id and when the query fails; *ord is then left as it was.
bool QueueStore::OrdOf(std::uint64_t id, long long* ord)
{
    sqlite3_stmt* stmt = Statement(OrdOfId, "SELECT ord FROM rows WHERE id=?");
    if (!stmt)
        return false;
    sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(id));
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        *ord = sqlite3_column_int64(stmt, 0);
    return rc == SQLITE_ROW;
}

// Spreads the rows kOrdGap apart in their present order: 5, 6 and 9 become 1024, 2048 and 3072,
// and m_maxOrd 3072. Within a batch, a failure halfway is rolled back by Write.
bool QueueStore::Renumber()
{
    // The ids are collected first, so that the updates do not change ord under the query sorting
    // by it.
    std::vector<sqlite3_int64> ids;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT id FROM rows ORDER BY ord", -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        return false;
    long long ord = 0;
    for (const sqlite3_int64 id : ids) {
        sqlite3_stmt* update = Statement(UpdateOrd, "UPDATE rows SET ord=? WHERE id=?");
        if (!update)
            return false;
        ord += kOrdGap;
        sqlite3_bind_int64(update, 1, ord);
        sqlite3_bind_int64(update, 2, id);
        if (sqlite3_step(update) != SQLITE_DONE)
            return false;
    }
    m_maxOrd = ord;
    return true;
}

bool QueueStore::OrdFor(std::uint64_t above, std::uint64_t below, long long* ord)
{
    long long a = 0, b = 0;
    const bool hasAbove = above != 0 && OrdOf(above, &a);
    const bool hasBelow = below != 0 && OrdOf(below, &b);
    // Numbers read from the file may be anywhere in the range (a long-lived list, or a
    // made-up file): each step is checked against the range's end before it is taken.
    if (!hasBelow) {
        if (m_maxOrd > kOrdMax - kOrdGap && !Renumber())
            return false;
        *ord = m_maxOrd += kOrdGap;
        return true;
    }
    if (!hasAbove) {
        if (b < kOrdMin + kOrdGap && (!Renumber() || !OrdOf(below, &b)))
            return false;
        *ord = b - kOrdGap;
        return true;
    }
    if (!RoomBetween(a, b) && (!Renumber() || !OrdOf(above, &a) || !OrdOf(below, &b)))
        return false;
    // Numbered afresh, the two still in the other order means the file had them so:
    // the row goes below `above`, where a fresh numbering leaves room.
    *ord = RoomBetween(a, b) ? Halfway(a, b) : a + kOrdGap / 2;
    return true;
}

bool QueueStore::Apply(const Change& change)
{
    if (change.kind == Change::Clear) {
        m_maxOrd = 0;
        return Exec("DELETE FROM rows") && Exec("DELETE FROM origins");
    }
    for (const ChangeStatement& what : kChanges) {
        if (what.kind != change.kind)
            continue;
        long long ord = 0;
        if (what.placed && !OrdFor(change.above, change.below, &ord))
            return false;
        sqlite3_stmt* stmt = Statement(what.statement, what.sql);
        if (!stmt)
            return false;
        int at = 1;
        for (const Field field : what.fields)
            Bind(stmt, at++, field, change.row, ord);
        return sqlite3_step(stmt) == SQLITE_DONE;
    }
    return false;
}
