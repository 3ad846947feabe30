// The kept upload list's database, without a display: rows come back in their order
// and with their cells after any mix of changes, a database that cannot be used is
// moved aside (never over another file) with a reason, and a write that fails is told
// once and tried again until it works.
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/QueueStore.h"
#include "support/StoreFaults.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Opens the database anew, so the rows come from the file and not from the memory of the store
// that wrote them. A failed open is recorded as a test failure and gives an empty list.
std::vector<KeptRow> ReadBack(const std::string& path, const char* vfs = nullptr)
{
    QueueStore::Problem problem;
    std::unique_ptr<QueueStore> store = QueueStore::Open(path, 10ms, &problem, vfs);
    EXPECT_TRUE(store) << problem.reason;
    std::vector<KeptRow> rows;
    std::string reason;
    if (store) {
        EXPECT_TRUE(store->ReadAll([&](const KeptRow& row) { rows.push_back(row); }, &reason)) << reason;
    }
    return rows;
}

KeptRow Row(std::uint64_t id, std::string path, int state = 0)
{
    KeptRow row;
    row.id = id;
    row.path = std::move(path);
    row.dirPart = "photos/";
    row.state = state;
    // The size follows from the id (id 3 gives 30), so cells that end up with the wrong row show
    // in ExpectSame.
    row.size = static_cast<std::int64_t>(id * 10);
    return row;
}

void ExpectSame(const std::vector<KeptRow>& got, const std::vector<KeptRow>& want)
{
    // Stops here on a different count, since the loop below indexes both lists by the length of
    // one.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_EQ(got[i].path, want[i].path) << i;
        EXPECT_EQ(got[i].pathUtf8, want[i].pathUtf8) << i;
        EXPECT_EQ(got[i].dirPart, want[i].dirPart) << i;
        EXPECT_EQ(got[i].state, want[i].state) << i;
        EXPECT_EQ(got[i].size, want[i].size) << i;
        EXPECT_EQ(got[i].origin, want[i].origin) << i;
    }
}

mode_t ModeOf(const std::string& path)
{
    // Zeroed, so a path that cannot be read gives mode 0 and fails the comparison.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

// Runs random changes on a plain vector and on the store side by side, then compares them after a
// close. Each of the three rounds opens the same database again, so later changes meet rows
// numbered in an earlier run.
TEST(QueueStore, RowsComeBackInTheirOrderAfterAnyMixOfChanges)
{
    TempDir tmp;
    const std::string path = tmp / "state/Brindlemoor/queue.sqlite";
    std::vector<KeptRow> list;  // what the queue holds, top first
    // A fixed seed: a failing run repeats with the same steps.
    unsigned seed = 7;
    auto next = [&](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a short period, so they are shifted out.
        // An n of 0 gives 0 instead of a division by zero.
        return n ? (seed >> 8) % n : 0;
    };
    std::uint64_t nextId = 1;
    for (int round = 0; round < 3; ++round) {
        QueueStore::Problem problem;
        std::unique_ptr<QueueStore> store = QueueStore::Open(path, 5ms, &problem);
        ASSERT_TRUE(store) << problem.reason;
        for (int step = 0; step < 400; ++step) {
            const size_t n = list.size();
            // The store is told of places by the neighbours' ids. Past either end the answer is 0,
            // which no row has because nextId starts at 1.
            const auto idAt = [&](long i) { return i >= 0 && i < static_cast<long>(list.size()) ? list[i].id : 0; };
            switch (next(6)) {
            case 0:
            case 1: {
                // Often at the end, sometimes between two rows, again and again below
                // the top row (which wears out the room between two numbers), with
                // bytes of every kind.
                const size_t at = next(3) ? n : next(2) ? std::min<size_t>(1, n) : next(static_cast<unsigned>(n) + 1);
                // The path holds a byte that is not valid UTF-8, a line end, a control character
                // and a two-byte letter, so it survives only if stored byte for byte.
                KeptRow row = Row(nextId++, std::string("/p/\xFF\n\x01 \xC3\xA9") + std::to_string(step));
                row.pathUtf8 = next(2) == 0;
                row.origin = next(3);
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), row);
                // The row is in the list by now, so its neighbours are at - 1 and at + 1. Put at 1
                // in a list of three, it lies between the old rows 0 and 1, which are now 0 and 2.
                store->Added(row, idAt(static_cast<long>(at) - 1), idAt(static_cast<long>(at) + 1));
                break;
            }
            case 2:
                if (n > 1) {
                    // Moving one row up and down between the same two, again and
                    // again, wears out the room between their numbers.
                    const size_t from = next(4) ? n / 2 : next(static_cast<unsigned>(n));
                    // One place down, or one up for the last row: of four rows, 2 goes to 3 and 3
                    // goes to 2.
                    const size_t to = from + 1 < n ? from + 1 : from - 1;
                    // A copy, because the erase below would leave a reference pointing at another
                    // row.
                    const KeptRow row = list[from];
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
                    list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), row);
                    // The neighbours are looked up after the move, so neither of them can be the
                    // moved row itself.
                    store->Moved(row.id, idAt(static_cast<long>(to) - 1), idAt(static_cast<long>(to) + 1));
                }
                break;
            case 3:
                if (n) {
                    KeptRow& row = list[next(static_cast<unsigned>(n))];
                    row.state = static_cast<int>(next(6));
                    row.path += "e";
                    row.dirPart = "other/";
                    row.origin = next(2) ? 0 : row.origin;  // an edited path loses it
                    store->Changed(row);
                }
                break;
            case 4:
                if (n) {
                    const size_t at = next(2) ? 0 : next(static_cast<unsigned>(n));
                    // Told before the erase, while list[at] is still the row to remove.
                    store->Removed(list[at].id);
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
            default:
                // Clearing is kept rare, about one step in 180, so that the list has time to grow
                // between two clearings.
                if (next(30) == 0) {
                    store->Cleared();
                    list.clear();
                }
                break;
            }
        }
        store.reset();  // a clean close writes what is left
        ExpectSame(ReadBack(path), list);
    }
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(tmp / "state/Brindlemoor"), 0700u);

    // Forty rows put one after the other right below the top row: each halves the
    // room left there, until the rows are numbered afresh.
    {
        QueueStore::Problem problem;
        std::unique_ptr<QueueStore> store = QueueStore::Open(path, 5ms, &problem);
        ASSERT_TRUE(store) << problem.reason;
        store->Cleared();
        list = {Row(nextId, "/top"), Row(nextId + 1, "/bottom")};
        store->Added(list[0], 0, 0);
        store->Added(list[1], list[0].id, 0);
        nextId += 2;
        for (int i = 0; i < 40; ++i) {
            const KeptRow row = Row(nextId++, "/squeezed" + std::to_string(i));
            // Unlike in the mix above, the vector is changed after this call, so list[1] is still
            // the row that will lie below the new one.
            store->Added(row, list[0].id, list[1].id);
            list.insert(list.begin() + 1, row);
        }
    }
    ExpectSame(ReadBack(path), list);
}

