#pragma once

#include <chrono>
#include <functional>
#include <memory>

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

    virtual void SetItemStatus(long row, const wxString& status) = 0;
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

// How far the run has come, for the list and the status bar.
struct RunProgress {
    long row = -1;                // the row being uploaded, or -1
    wxString statusText;          // its Status cell: "Uploading..  42%"
    std::uint64_t bytesLeft = 0;  // of the file being sent and the "Ready" items
    double bytesPerSecond = 0;    // smoothed; 0 while not yet known
};

// Every decision of an upload run, without a display: which item is next, what an
// outcome does to the item, the counts and the log, when the run waits or ends, and
// the stop request. One job at a time, tied to its item by id, so that moving or
// removing rows never sends an outcome into the wrong row.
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
    ~UploadScheduler();

    UploadScheduler(const UploadScheduler&) = delete;
    UploadScheduler& operator=(const UploadScheduler&) = delete;

    // The commands.
    void UploadNow();
    void StopUpload();

    // One tick: collect a finished job's outcome, honour a stop request, end or go on
    // waiting, else start the topmost "Ready" item.
    void Notify();
    // The steps of a tick. PollUpload is true while the tick should go no further (the
    // job still runs, or its outcome ended the run); CheckStopRequest while a stop
    // request is being honoured.
    bool PollUpload();
    bool CheckStopRequest();
    void StartNextUpload();

    // Drops the job (waiting for its worker) once it has ended or been cut off.
    void ReleaseUpload();
    // Cuts the transfer in progress off; its outcome comes with the next tick.
    void AbortCurrentUpload();

    bool IsRunning() const { return m_running; }
    bool StopRequested() const { return m_stopRequested; }
    bool IsWaiting() const { return m_waiting; }
    const UploadJob* Job() const { return m_job.get(); }
    // The current row of the job's item, or -1 when there is no job or its item is gone.
    long JobRow() const;

    // Samples the job's byte counter; called on the main thread about once a second
    // while a job runs. Without a running job, `row` is -1.
    RunProgress Progress();

    // For tests: where "now" comes from.
    void SetClock(Clock clock) { m_now = std::move(clock); }

private:
    void Log(LogMsg msg, const wxString& text = wxString(), int count = 0);
    enum class Launch { Started, NothingReady, NoSettings };
    // Starts the job of the topmost "Ready" item; its row and the log follow with
    // AnnounceStart.
    Launch LaunchNext();
    void AnnounceStart();
    static JobFailure OutcomeOf(const UploadJob& job);
    void WriteOutcome(long row, const wxString& path, const UploadJob& job, JobFailure failure);
    void BeginWait();
    void EndRun();
    void StopRunning();  // the run is over: no ticks, nothing kept for it

    const UploadQueue& m_queue;
    UploadStarter& m_starter;
    SchedulerView& m_view;
    Clock m_now;

    std::unique_ptr<UploadJob> m_job;
    ItemId m_jobItem = kNoItem;
    int m_dots = 0;
    std::uint64_t m_runBytesDone = 0;  // bytes sent by this run's earlier jobs
    RateMeter m_rate;
    RunNotices m_notices;

    bool m_running = false;
    bool m_stopRequested = false;
    bool m_waiting = false;
    std::chrono::steady_clock::time_point m_retryAt{};
    std::chrono::seconds m_retryDelay = kFirstRetryDelay;
};

// The line that ends a run whose server refused `result`.
LogMsg RefusalAdvice(const wxString& result);
