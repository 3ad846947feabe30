// One run of the upload ledger with N entries, a tree of photos sent 1,000 to a folder:
// every entry recorded through the ledger's own writer, then the ledger opened afresh
// and each file looked up as a walk finds them (folder by folder, in an order of the
// listing's own), then as many files it never sent. Prints, one "name value" a line:
//   record_s           recording every entry until the last is written
//   bytes_per_entry    the database's size when closed, per entry
//   lookup_ns          a look-up of a file the ledger holds unchanged
//   miss_ns            a look-up of a file it does not hold (a new file in a held folder)
//   memory_per_entry   the resident memory gained by opening and looking up all, per entry
// bench/ledger.sh runs it several times and prints the medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "service/UploadLedger.h"
#include "support/TestSupport.h"

namespace {

constexpr int kPerFolder = 1000;

LedgerEntry Entry(int n, bool sent)
{
    char folder[32], name[32];
    std::snprintf(folder, sizeof folder, "album%04d/", n / kPerFolder);
    std::snprintf(name, sizeof name, sent ? "IMG_%07d.jpg" : "NEW_%07d.jpg", n);
    LedgerEntry entry;
    entry.target.host = "files.example.org";
    entry.target.port = 10001;
    entry.target.share = "Photos";
    entry.target.dir = std::string("import/") + folder;
    entry.target.name = name;
    entry.file.path = std::string("/home/ann/Pictures/import/") + folder + name;
    entry.file.device = 2051;
    entry.file.inode = 10000000 + static_cast<unsigned>(n);
    entry.file.size = 2000000 + (n * 7919) % 4000000;
    entry.file.mtimeNs = 1700000000000000000ll + n * 1000003ll;
    entry.file.ctimeNs = entry.file.mtimeNs + 250000000ll;
    entry.sentMs = 1710000000000ll + n;
    return entry;
}

// The files in the order a walk meets them: folder by folder, each folder's names in
// an order of the listing's own (a hash order, as ext4's).
std::vector<int> WalkOrder(int entries)
{
    std::vector<int> order(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i)
        order[static_cast<size_t>(i)] = i;
    std::mt19937 shuffle(42);
    for (int start = 0; start < entries; start += kPerFolder)
        std::shuffle(order.begin() + start, order.begin() + std::min(entries, start + kPerFolder), shuffle);
    return order;
}

long ResidentBytes()
{
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    TempDir tmp("brm-bench-ledger");
    const std::string path = tmp / "state/Brindlemoor/ledger.sqlite";
    const std::vector<int> order = WalkOrder(entries);
    UploadLedger::Problem problem;

    auto start = std::chrono::steady_clock::now();
    {
        std::unique_ptr<UploadLedger> ledger = UploadLedger::Open(path, std::chrono::milliseconds(100), &problem);
        if (!ledger) {
            std::fprintf(stderr, "the ledger could not be opened: %s\n", problem.reason.c_str());
            return 1;
        }
        for (const int n : order)
            ledger->Record(Entry(n, true));
    }
    const double recordS = Since(start);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || ::stat((path + "-wal").c_str(), &st) == 0) {
        std::fprintf(stderr, "the ledger was not closed whole\n");
        return 1;
    }
    ::stat(path.c_str(), &st);

    // The same process, so the operating system's cache holds the file as it would
    // for a ledger in daily use; SQLite's own cache starts empty.
    const std::vector<LedgerEntry> held = [&] {
        std::vector<LedgerEntry> all;
        all.reserve(order.size());
        for (const int n : order)
            all.push_back(Entry(n, true));
        return all;
    }();
    const long before = ResidentBytes();
    std::unique_ptr<UploadLedger> ledger = UploadLedger::Open(path, std::chrono::milliseconds(100), &problem);
    if (!ledger) {
        std::fprintf(stderr, "the ledger could not be opened again: %s\n", problem.reason.c_str());
        return 1;
    }
    start = std::chrono::steady_clock::now();
    int found = 0;
    for (const LedgerEntry& entry : held)
        found += ledger->HoldsUnchanged(entry.target, entry.file) ? 1 : 0;
    const double lookupS = Since(start);
    const long after = ResidentBytes();
    if (found != entries) {
        std::fprintf(stderr, "%d of %d entries found\n", found, entries);
        return 1;
    }
    std::vector<LedgerEntry> fresh;
    fresh.reserve(order.size());
    for (const int n : order)
        fresh.push_back(Entry(n, false));
    start = std::chrono::steady_clock::now();
    for (const LedgerEntry& entry : fresh)
        found += ledger->HoldsUnchanged(entry.target, entry.file) ? 1 : 0;
    const double missS = Since(start);
    if (found != entries) {
        std::fprintf(stderr, "a file never sent was found\n");
        return 1;
    }

    std::printf("record_s %.3f\n", recordS);
    std::printf("bytes_per_entry %.1f\n", static_cast<double>(st.st_size) / entries);
    std::printf("lookup_ns %.0f\n", lookupS * 1e9 / entries);
    std::printf("miss_ns %.0f\n", missS * 1e9 / entries);
    std::printf("memory_per_entry %.2f\n", static_cast<double>(after - before) / entries);
    return 0;
}
