// The upload ledger's database, without a display: entries come back with every field
// after a restart and a later upload to the same place replaces one, Clear forgets
// them, the file is this program's alone while it is open (another uploader's ledger
// is left alone), a batch written survives a kill -9 of the process writing it, a
// database that cannot be used is moved aside with its reason, and a write that fails
// is told once and tried again until it works.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/QueueStore.h"
#include "service/UploadLedger.h"
#include "support/StoreFaults.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

LedgerTarget Target(const std::string& dir, const std::string& name)
{
    LedgerTarget target;
    target.host = "files.example.org";
    target.port = 10001;
    target.share = "Photos";
    target.dir = dir;
    target.name = name;
    return target;
}

// The n-th of a tree's files as it was sent, with every field of its own.
LedgerEntry Entry(int n)
{
    LedgerEntry entry;
    const std::string folder = "album" + std::to_string(n / 100) + "/";
    const std::string name = "IMG_" + std::to_string(n) + ".jpg";
    entry.target = Target("photos/" + folder, name);
    entry.file.path = "/home/ann/photos/" + folder + name;
    entry.file.device = 0x803;
    entry.file.inode = 5000000000ull + static_cast<unsigned>(n);
    entry.file.size = 4096 + n;
    entry.file.mtimeNs = 1700000000123456789ll + n;
    entry.file.ctimeNs = 1700000100987654321ll + n;
    entry.sentMs = 1710000000000ll + n;
    return entry;
}

void ExpectSameEntry(const LedgerEntry& got, const LedgerEntry& want)
{
    EXPECT_TRUE(SameTarget(got.target, want.target)) << want.target.dir << want.target.name;
    EXPECT_EQ(got.file.path, want.file.path);
    EXPECT_EQ(got.file.device, want.file.device);
    EXPECT_EQ(got.file.inode, want.file.inode);
    EXPECT_EQ(got.file.size, want.file.size);
    EXPECT_EQ(got.file.mtimeNs, want.file.mtimeNs);
    EXPECT_EQ(got.file.ctimeNs, want.file.ctimeNs);
    EXPECT_EQ(got.sentMs, want.sentMs);
}

