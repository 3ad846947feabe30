// The kept upload list and the log file while the disk fails under them: every file
// operation of a batch fails in turn, with EIO and with ENOSPC, and each time nothing
// kept before is lost, the failure is told once, and the next batch works.
//
// A sweep counts the operations of one attempt, then runs the attempt again from the
// same start once for each of them failing (tests/support/FailingIo.h). Another store
// gets a sweep of its own the same way: a start, an attempt, and the checks.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "service/LogFileWriter.h"
#include "service/QueueStore.h"
#include "service/RotatingLogFile.h"
#include "support/FailingIo.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// What a store told of its writes.
class Told {
public:
    void Failed(const std::string& why)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failures.push_back(why);
    }
    void Recovered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_recoveries;
    }
    std::vector<std::string> failures() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }
    int recoveries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_recoveries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_failures;
    int m_recoveries = 0;
};

// Whether `reason` is what the store says for the error: SQLite reports a full disk as
// such, and another failure with what the system said or as its own "disk I/O error".
bool ReasonFits(const std::string& reason, int error)
{
    if (error == ENOSPC)
        return reason == "No room on the disk";
    return reason == std::strerror(error) || reason == "Disk I/O error";
}

// ---- The kept upload list.

KeptRow Row(std::uint64_t id, int state = 0)
{
    KeptRow row;
    row.id = id;
    row.path = "/home/ann/photos/" + std::to_string(id) + ".jpg";
    row.dirPart = "photos/";
    row.state = state;
    row.size = static_cast<std::int64_t>(id * 1000);
    return row;
}

// The rows in the database, in their order, as "id:state".
std::vector<std::string> RowsIn(const std::string& path)
{
    QueueStore::Problem problem;
    std::unique_ptr<QueueStore> store = QueueStore::Open(path, 10ms, &problem);
    EXPECT_NE(store, nullptr) << problem.reason;
    std::vector<std::string> rows;
    if (!store)
        return rows;
    std::string reason;
    EXPECT_TRUE(store->ReadAll([&](const KeptRow& row) { rows.push_back(std::to_string(row.id) + ":" + std::to_string(row.state)); },
                               &reason))
        << reason;
    return rows;
}

// A list of three rows kept; the attempt is the next batch (a row added, one changed,
// one moved, one removed) and the store's close, which folds the journal into the
// database.
class KeptListAttempt {
public:
    KeptListAttempt()
    {
        QueueStore::Problem problem;
        m_store = QueueStore::Open(m_path, 20ms, &problem, failio::VfsName());
        if (!m_store)
            throw std::runtime_error("cannot open the store: " + problem.reason);
        for (std::uint64_t id = 1; id <= 3; ++id)
            m_store->Added(Row(id), id - 1, 0);
        m_store->Flush();
        m_store->SetReport([this](bool ok, const std::string& why) {
            if (ok)
                m_told.Recovered();
            else
                m_told.Failed(why);
        });
    }

    const std::string& folder() const { return m_dir.path(); }
    const std::string& path() const { return m_path; }
    const Told& told() const { return m_told; }

    // Returns whether the armed fault fired within the batch (rather than at the close).
    bool Run()
    {
        m_store->Added(Row(4), 3, 0);
        m_store->Changed(Row(1, 3));
        m_store->Moved(3, 0, 1);
        m_store->Removed(2);
        m_store->Flush();
        const bool inBatch = failio::Fired();
        // A failed batch is tried again a second later: that one must work.
        if (!m_told.failures().empty())
            WaitFor([&] { return m_told.recoveries() > 0; }, 10s);
        m_store.reset();
        return inBatch;
    }

    static std::vector<std::string> Expected() { return {"3:0", "1:3", "4:0"}; }

private:
    TempDir m_dir{"brm-failing-kept"};
    std::string m_path = m_dir / "state/queue.sqlite";
    std::unique_ptr<QueueStore> m_store;
    Told m_told;
};

// ---- The log file.

constexpr std::uint64_t kRotateAt = 200;
constexpr int kKeepFiles = 5;  // more than the sweep makes: none is dropped

std::string LogLine(const std::string& text)
{
    return "2026-12-16 " + text + "\n";
}

