#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <wx/string.h>

#include "core/LogFormat.h"
#include "core/Progress.h"
#include "core/RunNotices.h"
#include "core/UploadJob.h"
#include "core/UploadQueue.h"

// What the scheduler asks of the window that shows the run. All on the main thread,
// except WakeFromWorker.
class SchedulerView {
public:
    virtual ~SchedulerView() = default;

    virtual void SetItemStatus(long row, ItemState state) = 0;
    // The progress of a row being sent ("Uploading..  42%"), shown until its state changes.
    virtual void SetItemProgress(long row, const wxString& text) = 0;
    virtual void RemoveItem(long row) = 0;  // an uploaded row leaves the list
    virtual void WriteLogLine(const wxString& line) = 0;
    virtual void UpdateStatusSummary() = 0;
    // The periodic tick (progress dots, and a fallback) runs while a run is active.
    virtual void SetTicking(bool on) = 0;
    // From any thread: run a tick on the main thread as soon as it is free.
    virtual void WakeFromWorker() = 0;
    // A tick once `delay` has passed (the end of a wait for the server).
    virtual void WakeAfter(std::chrono::milliseconds delay) = 0;
    // Tells the desktop (RunNotices says when and what); a new notice replaces the last.
    virtual void ShowNotice(const Notice& notice) {}
};

// One running row's Status cell: "Uploading..  42%".
struct RowProgress {
    long row = -1;
    wxString statusText;
};

// How far the run has come, for the list and the status bar.
struct RunProgress {
    std::vector<RowProgress> rows;  // every row being uploaded, in the order they started
    long row = -1;                  // the first of them, or -1 (for a view that shows one)
    wxString statusText;            // and its text
    std::uint64_t bytesLeft = 0;    // of the files being sent and the "Ready" items
    double bytesPerSecond = 0;      // of all of them together, smoothed; 0 while not yet known
};

// Every decision of an upload run, without a display: which item is next, what an
// outcome does to the item, the counts and the log, when the run waits or ends, and
// the stop request. Each job is tied to its item by id, so that moving or removing
// rows never sends an outcome into the wrong row.
//
// Up to the starter's FilesAtOnce() jobs run at once (1 by default: one file after
// the other, in the list's order), read each time another could start. Items start
// from the top; outcomes are collected as they come, so with several at once a later
// item may end first. Stop lets every running upload finish; a failure that pauses or
// ends the run (the server unreachable, a refusal) cuts the others off and puts their
// items back to "Ready" without a line, since they did not fail: what they had sent
// is sent again. One that had already got through is written as uploaded.
//
// When the server cannot be reached, the item goes back to "Ready" in its place and
// the run waits before trying it again: 5 s, doubling up to 5 minutes, for as long
// as the run lasts; a success resets the wait. When the server refuses the login,
// the share, the port or the certificate, every further file would fail the same
// way, so the run ends with a line saying what to check. How a long run ends, a refusal
// and a long outage are also told to the desktop (RunNotices).
class UploadScheduler {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds kFirstRetryDelay{5};
    static constexpr std::chrono::seconds kLongestRetryDelay{300};

    UploadScheduler(const UploadQueue& queue, UploadStarter& starter, SchedulerView& view);
    // Cuts every transfer still in progress off and waits for their workers.
    ~UploadScheduler();

    UploadScheduler(const UploadScheduler&) = delete;
    UploadScheduler& operator=(const UploadScheduler&) = delete;

    // The commands.
    void UploadNow();
    void StopUpload();

    // One tick: the step of the run's state, and nothing without a run. Sending
    // collects the finished jobs, writes their outcomes and fills the free slots;
    // Waiting starts again once the wait is over; Stopping ends the run once every
    // upload has ended.
    void Notify();

    // Cuts every transfer in progress off; their outcomes come with the next tick.
    void AbortAllUploads();
    // Cuts off the transfer of the item at `row`, if one runs for it (its outcome, not
    // yet written); false when none does.
    bool AbortUploadAt(long row);

    bool IsRunning() const { return m_state != RunState::Idle; }
    bool IsWaiting() const { return m_state == RunState::Waiting; }
    // The oldest job held (running, or finished and not yet released), or null.
    const UploadJob* OldestJob() const { return m_jobs.empty() ? nullptr : m_jobs.front().job.get(); }
    // The items whose uploads run or wait for their outcome to be written, and still stand in the list.
    size_t SendingCount() const;
    // True while the item's upload runs or its outcome is not yet written: its row is
    // the run's until then.
    bool IsSending(ItemId item) const;