// Where the walk found the rows: each origin once, its bytes as they were, gone when
// told or when the list is cleared.
TEST(QueueStore, OriginsComeBackByTheirNumbersUntilRemovedOrCleared)
{
    TempDir tmp;
    const std::string path = tmp / "state/Brindlemoor/queue.sqlite";
    // Opens the store afresh for each reading and joins the fields into one string, number first,
    // so that a single comparison covers them all.
    const auto readOrigins = [&] {
        std::vector<std::string> origins;
        QueueStore::Problem problem;
        std::unique_ptr<QueueStore> store = QueueStore::Open(path, 5ms, &problem);
        EXPECT_TRUE(store) << problem.reason;
        std::string reason;
        if (store) {
            EXPECT_TRUE(store->ReadOrigins(
                [&](const KeptOrigin& o) { origins.push_back(std::to_string(o.id) + " " + o.listed + " " + o.real); },
                &reason))
                << reason;
        }
        return origins;
    };
    {
        QueueStore::Problem problem;
        std::unique_ptr<QueueStore> store = QueueStore::Open(path, 5ms, &problem);
        ASSERT_TRUE(store) << problem.reason;
        store->OriginAdded(KeptOrigin{3, "photos/", "/home/ann/photos"});
        // The lengths are given by hand: 5 and 4 bytes, with a line end and a byte that is not
        // UTF-8 in each. With "9 " before them and a space between, that makes the 12 bytes
        // expected below.
        store->OriginAdded(KeptOrigin{9, std::string("/x\xFF\n/", 5), std::string("/r\xFF\n", 4)});
        store->OriginAdded(KeptOrigin{12, "gone/", "/gone"});
        KeptRow row = Row(1, "photos/a.jpg");
        row.origin = 3;
        store->Added(row, 0, 0);
        store->OriginRemoved(12);
    }
    EXPECT_EQ(readOrigins(),
              (std::vector<std::string>{"3 photos/ /home/ann/photos", std::string("9 /x\xFF\n/ /r\xFF\n", 12)}));
    EXPECT_EQ(ReadBack(path).at(0).origin, 3u);
    {
        QueueStore::Problem problem;
        std::unique_ptr<QueueStore> store = QueueStore::Open(path, 5ms, &problem);
        ASSERT_TRUE(store) << problem.reason;
        // Clearing the list must drop the origins as well, although none is removed by its number
        // here.
        store->Cleared();
    }
    EXPECT_TRUE(readOrigins().empty());
}