// What the log's files hold, oldest first (while the writer runs, a file may be
// renamed under the reading).
std::string LogText(const std::string& path)
{
    std::string text;
    for (int i = kKeepFiles; i >= 0; --i) {
        std::ifstream in(i == 0 ? path : path + "." + std::to_string(i - 1), std::ios::binary);
        if (in)
            text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
}

// A log that has started afresh twice (three files), written by the writer as the
// program writes it, and opened again as the program's start opens it. The attempt is
// three batches: the first makes the file start afresh again (a close and renames),
// the second opens the new file, the third writes to it.
class LogFileAttempt {
public:
    LogFileAttempt()
    {
        // Three batches at the start: 5 lines of 47 bytes pass the size, twice.
        for (int batch = 0; batch < 3; ++batch) {
            std::vector<std::string> lines;
            for (int i = 0; i < (batch < 2 ? 5 : 2); ++i)
                lines.push_back("kept line " + std::to_string(batch) + "." + std::to_string(i) + " .....................");
            Write(lines);
        }
        m_writer.reset();
        m_kept = LogText(m_path);
        if (!std::filesystem::exists(m_path + ".1"))
            throw std::runtime_error("the log has not started afresh twice");
        Start();  // the program's start opens the file
    }

    const std::string& folder() const { return m_dir.path(); }
    const std::string& path() const { return m_path; }
    const Told& told() const { return m_told; }
    const std::string& kept() const { return m_kept; }

    // The lines of each batch, and which batches did not reach the file.
    std::vector<std::vector<std::string>> batches;
    std::vector<bool> lost;

    void Run()
    {
        for (int batch = 0; batch < 3; ++batch) {
            std::vector<std::string> lines;
            for (int i = 0; i < (batch == 0 ? 3 : 2); ++i)
                lines.push_back("attempt line " + std::to_string(batch) + "." + std::to_string(i) + " ................");
            batches.push_back(lines);
            lost.push_back(!Write(lines));
        }
    }

    // One more batch once the fault is spent: it must reach the file. Then the end.
    bool Next()
    {
        const bool written = Write({next});
        m_writer.reset();
        return written;
    }
    const std::string next = "the next line, after the attempt";

private:
    // Adds the lines as one batch and waits for it: true once they are in the file,
    // false once the writer told of a failure.
    bool Write(const std::vector<std::string>& lines)
    {
        if (!m_writer)
            Start();
        const size_t failuresBefore = m_told.failures().size();
        for (const auto& line : lines)
            m_writer->Add(line);
        bool written = false;
        WaitFor(
            [&] {
                written = LogText(m_path).find(LogLine(lines.back())) != std::string::npos;
                return written || m_told.failures().size() > failuresBefore;
            },
            10s);
        return written;
    }

    void Start()
    {
        Poco::AutoPtr<RotatingLogFile> file(new RotatingLogFile(m_path, kRotateAt, kKeepFiles));
        file->open();
        m_writer = std::make_unique<LogFileWriter>(
            file, 10ms,
            [this](const std::string& why) {
                if (why.empty())
                    m_told.Recovered();
                else
                    m_told.Failed(why);
            },
            [] { return std::time_t(1797422400); });  // 2026-12-16, midday
    }

    TempDir m_dir{"brm-failing-log"};
    std::string m_path = m_dir / "upload.log";
    std::unique_ptr<LogFileWriter> m_writer;
    std::string m_kept;
    Told m_told;
};

// Counts the operations of one attempt below its folder; every kind the attempt is
// expected to make must be among them, or the sweep would prove less than it says.
template <class Attempt>
failio::Counts CountOperations(std::initializer_list<failio::Op> expected)
{
    Attempt attempt;
    failio::Watch(attempt.folder());
    attempt.Run();
    const failio::Counts counts = failio::Counted();
    failio::Unwatch();
    for (failio::Op op : expected)
        EXPECT_GT(counts[static_cast<size_t>(op)], 0) << "the attempt makes no " << failio::NameOf(op);
    std::printf("the attempt's operations:%s\n", failio::Summary(counts).c_str());
    return counts;
}

}  // namespace

TEST(FailingIo, EachDatabaseOperationOfABatchFailingLosesNothingAndIsToldOnce)
{
    using failio::Op;
    const failio::Counts counts = CountOperations<KeptListAttempt>({Op::DbWrite, Op::DbRead, Op::DbSync});
    std::map<std::string, int> toldInBatch;
    for (const failio::Fault& fault : failio::FaultsFor(counts, {EIO, ENOSPC})) {
        SCOPED_TRACE(failio::Describe(fault));
        KeptListAttempt attempt;
        failio::Watch(attempt.folder());
        failio::Arm(fault);
        const bool inBatch = attempt.Run();
        ASSERT_TRUE(failio::Fired());
        failio::Unwatch();

        const std::vector<std::string> failures = attempt.told().failures();
        if (inBatch) {
            // The batch failed: told once, with the reason, then once that it works again.
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_TRUE(ReasonFits(failures[0], fault.error)) << failures[0];
            EXPECT_EQ(attempt.told().recoveries(), 1);
            ++toldInBatch[failio::NameOf(fault.op)];
        } else {
            // At the close: the journal keeps what the database did not take.
            EXPECT_TRUE(failures.empty());
        }
        // The retried batch and every row kept before: all there, in their order.
        EXPECT_EQ(RowsIn(attempt.path()), KeptListAttempt::Expected());
    }
    // The sweep reached the batch itself, not only the close.
    EXPECT_GT(toldInBatch["database write"], 0);
}

TEST(FailingIo, EachFileOperationOfTheLogFailingLosesNoKeptLineAndIsToldOnce)
{
    using failio::Op;
    const failio::Counts counts = CountOperations<LogFileAttempt>({Op::Open, Op::Write, Op::Rename, Op::Close});
    for (const failio::Fault& fault : failio::FaultsFor(counts, {EIO, ENOSPC})) {
        SCOPED_TRACE(failio::Describe(fault));
        LogFileAttempt attempt;
        failio::Watch(attempt.folder());
        failio::Arm(fault);
        attempt.Run();
        ASSERT_TRUE(failio::Fired());
        failio::Unwatch();
        EXPECT_TRUE(attempt.Next()) << "the batch after the failure must reach the file";

        // Lines already in the files stay, whole and in order; each batch after them is
        // there whole or not at all; only a batch that was told lost is missing.
        std::string expected = attempt.kept();
        int lostBatches = 0;
        for (size_t b = 0; b < attempt.batches.size(); ++b) {
            if (attempt.lost[b]) {
                ++lostBatches;
                continue;
            }
            for (const auto& line : attempt.batches[b])
                expected += LogLine(line);
        }
        expected += LogLine(attempt.next);
        EXPECT_EQ(LogText(attempt.path()), expected);
        EXPECT_LE(lostBatches, 1);

        const std::vector<std::string> failures = attempt.told().failures();
        if (lostBatches == 0) {
            EXPECT_TRUE(failures.empty());
        } else {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_NE(failures[0].find(std::strerror(fault.error)), std::string::npos) << failures[0];
            EXPECT_EQ(attempt.told().recoveries(), 1);
        }
    }
}
