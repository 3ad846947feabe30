// One run of the upload ledger with N entries, a tree of photos sent 1,000 to a folder:
// every entry recorded through the ledger's own writer, then the ledger opened afresh
// and each file looked up as a walk finds them (folder by folder, in an order of the
// listing's own), then as many files it never sent. Prints, one "name value" a line:
//   record_s           recording every entry until the last is written
//   bytes_per_entry    the database's size when closed, per entry
//   lookup_ns          a look-up of a file the ledger holds unchanged
//   miss_ns            a look-up of a file it does not hold (a new file in a held folder)
//   folder_lookup_ns   a look-up of a file held unchanged, its folder's entries read at a time
//   memory_per_entry   the resident memory gained by opening and looking up all, per entry
// With "tree N" instead: a real tree of N empty files, 1,000 to a folder, all of them
// in the ledger as sent unchanged; then, each time over a warm cache, how long
//   list_ns          listing the folders, as a walk lists them (the entry types alone)
//   stat_ns          listing them and looking at each file (fstatat)
//   readd_ns         listing, looking at each file and asking the ledger a folder at a
//                    time (FolderOf): every file is found sent unchanged
//   readd_single_ns  the same, asking for each file on its own (HoldsUnchanged)
// take a file.
// bench/ledger.sh runs it several times and prints the medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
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

std::string FolderName(int folder)
{
    char name[32];
    std::snprintf(name, sizeof name, "album%04d", folder);
    return name;
}

LedgerTarget TreeTarget(const std::string& folder, const std::string& name)
{
    LedgerTarget target;
    target.host = "files.example.org";
    target.port = 10001;
    target.share = "Photos";
    target.dir = "tree/" + folder + "/";
    target.name = name;
    return target;
}

// Lists every folder of the tree and hands each regular file to `file` (the folder's
// path with its "/", the name, the folder open for fstatat); `folder` is told of each
// folder first.
template <class Folder, class File>
void Walk(const std::string& root, int folders, Folder folder, File file)
{
    for (int f = 0; f < folders; ++f) {
        const std::string name = FolderName(f);
        const std::string dirPath = root + "/" + name + "/";
        DIR* dir = ::opendir(dirPath.c_str());
        if (!dir)
            continue;
        folder(name);
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_type == DT_REG)
                file(dirPath, entry->d_name, ::dirfd(dir));
        ::closedir(dir);
    }
}

int TreeRun(int files)
{
    TempDir tmp("brm-bench-ledger");
    const std::string root = tmp / "tree";
    const int folders = (files + kPerFolder - 1) / kPerFolder;
    for (int n = 0; n < files; ++n) {
        const std::string dir = root + "/" + FolderName(n / kPerFolder);
        if (n % kPerFolder == 0)
            ::mkdir(root.c_str(), 0700), ::mkdir(dir.c_str(), 0700);
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%07d.jpg", n);
        const int fd = ::open((dir + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, 4096) != 0)
            return 1;
        ::close(fd);
    }
    const std::string path = tmp / "state/Brindlemoor/ledger.sqlite";
    UploadLedger::Problem problem;
    {
        std::unique_ptr<UploadLedger> ledger = UploadLedger::Open(path, std::chrono::milliseconds(100), &problem);
        if (!ledger)
            return 1;
        std::string folderName;
        Walk(
            root, folders, [&](const std::string& name) { folderName = name; },
            [&](const std::string& dir, const char* name, int dirFd) {
                struct stat st;
                if (::fstatat(dirFd, name, &st, 0) == 0)
                    ledger->Record(LedgerEntry{TreeTarget(folderName, name), LedgerFileOf(dir + name, st), 1});
            });
    }
    std::unique_ptr<UploadLedger> ledger = UploadLedger::Open(path, std::chrono::milliseconds(100), &problem);
    if (!ledger)
        return 1;

    const auto time = [&](auto&& walk) {
        walk();  // the cache warmed, the ledger's pages read once
        const auto start = std::chrono::steady_clock::now();
        const long counted = walk();
        const double ns = Since(start) * 1e9 / files;
        if (counted != files)
            std::fprintf(stderr, "counted %ld of %d files\n", counted, files);
        return ns;
    };
    const double listNs = time([&] {
        long count = 0;
        Walk(
            root, folders, [](const std::string&) {},
            [&](const std::string& dir, const char* name, int) {
                const std::string filePath = dir + name;
                count += filePath.empty() ? 0 : 1;
            });
        return count;
    });
    const double statNs = time([&] {
        long count = 0;
        Walk(
            root, folders, [](const std::string&) {},
            [&](const std::string& dir, const char* name, int dirFd) {
                struct stat st;
                const std::string filePath = dir + name;
                count += ::fstatat(dirFd, name, &st, 0) == 0 ? 1 : 0;
            });
        return count;
    });
    const double readdNs = time([&] {
        long skipped = 0;
        LedgerFolder sent;
        Walk(
            root, folders, [&](const std::string& name) { sent = ledger->FolderOf(TreeTarget(name, "")); },
            [&](const std::string& dir, const char* name, int dirFd) {
                struct stat st;
                if (!sent.empty() && ::fstatat(dirFd, name, &st, 0) == 0)
                    skipped += sent.HoldsUnchanged(name, LedgerFileOf(dir + name, st)) ? 1 : 0;
            });
        return skipped;
    });
    const double singleNs = time([&] {
        long skipped = 0;
        std::string folderName;
        Walk(
            root, folders, [&](const std::string& name) { folderName = name; },
            [&](const std::string& dir, const char* name, int dirFd) {
                struct stat st;
                if (::fstatat(dirFd, name, &st, 0) == 0)
                    skipped += ledger->HoldsUnchanged(TreeTarget(folderName, name), LedgerFileOf(dir + name, st));
            });
        return skipped;
    });
    std::printf("list_ns %.0f\n", listNs);
    std::printf("stat_ns %.0f\n", statNs);
    std::printf("readd_ns %.0f\n", readdNs);
    std::printf("readd_single_ns %.0f\n", singleNs);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "tree")
        return TreeRun(std::atoi(argv[2]));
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
    // The same, a folder's entries read at a time, as a walk would ask.
    start = std::chrono::steady_clock::now();
    found = 0;
    LedgerFolder folder;
    for (size_t i = 0; i < held.size(); ++i) {
        if (i % kPerFolder == 0)
            folder = ledger->FolderOf(held[i].target);
        found += folder.HoldsUnchanged(held[i].target.name, held[i].file) ? 1 : 0;
    }
    const double folderS = Since(start);
    if (found != entries) {
        std::fprintf(stderr, "%d of %d entries found a folder at a time\n", found, entries);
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
    std::printf("folder_lookup_ns %.0f\n", folderS * 1e9 / entries);
    std::printf("memory_per_entry %.2f\n", static_cast<double>(after - before) / entries);
    return 0;
}
