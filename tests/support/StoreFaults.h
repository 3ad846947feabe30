#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "service/OwnDatabase.h"

// What the tests of the program's databases share: a disk that fills and a process
// killed in the middle of a write, on demand, and the databases a store must refuse.

// The name of an SQLite VFS over the system's that fails every write with "disk full"
// while SetDiskFull(true) holds: what a full disk makes SQLite say, on demand.
const char* FullDiskVfs();
void SetDiskFull(bool full);
// Through the same VFS: the process is killed (SIGKILL) as it is about to make its
// n-th write from now, to any file of the database: a crash at that moment, with the
// writes before it done and the rest never made.
void KillOnWrite(long n);

// The local date as a database moved aside carries it in its name: "2024-05-01".
std::string TodayText();

// Something in a database's place that it cannot be used as: made at `path` by `make`.
struct BadDatabase {
    std::string what;
    std::function<void(const std::string& path)> make;
    std::string reason;  // what the store must say
};

// Opens the store at `path` through `vfs` (null: the system's); false with *problem
// when it is refused.
using OpenStore = std::function<bool(const std::string& path, const char* vfs, OwnDatabase::Problem* problem)>;

// For each of these in the place of the database `fileName` (not a database, a folder,
// another program's database, one another program holds locked, a disk with no room,
// and `more`): `open` refuses it with its reason and moves it aside beside a database
// moved aside earlier the same day (never over it), the place is left free, and
// `expectFresh` then finds a store that works there. `foreignReason` is what the store
// says of another program's database.
void ExpectEachBadDatabaseMovedAside(const std::string& fileName, const std::string& foreignReason,
                                     const OpenStore& open,
                                     const std::function<void(const std::string& path)>& expectFresh,
                                     const std::vector<BadDatabase>& more = {});

// What a store tells of its writes (ok, and why not), as they are told on its thread.
class WriteReports {
public:
    std::function<void(bool ok, const std::string& reason)> Sink();
    std::vector<std::pair<bool, std::string>> Told();
    // Until `count` have been told, or `timeout` has passed.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::mutex m_mutex;
    std::vector<std::pair<bool, std::string>> m_told;
};
