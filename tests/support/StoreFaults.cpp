// A full disk, or a process killed in the middle of a write, on demand for SQLite
// (every file is the system VFS's, with its writes refused while the disk is "full"),
// and the databases that a store must refuse.
#include "support/StoreFaults.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "support/TestSupport.h"

namespace {

// Applies to files already open as well, from their next write on.
std::atomic<bool> g_diskFull{false};
std::atomic<long> g_killIn{0};  // writes until the process is killed; 0: never
sqlite3_vfs* g_system = nullptr;

// SQLite allocates this object by szOsFile and passes it around as a sqlite3_file, so base must
// come first for the cast in Real to hold.
struct FullFile {
    sqlite3_file base;
    sqlite3_file* real;
};
sqlite3_file* Real(sqlite3_file* f)
{
    return reinterpret_cast<FullFile*>(f)->real;
}
int FullClose(sqlite3_file* f)
{
    // A zeroed system file that was never given methods has nothing to close. Its memory is ours
    // either way and goes last, as xClose still uses it.
    const int rc = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
    sqlite3_free(Real(f));
    return rc;
}
int FullRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o)
{
    return Real(f)->pMethods->xRead(Real(f), b, n, o);
}
int FullWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
{
    // Counts writes to all files of this VFS together, journals included. With KillOnWrite(3) two
    // writes go through and the third ends the process before reaching the file. SIGKILL cannot be
    // caught, so SQLite gets no chance to roll back or tidy up. At 0 the countdown is skipped and
    // stays 0.
    if (g_killIn.load() > 0 && --g_killIn == 0)
        ::raise(SIGKILL);
    // SQLite sees the same code as from a real full disk; the file itself is untouched.
    return g_diskFull ? SQLITE_FULL : Real(f)->pMethods->xWrite(Real(f), b, n, o);
}
int FullTruncate(sqlite3_file* f, sqlite3_int64 s)
{
    return Real(f)->pMethods->xTruncate(Real(f), s);
}
int FullSync(sqlite3_file* f, int flags)
{
    return Real(f)->pMethods->xSync(Real(f), flags);
}
int FullSize(sqlite3_file* f, sqlite3_int64* s)
{
    return Real(f)->pMethods->xFileSize(Real(f), s);
}
int FullLock(sqlite3_file* f, int l)
{
    return Real(f)->pMethods->xLock(Real(f), l);
}
int FullUnlock(sqlite3_file* f, int l)
{
    return Real(f)->pMethods->xUnlock(Real(f), l);
}
int FullReserved(sqlite3_file* f, int* r)
{
    return Real(f)->pMethods->xCheckReservedLock(Real(f), r);
}
int FullControl(sqlite3_file* f, int op, void* a)
{
    return Real(f)->pMethods->xFileControl(Real(f), op, a);
}
int FullSector(sqlite3_file* f)
{
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int FullDevice(sqlite3_file* f)
{
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int FullShmMap(sqlite3_file* f, int i, int s, int e, void volatile** p)
{
    return Real(f)->pMethods->xShmMap(Real(f), i, s, e, p);
}
int FullShmLock(sqlite3_file* f, int o, int n, int fl)
{
    return Real(f)->pMethods->xShmLock(Real(f), o, n, fl);
}
void FullShmBarrier(sqlite3_file* f)
{
    Real(f)->pMethods->xShmBarrier(Real(f));
}
int FullShmUnmap(sqlite3_file* f, int d)
{
    return Real(f)->pMethods->xShmUnmap(Real(f), d);
}
// The order is that of SQLite's structure, after the version number. Version 2 ends with the
// shared-memory methods for WAL; the last two places belong to version 3 and stay null.
const sqlite3_io_methods kFullMethods = {2,          FullClose,  FullRead,    FullWrite,      FullTruncate, FullSync,
                                         FullSize,   FullLock,   FullUnlock,  FullReserved,   FullControl,  FullSector,
                                         FullDevice, FullShmMap, FullShmLock, FullShmBarrier, FullShmUnmap, nullptr,
                                         nullptr};
int FullOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out)
{
    auto* file = reinterpret_cast<FullFile*>(f);
    file->real = static_cast<sqlite3_file*>(sqlite3_malloc(g_system->szOsFile));
    // Zeroed so that pMethods is null until the system's xOpen sets it.
    std::memset(file->real, 0, static_cast<size_t>(g_system->szOsFile));
    // The system's function gets its own VFS object, not the wrapper passed in by SQLite.
    const int rc = g_system->xOpen(g_system, name, file->real, flags, out);
    // A null here tells SQLite that there is nothing to close, which matters because the real
    // file's block is freed on failure.
    file->base.pMethods = rc == SQLITE_OK ? &kFullMethods : nullptr;
    if (rc != SQLITE_OK)
        sqlite3_free(file->real);
    return rc;
}

}  // namespace

