#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/UploadQueue.h"
#include "core/UploadScheduler.h"

// A job whose outcome the test scripts: it runs until the test finishes it.
struct ScriptedJobState {
    std::string path;  // the bytes the job was given
    wxString dirPart;
    std::string foundAt;
    bool finished = false;
    bool aborted = false;
    bool throughBeforeCut = false;  // a cut-off comes too late: the file got through
    wxString result;
    JobFailure failure = JobFailure::None;
    JobCause cause = JobCause::None;
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    std::function<void()> onFinished;
    int uploaded = 0;  // times the run told it the server took the file

    // The cause matters only where a test looks at it: the line that ends a run on a refusal.
    void Finish(const wxString& text, JobFailure kind, JobCause why = JobCause::None)
    {
        result = text;
        failure = kind;
        cause = why;
        finished = true;
        if (onFinished)
            onFinished();
    }
};

class ScriptedStarter : public UploadStarter {
public:
    std::unique_ptr<UploadJob> StartUpload(const std::string& path, const wxString& dirPart, const std::string& foundAt,
                                           std::function<void()> onFinished) override;
    void PrepareNext() override { preparedAfter.push_back(started.size()); }
    void ReleaseKept() override { ++runsEnded; }
    int FilesAtOnce() override { return filesAtOnce; }

    bool settingsAvailable = true;
    int filesAtOnce = 1;
    int runsEnded = 0;                                       // each end of a run, however it came
    std::vector<size_t> preparedAfter;                       // jobs started at each PrepareNext
    std::function<void()> onStart;                           // called as each job starts
    std::vector<std::shared_ptr<ScriptedJobState>> started;  // every job, in order
    std::shared_ptr<ScriptedJobState> Last() const { return started.empty() ? nullptr : started.back(); }
};

// The window, as far as the scheduler sees it: the model changed directly, and every
// log line, tick switch and wake-up recorded.
class RecordingView : public SchedulerView {
public:
    explicit RecordingView(UploadQueue& queue) : m_queue(queue) {}

    void SetItemStatus(long row, ItemState state) override { m_queue.SetState(row, state); }
    void SetItemProgress(long row, const wxString& text) override { m_queue.SetProgress(row, text); }
    void RemoveItem(long row) override { m_queue.Remove(static_cast<size_t>(row)); }
    void WriteLogLine(const wxString& line) override;
    void UpdateStatusSummary() override { ++summaries; }
    void SetTicking(bool on) override { ticking = on; }
    void WakeFromWorker() override { ++wakes; }
    void WakeAfter(std::chrono::milliseconds delay) override { wakeAfter.push_back(delay); }
    void ShowNotice(const Notice& notice) override { notices.push_back(notice); }

    std::vector<std::string> lines;  // without their time stamps
    bool ticking = false;
    int wakes = 0;
    int summaries = 0;
    std::vector<std::chrono::milliseconds> wakeAfter;
    std::vector<Notice> notices;

private:
    UploadQueue& m_queue;
};

// A queue, a scripted engine and a recording view around one scheduler, with a clock
// the test moves by hand.
struct SchedulerRig {
    UploadQueue queue;
    ScriptedStarter starter;
    RecordingView view{queue};
    UploadScheduler scheduler{queue, starter, view};
    std::chrono::steady_clock::time_point now{};

    SchedulerRig()
    {
        scheduler.SetClock([this] { return now; });
    }
    void Add(const std::string& path, const std::string& dirPart = "/")
    {
        queue.Append(wxString::FromUTF8(dirPart), wxString::FromUTF8(path), ItemState::Ready);
    }
    std::string Status(long row) const { return queue.GetCell(row, COL_STATUS).utf8_string(); }
    std::string LastLine(size_t fromEnd = 0) const
    {
        return view.lines.size() > fromEnd ? view.lines[view.lines.size() - 1 - fromEnd] : std::string();
    }
};