    // Samples the jobs' byte counters; called on the main thread about once a second
    // while jobs run. Without a running job, `rows` is empty and `row` is -1.
    RunProgress Progress();

    // For tests: where "now" comes from.
    void SetClock(Clock clock) { m_now = std::move(clock); }

private:
    enum class RunState {
        Idle,      // no run: no tick, no job
        Sending,   // files go out, and more start as slots come free
        Waiting,   // the server could not be reached: nothing runs until m_retryAt
        Stopping,  // Stop was chosen: the uploads running finish, and none starts
    };
    // One job and its item, in the order they started.
    struct Running {
        std::unique_ptr<UploadJob> job;
        ItemId item = kNoItem;
        wxString path;  // the item's, as it started: its outcome's line names it when the item is gone
        int dots = 0;
        bool written = false;  // its outcome is in the row and the log; kept until released
    };
    // What the outcomes written on one tick mean for the run.
    struct Verdict {
        bool refused = false;
        JobCause refusal = JobCause::None;  // the first refusal's cause
        bool serverDown = false;
    };
    enum class Launch { Started, NothingReady, NoSettings };

    // The steps of a tick, one for each state but Idle.
    void TickSending();
    void TickWaiting();
    void TickStopping();

    // Moves the dots of the uploads still running and gives the finished ones whose
    // outcome is not yet written, as indexes into m_jobs in the order they started.
    std::vector<size_t> PollUpload();
    // Writes those outcomes; then a refusal ends the run, and a server out of reach
    // makes a sending run wait. False when the run ended or waits.
    bool WriteOutcomes(const std::vector<size_t>& done);
    Verdict WriteEach(const std::vector<size_t>& done);
    // Outcomes that let the run go on: the next files start before they are written.
    bool LetRunGoOn(const std::vector<size_t>& done) const;
    void StartWhileWriting(const std::vector<size_t>& done);
    void WriteOutcome(Running& running);
    void WriteUploaded(long row, const wxString& path);
    void WriteFailed(long row, const wxString& path, const wxString& result, ItemState state);
    void MarkRow(long row, ItemState state);
    static JobFailure OutcomeOf(const UploadJob& job);

    // With a stop pending: ends the run once no upload runs, else says it waits.
    void CheckStopRequest();
    // Fills the free slots from the topmost "Ready" item down, or ends the run when
    // nothing is left to start and nothing runs.
    void StartNextUpload();
    // Starts the job of the topmost "Ready" item and marks it "Uploading"; the log
    // follows with AnnounceStarts.
    Launch LaunchNext();
    // Fills the free slots; Started when at least one started.
    Launch LaunchFree(size_t& started);
    void AnnounceStarts(size_t started);

    // The run pauses or ends: the jobs still running are cut off, and their items go
    // back to "Ready" unless they got through.
    void WithdrawRunning();
    void BeginWait();
    void EndOnRefusal(JobCause refusal);
    void EndRun();
    void StopRunning();  // the run is over: no ticks, nothing kept for it
    // Drops every job (waiting for its worker), or those whose outcome is written.
    void ReleaseUpload();
    void ReleaseWritten();

    void Log(LogMsg msg, const wxString& text = wxString(), int count = 0);
    // How many may run at once now, and how many run (their outcomes not yet written).
    size_t FilesAtOnce() const;
    size_t Unwritten() const;
    bool HasUnfinished() const;
    // A slot is free and a "Ready" item waits, and the run may start it.
    bool MayStartMore() const;

    const UploadQueue& m_queue;
    UploadStarter& m_starter;
    SchedulerView& m_view;
    Clock m_now;

    RunState m_state = RunState::Idle;
    std::vector<Running> m_jobs;       // in the order they started
    std::uint64_t m_runBytesDone = 0;  // bytes sent by this run's earlier jobs
    RateMeter m_rate;
    RunNotices m_notices;

    std::chrono::steady_clock::time_point m_retryAt{};
    std::chrono::seconds m_retryDelay = kFirstRetryDelay;
};

// The line that ends a run on a refusal with this cause: what to check.
LogMsg RefusalAdvice(JobCause cause);
