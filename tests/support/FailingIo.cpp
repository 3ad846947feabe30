/*
 * Counts file operations and makes a chosen one fail, both for system calls wrapped by the linker
 * and for SQLite files opened through the VFS registered here. Both routes ask Step, which returns
 * 0 to let the real call proceed or the error to fail with. The bookkeeping sits in one State
 * behind one mutex. Watch must come before Arm, since Step ignores calls until a folder is
 * watched. The open wrappers remember descriptors below that folder, so that later writes, syncs
 * and closes can be matched by number.
 */
#include "support/FailingIo.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

namespace failio {

namespace {

std::atomic<int> g_lastError{0};  // what the last failed database call "said", until Arm()

struct State {
    std::mutex mutex;
    bool watching = false;
    std::string folder;  // with its trailing slash
    std::set<int> fds;   // opened below the folder
    Counts counts{};
    bool armed = false;
    Fault fault{};
    bool fired = false;
};

State& TheState()
{
    static State* state = new State;  // lives until the very end: threads may still call
    return *state;
}

// Takes no lock itself: callers hold the mutex, which is not recursive. The trailing slash in
// folder keeps /tmp/a from matching /tmp/ab/x.
bool Below(const char* path)
{
    const State& s = TheState();
    return path && std::strncmp(path, s.folder.c_str(), s.folder.size()) == 0;
}

// Counts one call (when it concerns the watched folder) and says whether it must fail,
// with which error.
int Step(Op op, bool concerned)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.watching || !concerned)
        return 0;
    // The count before this call is its number from 0, so a fault with nth 2 hits the third call.
    // Failing calls are counted too, so a retry gets the next number and passes.
    const int n = s.counts[static_cast<std::size_t>(op)]++;
    if (s.armed && !s.fired && s.fault.op == op && s.fault.nth == n) {
        s.fired = true;
        return s.fault.error;
    }
    return 0;
}

bool Tracked(int fd)
{
    State& s = TheState();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.watching)
            return false;
        if (s.fds.count(fd) > 0)
            return true;
    }
    // Opened before the watch began: where it leads tells.
    char target[4096];
    // The link gives the path the descriptor leads to. readlink does not terminate it, hence the
    // byte kept free in target. Sockets and pipes give names such as socket:[123], which cannot
    // start with an absolute folder.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    std::lock_guard<std::mutex> lock(s.mutex);
    return Below(target);
}

void Track(int fd, bool add)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (add)
        s.fds.insert(fd);
    else
        s.fds.erase(fd);
}

bool WatchingPath(const char* path)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.watching && Below(path);
}

int Fail(int error)
{
    errno = error;
    return -1;
}

}  // namespace

// The names stand in the order of Op, which indexes them; a new operation needs its name at the
// same place and a larger kOps.
const char* NameOf(Op op)
{
    static const char* const kNames[kOps] = {"open",        "write",         "fsync",          "rename",
                                             "close",       "database open", "database read", "database write",
                                             "database sync", "database truncation"};
    return kNames[static_cast<std::size_t>(op)];
}

// nth counts from 0 but the text from 1, so nth 2 reads as number 3. Errors other than EIO and
// ENOSPC show as plain numbers.
std::string Describe(const Fault& fault)
{
    return std::string(NameOf(fault.op)) + " " + std::to_string(fault.nth + 1) + " of the attempt fails with " +
           (fault.error == EIO ? "EIO" : fault.error == ENOSPC ? "ENOSPC" : std::to_string(fault.error));
}

void Watch(const std::string& folder)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.watching = true;
    // folder must not be empty, as back() needs a last character.
    s.folder = folder.back() == '/' ? folder : folder + "/";
    s.counts = {};
    s.armed = false;
    s.fired = false;
}

void Unwatch()
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.watching = false;
    s.armed = false;
    // Descriptor numbers are reused, so ones remembered from this watch could name unrelated files
    // in the next.
    s.fds.clear();
}

Counts Counted()
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.counts;
}

void Arm(const Fault& fault)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counting restarts at 0 so that nth means the same call as in the counting run; the watched
    // folder and its descriptors stay as they are.
    s.counts = {};
    g_lastError = 0;
    s.armed = true;
    s.fault = fault;
    s.fired = false;
}

bool Fired()
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.fired;
}

std::string Summary(const Counts& counts)
{
    std::string text;
    for (std::size_t op = 0; op < kOps; ++op)
        if (counts[op] > 0)
            text += (text.empty() ? " " : ", ") + std::to_string(counts[op]) + " " + NameOf(static_cast<Op>(op));
    return text;
}