TEST(QueueStore, ADatabaseThatCannotBeUsedIsMovedAsideWithItsReason)
{
    ExpectEachBadDatabaseMovedAside(
        "queue.sqlite", "It is not an upload list",
        [](const std::string& path, const char* vfs, OwnDatabase::Problem* problem) {
            return QueueStore::Open(path, 10ms, problem, vfs) != nullptr;
        },
        [](const std::string& path) { EXPECT_TRUE(ReadBack(path).empty()); });
}

TEST(QueueStore, AFolderOthersMayEnterOrALinkIsNotUsed)
{
    TempDir tmp;
    // Ours but open to others: closed, then used.
    ::mkdir((tmp / "open").c_str(), 0777);
    ::chmod((tmp / "open").c_str(), 0777);
    QueueStore::Problem problem;
    EXPECT_TRUE(QueueStore::Open(tmp / "open/queue.sqlite", 10ms, &problem)) << problem.reason;
    EXPECT_EQ(ModeOf(tmp / "open"), 0700u);
    // A link in the folder's place: nothing is written through it.
    ::mkdir((tmp / "elsewhere").c_str(), 0700);
    ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (tmp / "linked").c_str()), 0);
    // The folder behind the link is private and ours, so the link alone is the ground for refusing
    // it.
    EXPECT_FALSE(QueueStore::Open(tmp / "linked/queue.sqlite", 10ms, &problem));
    EXPECT_EQ(problem.reason, "Its folder is not a private folder of this user");
    // A refused folder, unlike an unusable database, has nothing moved aside.
    EXPECT_TRUE(problem.movedTo.empty());
    struct stat st;
    EXPECT_NE(::lstat((tmp / "elsewhere/queue.sqlite").c_str(), &st), 0);
}

