// A full disk on demand for SQLite: every file is the system VFS's, with its writes
// refused while the disk is "full".
#include "support/FullDiskVfs.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include <sqlite3.h>

namespace {

// One flag for all files opened through this VFS, atomic because a test may flip it while another
// thread is writing.
std::atomic<bool> g_diskFull{false};
// Set by the first FullDiskVfs() call, before the VFS is registered, so FullOpen finds it filled.
sqlite3_vfs* g_system = nullptr;

// base has to stay the first member: SQLite only knows the sqlite3_file pointer, and Real casts
// that same address back to FullFile.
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
    // xClose ends the use of the system's file but does not free its memory, which FullOpen
    // allocated, so that is released here afterwards.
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
    // A refused write never reaches the real file, so not even a part of it lands there. Reads,
    // truncation, syncs and locks pass through even while the disk is "full".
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
// Version 2 adds the shared-memory methods that WAL mode needs. The two nulls are the version 3
// memory-mapping methods, which SQLite does not call at version 2.
const sqlite3_io_methods kFullMethods = {2,          FullClose,  FullRead,    FullWrite,      FullTruncate, FullSync,
                                         FullSize,   FullLock,   FullUnlock,  FullReserved,   FullControl,  FullSector,
                                         FullDevice, FullShmMap, FullShmLock, FullShmBarrier, FullShmUnmap, nullptr,
                                         nullptr};
int FullOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out)
{
    auto* file = reinterpret_cast<FullFile*>(f);
    // The system VFS decides how large its own file object is, so it gets a separate block and the
    // wrapper keeps only the pointer.
    file->real = static_cast<sqlite3_file*>(sqlite3_malloc(g_system->szOsFile));
    std::memset(file->real, 0, static_cast<size_t>(g_system->szOsFile));
    const int rc = g_system->xOpen(g_system, name, file->real, flags, out);
    // SQLite calls xClose whenever pMethods is set, even after a failed open. Null keeps FullClose
    // away from the block freed just below.
    file->base.pMethods = rc == SQLITE_OK ? &kFullMethods : nullptr;
    if (rc != SQLITE_OK)
        sqlite3_free(file->real);
    return rc;
}

}  // namespace

const char* FullDiskVfs()
{
    static sqlite3_vfs vfs;
    if (!g_system) {
        g_system = sqlite3_vfs_find(nullptr);
        // The copy keeps the system's other functions (delete, access, full path names and so on);
        // only the name, the file size and xOpen differ.
        vfs = *g_system;
        vfs.zName = "brm-full-disk";
        vfs.szOsFile = sizeof(FullFile);
        vfs.xOpen = FullOpen;
        // SQLite keeps this pointer, hence the static. The 0 leaves the default VFS as it is: only
        // connections that name this one get it.
        sqlite3_vfs_register(&vfs, 0);
    }
    return vfs.zName;
}

void SetDiskFull(bool full)
{
    g_diskFull = full;
}

std::string TodayText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // "2024-05-01" takes ten characters and a zero byte, so 16 is enough.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}