std::unique_ptr<UploadLedger> OpenLedger(const std::string& path, const char* vfs = nullptr)
{
    UploadLedger::Problem problem;
    std::unique_ptr<UploadLedger> ledger = UploadLedger::Open(path, 5ms, &problem, vfs);
    EXPECT_TRUE(ledger) << problem.reason;
    return ledger;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(UploadLedger, EntriesComeBackWithEveryFieldAndALaterUploadToThePlaceReplacesOne)
{
    TempDir tmp;
    const std::string path = tmp / "state/Brindlemoor/ledger.sqlite";
    std::vector<LedgerEntry> want;
    for (int n = 0; n < 250; ++n)
        want.push_back(Entry(n));
    // Bytes of every kind, a file sent under another name than its own, one at the
    // share's top, and the same place on other servers and shares.
    LedgerEntry odd = Entry(1000);
    odd.file.path = std::string("/home/ann/\xFF\n dir/r\xC3\xA9sum\xE9.txt");
    odd.target.dir = "/";
    odd.target.name = "r\xC3\xA9sum\xE9.txt";
    want.push_back(odd);
    LedgerEntry renamed = Entry(1001);
    renamed.target.name = "other-name.jpg";
    want.push_back(renamed);
    LedgerEntry noFolder = Entry(1002);
    noFolder.file.path = "relative.txt";
    noFolder.target.name = "relative.txt";
    want.push_back(noFolder);
    for (int variant = 0; variant < 4; ++variant) {
        LedgerEntry elsewhere = Entry(7);
        elsewhere.file.inode += 1 + variant;
        if (variant == 0)
            elsewhere.target.https = true;
        if (variant == 1)
            elsewhere.target.port = 10443;
        if (variant == 2)
            elsewhere.target.host = "other.example.org";
        if (variant == 3)
            elsewhere.target.share = "Backup";
        want.push_back(elsewhere);
    }
    {
        std::unique_ptr<UploadLedger> ledger = OpenLedger(path);
        ASSERT_TRUE(ledger);
        for (const LedgerEntry& entry : want)
            ledger->Record(entry);
        // Sent again after it changed: the place holds the new one.
        LedgerEntry again = Entry(3);
        again.file.size = 1;
        again.file.ctimeNs += 5;
        again.sentMs += 60000;
        ledger->Record(again);
        want[3] = again;
    }  // closing writes what is left
    ASSERT_FALSE(Exists(path + "-shm"));
    std::unique_ptr<UploadLedger> ledger = OpenLedger(path);
    ASSERT_TRUE(ledger);
    for (const LedgerEntry& entry : want) {
        SCOPED_TRACE(entry.file.path);
        LedgerEntry got;
        ASSERT_TRUE(ledger->Find(entry.target, &got));
        ExpectSameEntry(got, entry);
        EXPECT_TRUE(ledger->HoldsUnchanged(entry.target, entry.file));
    }
    LedgerEntry changed = want[3];
    changed.file.size += 1;
    EXPECT_FALSE(ledger->HoldsUnchanged(changed.target, changed.file));

    // A folder read in one go says the same of each of its files, and no more.
    for (const LedgerEntry& entry : want) {
        SCOPED_TRACE(entry.file.path);
        const LedgerFolder folder = ledger->FolderOf(entry.target);
        EXPECT_TRUE(folder.HoldsUnchanged(entry.target.name, entry.file));
        LedgerFile other = entry.file;
        other.ctimeNs += 1;
        EXPECT_FALSE(folder.HoldsUnchanged(entry.target.name, other));
        for (const std::string& path : {entry.file.path + "x", "/elsewhere/" + entry.target.name,
                                        entry.file.path.substr(0, entry.file.path.size() - 1)}) {
            other = entry.file;
            other.path = path;
            EXPECT_FALSE(folder.HoldsUnchanged(entry.target.name, other)) << path;
        }
        EXPECT_FALSE(folder.HoldsUnchanged(entry.target.name + "x", entry.file));
        // A file sent under another name is not held under its own.
        const std::string ownName = entry.file.path.substr(entry.file.path.rfind('/') + 1);
        EXPECT_EQ(folder.HoldsUnchanged(ownName, entry.file), ownName == entry.target.name);
        LedgerTarget asOwn = entry.target;
        asOwn.name = ownName;
        EXPECT_EQ(ledger->HoldsUnchanged(asOwn, entry.file), ownName == entry.target.name);
    }
    EXPECT_FALSE(ledger->FolderOf(Target("photos/album0/", "")).HoldsUnchanged(changed.target.name, changed.file));
    EXPECT_EQ(ledger->FolderOf(Target("photos/album0/", "")).size(), 100u);
    EXPECT_TRUE(ledger->FolderOf(Target("photos/album99/", "")).empty());
    EXPECT_TRUE(ledger->FolderOf(Target("photos/", "")).empty()) << "a folder holds its own files, not those below";
    LedgerEntry got;
    EXPECT_FALSE(ledger->Find(Target("photos/album9/", "IMG_1.jpg"), &got)) << "a folder it never sent to";
    EXPECT_FALSE(ledger->Find(Target("photos/album0/", "IMG_999.jpg"), &got)) << "a name it never sent";

    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(tmp / "state/Brindlemoor"), 0700u);

    // Forgotten, also after a restart; the ledger then fills again.
    ledger->Clear();
    ledger->Flush();
    EXPECT_FALSE(ledger->Find(want[0].target, &got));
    ledger.reset();
    ledger = OpenLedger(path);
    ASSERT_TRUE(ledger);
    for (const LedgerEntry& entry : want)
        EXPECT_FALSE(ledger->Find(entry.target, &got)) << entry.file.path;
    // Places are numbered afresh: none brings back an entry of before.
    ledger->Record(want[5]);
    ledger->Flush();
    ASSERT_TRUE(ledger->Find(want[5].target, &got));
    ExpectSameEntry(got, want[5]);
    for (int n = 0; n < 5; ++n)
        EXPECT_FALSE(ledger->Find(want[n].target, &got)) << want[n].file.path;
}