TEST(QueueStore, AFileAnotherProgramHoldsLockedIsNotTaken)
{
    TempDir tmp;
    const std::string path = tmp / "queue.sqlite";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // The transaction is left open, so its exclusive lock lasts through the Open below. SQLite
    // keeps track of locks between connections of one process too, so no second process is needed.
    ASSERT_EQ(
        sqlite3_exec(other, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr),
        SQLITE_OK);
    QueueStore::Problem problem;
    EXPECT_FALSE(QueueStore::Open(path, 10ms, &problem));
    EXPECT_EQ(problem.reason, "Another program holds it locked");
    EXPECT_FALSE(problem.movedTo.empty());
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

TEST(QueueStore, AFailedWriteIsToldOnceAndTriedAgainUntilItWorks)
{
    TempDir tmp;
    const std::string path = tmp / "queue.sqlite";
    QueueStore::Problem problem;
    std::unique_ptr<QueueStore> store = QueueStore::Open(path, 5ms, &problem, FullDiskVfs());
    ASSERT_TRUE(store) << problem.reason;
    WriteReports reports;
    store->SetReport(reports.Sink());
    std::vector<KeptRow> want;
    SetDiskFull(true);
    for (std::uint64_t id = 1; id <= 3; ++id) {
        want.push_back(Row(id, "/f" + std::to_string(id)));
        store->Added(want.back(), id - 1, 0);
        store->Flush();
    }
    EXPECT_EQ(reports.Told(), (std::vector<std::pair<bool, std::string>>{{false, "No room on the disk"}}));
    SetDiskFull(false);
    want.push_back(Row(4, "/f4"));
    store->Added(want.back(), 3, 0);
    ASSERT_TRUE(reports.WaitForCount(2));
    EXPECT_TRUE(reports.Told()[1].first);
    store.reset();
    ExpectSame(ReadBack(path), want);
}

// One store has the database at a time: a second one, in this program or another,
// neither reads nor writes it, nor moves it aside or removes it, and takes it up once
// the first has let it go.
TEST(QueueStore, TheDatabaseBelongsToOneStoreAtATime)
{
    TempDir tmp;
    const std::string path = tmp / "queue.sqlite";
    const std::vector<KeptRow> rows = {Row(1, "/a"), Row(2, "/b")};
    QueueStore::Problem problem;
    std::unique_ptr<QueueStore> holder = QueueStore::Open(path, 5ms, &problem);
    ASSERT_TRUE(holder) << problem.reason;
    holder->Added(rows[0], 0, 0);
    holder->Added(rows[1], 1, 0);
    holder->Flush();

    problem = QueueStore::Problem();
    EXPECT_FALSE(QueueStore::Open(path, 5ms, &problem));
    EXPECT_TRUE(problem.inUse);
    EXPECT_EQ(problem.reason, "Another uploader that is running has it");
    EXPECT_TRUE(problem.movedTo.empty());
    EXPECT_TRUE(QueueStore::MoveAside(path).empty());
    EXPECT_EQ(QueueStore::Remove(path), "Another uploader that is running has it");
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << "the holder's database is where it was";
    EXPECT_NE(::lstat((path + ".unreadable-" + TodayText()).c_str(), &st), 0);

    // The holder goes on as if nothing had happened.
    holder->Added(Row(3, "/c"), 2, 0);
    holder.reset();
    std::vector<KeptRow> want = rows;
    want.push_back(Row(3, "/c"));
    ExpectSame(ReadBack(path), want);
}

// The WAL index lives in the program's memory: there is no "-shm" file to map, so one
// cut short or put there by another process changes nothing (a mapped file cut short
// ends the program that reads it).
TEST(QueueStore, NoSharedMemoryFileIsMadeAndOneCutShortEndsNothing)
{
    TempDir tmp;
    const std::string path = tmp / "queue.sqlite";
    QueueStore::Problem problem;
    std::unique_ptr<QueueStore> store = QueueStore::Open(path, 1ms, &problem);
    ASSERT_TRUE(store) << problem.reason;
    std::vector<KeptRow> want;
    struct stat st;
    for (std::uint64_t id = 1; id <= 200; ++id) {
        want.push_back(Row(id, "/f" + std::to_string(id)));
        store->Added(want.back(), id - 1, 0);
        if (id % 20 == 0) {
            store->Flush();
            EXPECT_NE(::lstat((path + "-shm").c_str(), &st), 0) << "a shared memory file after " << id << " rows";
            // Cut short (or made empty) by someone else, between two batches.
            ::truncate((path + "-shm").c_str(), 0);
        }
    }
    store.reset();
    ExpectSame(ReadBack(path), want);
}

// Order numbers read from a long-lived or made-up database may lie at either end of
// what they can hold: a row added or moved past them takes its place without any
// number passing the end (the rows are numbered afresh instead).
TEST(QueueStore, OrderNumbersAtTheEndsOfTheirRangeNeverOverflow)
{
    constexpr long long kMax = std::numeric_limits<long long>::max();
    constexpr long long kMin = std::numeric_limits<long long>::min();
    struct Case {
        const char* what;
        std::vector<long long> ords;  // of rows 1, 2, ... in the file
        std::function<void(QueueStore&)> change;
        std::vector<std::uint64_t> order;  // ids, top first, after the change
    };
    const Case cases[] = {
        {"added at the end past the largest",
         {0, kMax - 1},
         [](QueueStore& s) {
             s.Added(Row(10, "/end"), 2, 0);
             s.Added(Row(11, "/end2"), 10, 0);
         },
         {1, 2, 10, 11}},
        {"added at the top below the smallest",
         {kMin + 1, 0},
         [](QueueStore& s) {
             s.Added(Row(10, "/top"), 0, 1);
             s.Added(Row(11, "/top2"), 0, 10);
         },
         {11, 10, 1, 2}},
        {"moved to the end past the largest", {0, kMax}, [](QueueStore& s) { s.Moved(1, 2, 0); }, {2, 1}},
        {"moved to the top below the smallest", {kMin, 0}, [](QueueStore& s) { s.Moved(2, 0, 1); }, {2, 1}},
        {"put between the two ends", {kMin, kMax}, [](QueueStore& s) { s.Added(Row(10, "/mid"), 1, 2); }, {1, 10, 2}},
        {"put between two that have no number between them",
         {kMax - 1, kMax},
         [](QueueStore& s) { s.Added(Row(10, "/mid"), 1, 2); },
         {1, 10, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string path = tmp / "queue.sqlite";
        {
            QueueStore::Problem problem;
            std::unique_ptr<QueueStore> store = QueueStore::Open(path, 1ms, &problem);
            ASSERT_TRUE(store) << problem.reason;
            for (std::uint64_t id = 1; id <= c.ords.size(); ++id)
                store->Added(Row(id, "/" + std::to_string(id)), id - 1, 0);
        }
        // The numbers as the file is made to hold them.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        for (size_t i = 0; i < c.ords.size(); ++i) {
            const std::string sql =
                "UPDATE rows SET ord=" + std::to_string(c.ords[i]) + " WHERE id=" + std::to_string(i + 1);
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        sqlite3_close(db);
        {
            QueueStore::Problem problem;
            std::unique_ptr<QueueStore> store = QueueStore::Open(path, 1ms, &problem);
            ASSERT_TRUE(store) << problem.reason;
            c.change(*store);
        }
        std::vector<std::uint64_t> order;
        for (const KeptRow& row : ReadBack(path))
            order.push_back(row.id);
        EXPECT_EQ(order, c.order);
    }
}