// Three writes and one fsync with EIO and ENOSPC give (3 + 1) * 2 = 8 faults, ordered by
// operation, then call, then error.
std::vector<Fault> FaultsFor(const Counts& counts, std::initializer_list<int> errors)
{
    std::vector<Fault> faults;
    for (std::size_t op = 0; op < kOps; ++op)
        for (int n = 0; n < counts[op]; ++n)
            for (int error : errors)
                faults.push_back(Fault{static_cast<Op>(op), n, error});
    return faults;
}

// ---- The database's files, through a VFS over the system's.

namespace {

sqlite3_vfs* g_system = nullptr;

// SQLite allocates szOsFile bytes and passes them around as sqlite3_file*, so base must stay the
// first member for the casts to hold. real is the system VFS's own handle, allocated in Open and
// freed in Close.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* f)
{
    return reinterpret_cast<File*>(f)->real;
}

// The result of a failing call, as the system's VFS gives it for that error.
int Injected(Op op, int error)
{
    g_lastError = error;
    switch (op) {
    case Op::DbOpen: return SQLITE_CANTOPEN;
    case Op::DbRead: return SQLITE_IOERR_READ;
    case Op::DbWrite: return error == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    case Op::DbSync: return SQLITE_IOERR_FSYNC;
    default: return SQLITE_IOERR_TRUNCATE;
    }
}

int Close(sqlite3_file* f)
{
    const int rc = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
    sqlite3_free(Real(f));
    return rc;
}
int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o)
{
    // Passing true counts database calls whatever their path, as long as a watch is on.
    if (const int error = Step(Op::DbRead, true))
        return Injected(Op::DbRead, error);
    return Real(f)->pMethods->xRead(Real(f), b, n, o);
}
int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
{
    if (const int error = Step(Op::DbWrite, true))
        return Injected(Op::DbWrite, error);
    return Real(f)->pMethods->xWrite(Real(f), b, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 s)
{
    if (const int error = Step(Op::DbTruncate, true))
        return Injected(Op::DbTruncate, error);
    return Real(f)->pMethods->xTruncate(Real(f), s);
}
int Sync(sqlite3_file* f, int flags)
{
    if (const int error = Step(Op::DbSync, true))
        return Injected(Op::DbSync, error);
    return Real(f)->pMethods->xSync(Real(f), flags);
}
int Size(sqlite3_file* f, sqlite3_int64* s)
{
    return Real(f)->pMethods->xFileSize(Real(f), s);
}
int Lock(sqlite3_file* f, int l)
{
    return Real(f)->pMethods->xLock(Real(f), l);
}
int Unlock(sqlite3_file* f, int l)
{
    return Real(f)->pMethods->xUnlock(Real(f), l);
}
int Reserved(sqlite3_file* f, int* r)
{
    return Real(f)->pMethods->xCheckReservedLock(Real(f), r);
}
int Control(sqlite3_file* f, int op, void* a)
{
    return Real(f)->pMethods->xFileControl(Real(f), op, a);
}
int Sector(sqlite3_file* f)
{
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int Device(sqlite3_file* f)
{
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int i, int s, int e, void volatile** p)
{
    return Real(f)->pMethods->xShmMap(Real(f), i, s, e, p);
}
int ShmLock(sqlite3_file* f, int o, int n, int fl)
{
    return Real(f)->pMethods->xShmLock(Real(f), o, n, fl);
}
void ShmBarrier(sqlite3_file* f)
{
    Real(f)->pMethods->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int d)
{
    return Real(f)->pMethods->xShmUnmap(Real(f), d);
}
// Version 2: no memory-mapped pages, so every read of a page is a read here.
const sqlite3_io_methods kMethods = {2,      Close,   Read,   Write,   Truncate,   Sync,     Size,
                                     Lock,   Unlock,  Reserved, Control, Sector, Device, ShmMap,
                                     ShmLock, ShmBarrier, ShmUnmap, nullptr, nullptr};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out)
{
    auto* file = reinterpret_cast<File*>(f);
    // SQLite calls xClose after a failed open only when pMethods is set. It stays null until the
    // system's open has succeeded, so a failure after the allocation must free real here.
    file->base.pMethods = nullptr;
    if (const int error = Step(Op::DbOpen, true))
        return Injected(Op::DbOpen, error);
    file->real = static_cast<sqlite3_file*>(sqlite3_malloc(g_system->szOsFile));
    std::memset(file->real, 0, static_cast<std::size_t>(g_system->szOsFile));
    const int rc = g_system->xOpen(g_system, name, file->real, flags, out);
    if (rc != SQLITE_OK) {
        sqlite3_free(file->real);
        return rc;
    }
    file->base.pMethods = &kMethods;
    return rc;
}

// After an injected failure its error is reported until Arm clears it, and text is left untouched;
// otherwise the system's answer goes through.
int LastError(sqlite3_vfs*, int n, char* text)
{
    // The system's VFS gives errno, which still holds what the failed call set.
    if (const int error = g_lastError.load())
        return error;
    return g_system->xGetLastError(g_system, n, text);
}

}  // namespace