const char* FullDiskVfs()
{
    static sqlite3_vfs vfs;
    // Registers once; later calls only return the name. The pointer doubles as the mark that this
    // is done.
    if (!g_system) {
        g_system = sqlite3_vfs_find(nullptr);
        vfs = *g_system;
        vfs.zName = "brm-full-disk";
        // The size SQLite allocates for each file it opens here; the system file's larger object
        // lives in FullOpen's block.
        vfs.szOsFile = sizeof(FullFile);
        vfs.xOpen = FullOpen;
        sqlite3_vfs_register(&vfs, 0);
    }
    return vfs.zName;
}

void SetDiskFull(bool full)
{
    g_diskFull = full;
}

// The count starts anew from this call, and 0 calls off a kill still pending.
void KillOnWrite(long n)
{
    g_killIn = n;
}

std::string TodayText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// Each case puts something unusable at the path, then checks that `open` refuses it with the
// expected reason, that it was moved aside and that a fresh store can be made in its place. The
// caller's cases in `more` run after the five built in here.
void ExpectEachBadDatabaseMovedAside(const std::string& fileName, const std::string& foreignReason,
                                     const OpenStore& open,
                                     const std::function<void(const std::string& path)>& expectFresh,
                                     const std::vector<BadDatabase>& more)
{
    // Another program holds this one locked while its case runs.
    sqlite3* holder = nullptr;
    std::vector<BadDatabase> cases = {
        {"not a database", [](const std::string& p) { WriteFile(p, std::string(8192, 'x')); }, "It is not a database"},
        {"a folder in its place", [](const std::string& p) { WriteFile(p + "/inside", "kept"); }, "It is a folder"},
        {"another program's database",
         [](const std::string& p) {
             // A sound database, but with a table of someone else's, so it must be refused for
             // what it holds and not for damage.
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE notes(text)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         foreignReason},
        {"locked by another program",
         [&](const std::string& p) {
             // The connection stays open after this returns, and its open transaction keeps the
             // exclusive lock while `open` tries the file.
             sqlite3_open(p.c_str(), &holder);
             sqlite3_exec(holder, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES(1);", nullptr, nullptr,
                          nullptr);
         },
         "Another program holds it locked"},
        {"no room on the disk",
         [](const std::string& p) {
             // SQLite takes an empty file for an empty database, so the file's content is no
             // ground for refusal and the refused writes are what counts.
             WriteFile(p, "");
             SetDiskFull(true);
         },
         "No room on the disk"},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const BadDatabase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string path = tmp / fileName;
        c.make(path);
        // A name taken already is never written over.
        const std::string taken = path + ".unreadable-" + TodayText();
        // Takes the first name the store would choose, which forces the next one: with "a.db" on
        // 2024-05-01 the file must end up as "a.db.unreadable-2024-05-01-2".
        WriteFile(taken, "an earlier one");
        OwnDatabase::Problem problem;
        EXPECT_FALSE(open(path, FullDiskVfs(), &problem));
        // Has to come before expectFresh, which needs to write, and before the next case.
        SetDiskFull(false);
        // Set only by the locked case. Back to null, so that later cases do not close the
        // connection again.
        if (holder) {
            sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
            holder = nullptr;
        }
        EXPECT_EQ(problem.reason, c.reason);
        EXPECT_FALSE(problem.inUse) << "no other uploader has it";
        EXPECT_EQ(problem.movedTo, taken + "-2");
        EXPECT_EQ(ReadFile(taken), "an earlier one");
        // lstat looks at the entry itself and does not follow a link, and it works for the folder
        // case as well as for files.
        struct stat st;
        EXPECT_EQ(::lstat(problem.movedTo.c_str(), &st), 0);
        EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the place is free for a new one";
        // The next start makes a new one there.
        expectFresh(path);
    }
}

// The function returned keeps a pointer to this object, which must outlive it. The lock lets it be
// called from another thread than the one reading.
std::function<void(bool, const std::string&)> WriteReports::Sink()
{
    return [this](bool ok, const std::string& reason) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_told.emplace_back(ok, reason);
    };
}

// Returns a copy, so the caller can go through it while further reports come in.
std::vector<std::pair<bool, std::string>> WriteReports::Told()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_told;
}

// Takes the lock only inside each Told() call; held during the wait, it would block the very
// reports being waited for. More than `count` reports also satisfy it.
bool WriteReports::WaitForCount(size_t count, std::chrono::milliseconds timeout)
{
    return WaitFor([&] { return Told().size() >= count; }, timeout);
}