// No other program (nor another connection of this one) can read, write or cut the
// journal's index under it while it is open. Another uploader's ledger (here a second
// one of this program) is refused with its reason and neither reads, writes nor moves
// the database aside; it takes it up, entries and all, once the first has let it go.
TEST(UploadLedger, IsHeldByThisProgramAloneWithNoSharedIndexFile)
{
    TempDir tmp;
    const std::string path = tmp / "ledger.sqlite";
    std::unique_ptr<UploadLedger> ledger = OpenLedger(path);
    ASSERT_TRUE(ledger);
    ledger->Record(Entry(1));
    ledger->Flush();
    EXPECT_FALSE(Exists(path + "-shm"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const int rc = sqlite3_exec(other, "SELECT count(*) FROM sent", nullptr, nullptr, nullptr);
    EXPECT_EQ(rc & 0xff, SQLITE_BUSY) << sqlite3_errmsg(other);
    sqlite3_close(other);
    EXPECT_FALSE(Exists(path + "-shm"));

    UploadLedger::Problem problem;
    EXPECT_FALSE(UploadLedger::Open(path, 5ms, &problem));
    EXPECT_TRUE(problem.inUse);
    EXPECT_EQ(problem.reason, "Another uploader that is running has it");
    EXPECT_TRUE(problem.movedTo.empty());
    EXPECT_TRUE(Exists(path)) << "the holder's ledger is where it was";
    EXPECT_FALSE(Exists(path + ".unreadable-" + TodayText()));

    // The holder goes on as if nothing had happened.
    ledger->Record(Entry(2));
    ledger.reset();
    ledger = OpenLedger(path);
    ASSERT_TRUE(ledger);
    for (int n = 1; n <= 2; ++n) {
        LedgerEntry got;
        ASSERT_TRUE(ledger->Find(Entry(n).target, &got)) << n;
        ExpectSameEntry(got, Entry(n));
    }
}

// Look-ups from another thread while batches are written: each finds every entry
// written before it began.
TEST(UploadLedger, LooksUpFromAnotherThreadWhileBatchesAreWritten)
{
    TempDir tmp;
    std::unique_ptr<UploadLedger> ledger = OpenLedger(tmp / "ledger.sqlite");
    ASSERT_TRUE(ledger);
    std::atomic<int> flushed{0};
    std::atomic<bool> done{false};
    int missed = 0, looked = 0;
    std::thread walker([&] {
        while (!done) {
            const int upTo = flushed;
            for (int n = 0; n < upTo; n += 7) {
                const LedgerEntry entry = Entry(n);
                missed += ledger->HoldsUnchanged(entry.target, entry.file) ? 0 : 1;
                ++looked;
            }
        }
    });
    for (int n = 0; n < 3000; ++n) {
        ledger->Record(Entry(n));
        if (n % 300 == 299) {
            ledger->Flush();
            flushed = n + 1;
        }
    }
    done = true;
    walker.join();
    EXPECT_GT(looked, 0);
    EXPECT_EQ(missed, 0);
}

// A process that writes batches of 500 entries is killed (SIGKILL) in the middle of
// writing the eleventh, at each of several moments of the write, and once from outside
// at a moment of its own: every batch it was told was written is there whole, the
// batch being written is there whole or not at all, and nothing is damaged.
TEST(UploadLedger, BatchesWrittenSurviveTheProcessBeingKilled)
{
    constexpr int kBatch = 500;
    constexpr int kBatchesBefore = 10;
    // The write of the eleventh batch the kill comes at (0: from outside, after the
    // tenth was told written).
    for (const long killAtWrite : {0L, 1L, 2L, 3L, 5L, 8L, 13L, 40L}) {
        SCOPED_TRACE("killed at write " + std::to_string(killAtWrite));
        TempDir tmp;
        const std::string path = tmp / "ledger.sqlite";
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            UploadLedger::Problem problem;
            // Nothing is written but what Flush asks for: every batch is 500 entries.
            std::unique_ptr<UploadLedger> ledger = UploadLedger::Open(path, 1h, &problem, FullDiskVfs());
            if (!ledger)
                ::_exit(1);
            // Batches for as long as it lives; after each, how many are written.
            for (int n = 0;; ++n) {
                ledger->Record(Entry(n));
                if (n % kBatch == kBatch - 1) {
                    ledger->Flush();
                    const int written = n + 1;
                    if (::write(fds[1], &written, sizeof written) != sizeof written)
                        ::_exit(2);
                    if (written == kBatch * kBatchesBefore)
                        KillOnWrite(killAtWrite);
                }
            }
        }
        ::close(fds[1]);
        int written = 0, reports = 0;
        while (reports < kBatchesBefore && ::read(fds[0], &written, sizeof written) == sizeof written)
            ++reports;
        if (killAtWrite == 0)
            ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended otherwise: " << status;
        ASSERT_EQ(reports, kBatchesBefore);

        // What is there is the first entries, in whole batches, and at least those it
        // was told were written.
        std::unique_ptr<UploadLedger> ledger = OpenLedger(path);
        ASSERT_TRUE(ledger);
        int held = 0;
        LedgerEntry got;
        for (; ledger->Find(Entry(held).target, &got); ++held) {
            ExpectSameEntry(got, Entry(held));
            if (HasFailure())
                return;
        }
        EXPECT_GE(held, written) << "a batch it was told was written is lost";
        EXPECT_EQ(held % kBatch, 0) << "a batch is there whole or not at all";
        for (int n = held; n < held + 2 * kBatch; ++n)
            EXPECT_FALSE(ledger->Find(Entry(n).target, &got)) << n << " is there, but not the one before it";
    }
}

TEST(UploadLedger, ADatabaseThatCannotBeUsedIsMovedAsideWithItsReason)
{
    const BadDatabase keptList = {"the kept upload list's database",
                                  [](const std::string& p) {
                                      QueueStore::Problem problem;
                                      EXPECT_TRUE(QueueStore::Open(p, 5ms, &problem)) << problem.reason;
                                  },
                                  "It is not an upload ledger"};
    ExpectEachBadDatabaseMovedAside(
        "ledger.sqlite", "It is not an upload ledger",
        [](const std::string& path, const char* vfs, OwnDatabase::Problem* problem) {
            return UploadLedger::Open(path, 10ms, problem, vfs) != nullptr;
        },
        [](const std::string& path) {
            // Empty, and it takes entries.
            std::unique_ptr<UploadLedger> ledger = OpenLedger(path);
            ASSERT_TRUE(ledger);
            LedgerEntry got;
            EXPECT_FALSE(ledger->Find(Entry(1).target, &got));
            ledger->Record(Entry(1));
            ledger->Flush();
            EXPECT_TRUE(ledger->Find(Entry(1).target, &got));
        },
        {keptList});
}

TEST(UploadLedger, AFailedWriteIsToldOnceAndTriedAgainUntilItWorks)
{
    TempDir tmp;
    const std::string path = tmp / "ledger.sqlite";
    std::unique_ptr<UploadLedger> ledger = OpenLedger(path, FullDiskVfs());
    ASSERT_TRUE(ledger);
    WriteReports reports;
    ledger->SetReport(reports.Sink());
    SetDiskFull(true);
    for (int n = 1; n <= 3; ++n) {
        ledger->Record(Entry(n));
        ledger->Flush();
    }
    EXPECT_EQ(reports.Told(), (std::vector<std::pair<bool, std::string>>{{false, "No room on the disk"}}));
    LedgerEntry got;
    EXPECT_FALSE(ledger->Find(Entry(1).target, &got)) << "nothing of a failed batch is there";
    SetDiskFull(false);
    ledger->Record(Entry(4));
    ASSERT_TRUE(reports.WaitForCount(2));
    EXPECT_TRUE(reports.Told()[1].first);
    ledger.reset();
    ledger = OpenLedger(path);
    ASSERT_TRUE(ledger);
    for (int n = 1; n <= 4; ++n) {
        ASSERT_TRUE(ledger->Find(Entry(n).target, &got)) << n;
        ExpectSameEntry(got, Entry(n));
    }
}