const char* VfsName()
{
    static sqlite3_vfs vfs;
    static std::once_flag once;
    std::call_once(once, [] {
        g_system = sqlite3_vfs_find(nullptr);
        // Starts as a copy of the system's VFS, so deletes, access checks and whatever else is not
        // replaced below remain the system's. The object is static because SQLite keeps the
        // pointer after registration.
        vfs = *g_system;
        vfs.zName = "brm-failing-io";
        vfs.szOsFile = sizeof(File);
        vfs.xOpen = Open;
        vfs.xGetLastError = LastError;
        sqlite3_vfs_register(&vfs, 0);
    });
    return vfs.zName;
}

}  // namespace failio

// ---- The system calls, through the linker's --wrap (see tests/support/CMakeLists.txt).

using failio::Op;

extern "C" {

int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_mkostemp(char* pattern, int flags);
int __real_mkostemp64(char* pattern, int flags);
ssize_t __real_write(int fd, const void* data, size_t n);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_rename(const char* from, const char* to);
int __real_close(int fd);

namespace {

// The mode argument is present only when flags can create a file, and reading it otherwise is
// undefined. O_TMPFILE shares a bit with O_DIRECTORY, so all of its bits are compared.
mode_t ModeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int Opened(const char* path, int fd)
{
    if (fd >= 0 && failio::WatchingPath(path))
        failio::Track(fd, true);
    return fd;
}

}  // namespace

int __wrap_open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    // Failing before the real call leaves the disk as it was: no file is created or truncated.
    if (const int error = failio::Step(Op::Open, failio::WatchingPath(path)))
        return failio::Fail(error);
    return Opened(path, __real_open(path, flags, mode));
}

int __wrap_open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    if (const int error = failio::Step(Op::Open, failio::WatchingPath(path)))
        return failio::Fail(error);
    return Opened(path, __real_open64(path, flags, mode));
}

int __wrap_mkostemp(char* pattern, int flags)
{
    // mkostemp replaces only the X's at the end of pattern, so the folder test gives the same
    // answer before and after the call.
    if (const int error = failio::Step(Op::Open, failio::WatchingPath(pattern)))
        return failio::Fail(error);
    return Opened(pattern, __real_mkostemp(pattern, flags));
}

int __wrap_mkostemp64(char* pattern, int flags)
{
    if (const int error = failio::Step(Op::Open, failio::WatchingPath(pattern)))
        return failio::Fail(error);
    return Opened(pattern, __real_mkostemp64(pattern, flags));
}

ssize_t __wrap_write(int fd, const void* data, size_t n)
{
    if (const int error = failio::Step(Op::Write, failio::Tracked(fd)))
        return failio::Fail(error);
    return __real_write(fd, data, n);
}

int __wrap_fsync(int fd)
{
    if (const int error = failio::Step(Op::Sync, failio::Tracked(fd)))
        return failio::Fail(error);
    return __real_fsync(fd);
}

int __wrap_fdatasync(int fd)
{
    // Shares one count with fsync, so nth runs over both in call order.
    if (const int error = failio::Step(Op::Sync, failio::Tracked(fd)))
        return failio::Fail(error);
    return __real_fdatasync(fd);
}

int __wrap_rename(const char* from, const char* to)
{
    // A rename counts once when either end is in the folder, so moves into and out of it are seen
    // as well.
    if (const int error = failio::Step(Op::Rename, failio::WatchingPath(from) || failio::WatchingPath(to)))
        return failio::Fail(error);
    return __real_rename(from, to);
}

int __wrap_close(int fd)
{
    // Asked before the close, as afterwards /proc no longer has the descriptor. The number is also
    // forgotten first, because another thread's open may get it as soon as the real close has
    // released it.
    const bool tracked = failio::Tracked(fd);
    if (tracked)
        failio::Track(fd, false);
    // A close that fails has closed the descriptor all the same, as the system's does.
    const int rc = __real_close(fd);
    if (const int error = failio::Step(Op::Close, tracked))
        return failio::Fail(error);
    return rc;
}

}  // extern "C"
