#include "core/UploadScheduler.h"

#include <algorithm>

#include <wx/datetime.h>

UploadScheduler::UploadScheduler(const UploadQueue& queue, UploadStarter& starter, SchedulerView& view)
    : m_queue(queue), m_starter(starter), m_view(view), m_now([] { return std::chrono::steady_clock::now(); })
{
}

UploadScheduler::~UploadScheduler()
{
    AbortCurrentUpload();
    ReleaseUpload();
}

void UploadScheduler::Log(LogMsg msg, const wxString& text, int count)
{
    m_view.WriteLogLine(FormatLogLine(msg, LogTimeStamp(), text, count));
}

void UploadScheduler::UploadNow()
{
    if (m_queue.empty()) {
        Log(LogMsg::NoFilesToUpload);
        return;
    }
    if (!m_running) {
        Log(LogMsg::StartingUpload);
        ReleaseUpload();
        m_stopRequested = false;
        m_waiting = false;
        m_running = true;
        m_runBytesDone = 0;
        m_rate.Reset();
        // Each run waits for the server from the shortest wait up: an outage that
        // ended a run says nothing about the next one.
        m_retryDelay = kFirstRetryDelay;
        m_notices.RunStarted(m_now());
        m_view.SetTicking(true);
        m_view.WakeFromWorker();  // the first tick comes at once, after this command
        return;
    }
    if (m_waiting && !m_stopRequested) {
        // Waiting for the server: the user asks to try again now.
        Log(LogMsg::StartingUpload);
        m_waiting = false;
        m_view.WakeFromWorker();
        return;
    }
    if (CheckStopRequest())
        Log(LogMsg::NotFinished);
    else
        Log(LogMsg::AlreadyActive);
}

void UploadScheduler::StopUpload()
{
    if (!m_running) {
        Log(LogMsg::NoActiveUploads);
        return;
    }
    m_stopRequested = true;
    // A wait for the server has no upload to finish: the run ends now, and the line
    // says so instead of promising to wait for one.
    if (m_waiting) {
        Log(LogMsg::StopDuringWait);
        CheckStopRequest();
        return;
    }
    // The current upload finishes, as the line says; no further item starts.
    Log(LogMsg::StopRequested);
}

void UploadScheduler::Notify()
{
    if (PollUpload())
        return;
    if (CheckStopRequest())
        return;
    if (m_waiting) {
        if (m_now() < m_retryAt)
            return;
        m_waiting = false;
    }
    StartNextUpload();
}

long UploadScheduler::JobRow() const
{
    if (!m_job)
        return -1;
    return m_queue.FindById(m_jobItem);
}

bool UploadScheduler::PollUpload()
{
    if (!m_job)
        return false;

    const long row = JobRow();
    if (!m_job->IsFinished()) {
        m_dots = (m_dots % 3) + 1;
        if (row >= 0)
            m_view.SetItemStatus(row, UploadingText(m_dots, m_job->BytesSent(), m_job->BytesTotal()));
        return true;
    }
    if (m_jobItem == kNoItem)
        return false;  // written already; waiting to be released

    // The item may have been edited, moved or removed since the job started: its
    // current row names the path the user sees; a removed item falls back to the
    // job's own path and its outcome goes into no row.
    const wxString path = row >= 0 ? m_queue.GetCell(row, COL_PATH) : m_job->Path();
    m_runBytesDone += m_job->BytesSent();

    // When the run goes on, the next file is sent while this one's outcome is drawn
    // and logged: the window's work overlaps the transfer instead of coming between
    // two. The lines and states still come in their order.
    const JobFailure failure = OutcomeOf(*m_job);
    const bool goesOn = failure == JobFailure::None || failure == JobFailure::File;
    if (goesOn && m_running && !m_stopRequested && !m_waiting) {
        std::unique_ptr<UploadJob> done = std::move(m_job);
        m_jobItem = kNoItem;
        const bool started = LaunchNext() == Launch::Started;
        WriteOutcome(row, path, *done, failure);
        done.reset();  // its worker has ended: nothing to wait for
        if (!started)
            return false;  // the usual tick ends the run
        AnnounceStart();
        m_view.UpdateStatusSummary();
        return true;
    }

    WriteOutcome(row, path, *m_job, failure);
    m_jobItem = kNoItem;
    if (m_waiting)
        ReleaseUpload();
    return !m_running;
}

JobFailure UploadScheduler::OutcomeOf(const UploadJob& job)
{
    // The engine judged the outcome and named its kind; a failure text is still
    // never taken for a success.
    const JobFailure failure = job.Failure();
    if (failure == JobFailure::None && !job.Result().empty())
        return JobFailure::File;
    return failure;
}

void UploadScheduler::WriteOutcome(long row, const wxString& path, const UploadJob& job, JobFailure failure)
{
    const wxString result = job.Result();
    switch (failure) {
    case JobFailure::Aborted:
        if (row >= 0)
            m_view.SetItemStatus(row, state::Aborted);
        Log(LogMsg::CanceledFileUpload, path);
        return;
    case JobFailure::None:
        m_retryDelay = kFirstRetryDelay;
        m_notices.FileEnded(failure);
        if (row >= 0)
            m_view.SetItemStatus(row, state::Uploaded);
        Log(LogMsg::CompletedFileUpload, path);
        if (row >= 0)
            m_view.RemoveItem(row);
        return;
    case JobFailure::Server:
        // The file is not at fault: it keeps its place and its turn.
        if (row >= 0)
            m_view.SetItemStatus(row, state::Ready);
        Log(LogMsg::FailedFileUpload, path);
        m_view.WriteLogLine(FormatResultLine(LogTimeStamp(), result));
        if (m_running && !m_stopRequested)
            BeginWait();
        return;
    case JobFailure::File:
    case JobFailure::Refused:
        if (row >= 0)
            m_view.SetItemStatus(row, state::Failed);
        Log(LogMsg::FailedFileUpload, path);
        m_view.WriteLogLine(FormatResultLine(LogTimeStamp(), result));
        m_notices.FileEnded(failure);
        if (failure == JobFailure::Refused && m_running) {
            const LogMsg advice = RefusalAdvice(result);
            Log(advice);
            EndRun();
            if (const auto notice = m_notices.RunRefused(advice))
                m_view.ShowNotice(*notice);
        }
        return;
    }
}

void UploadScheduler::BeginWait()
{
    const auto delay = m_retryDelay;
    m_retryDelay = std::min(m_retryDelay * 2, kLongestRetryDelay);
    m_waiting = true;
    m_retryAt = m_now() + delay;
    const wxString at = (wxDateTime::Now() + wxTimeSpan::Seconds(delay.count())).Format("%H:%M:%S");
    Log(LogMsg::RetryScheduled, at, static_cast<int>(delay.count()));
    m_view.WakeAfter(delay);
    if (const auto notice = m_notices.ServerUnreachable(m_now(), at))
        m_view.ShowNotice(*notice);
}

void UploadScheduler::EndRun()
{
    ReleaseUpload();
    m_view.UpdateStatusSummary();
    StopRunning();
}

void UploadScheduler::StopRunning()
{
    m_running = false;
    m_waiting = false;
    m_view.SetTicking(false);
    m_starter.RunEnded();
}

bool UploadScheduler::CheckStopRequest()
{
    if (!m_stopRequested)
        return false;
    if (!m_job || m_job->IsFinished()) {
        // A finished job whose outcome no tick has written yet gets it written
        // now, so its item never stays "Uploading" after the run has ended.
        if (m_job && m_jobItem != kNoItem)
            PollUpload();
        ReleaseUpload();
        StopRunning();
        return true;
    }
    Log(LogMsg::WaitingForUpload);
    return true;
}

void UploadScheduler::StartNextUpload()
{
    ReleaseUpload();
    m_view.UpdateStatusSummary();

    switch (LaunchNext()) {
    case Launch::NothingReady:
        StopRunning();
        // Nothing was left: the run ended by itself.
        if (const auto notice = m_notices.RunFinished(m_now()))
            m_view.ShowNotice(*notice);
        return;
    case Launch::NoSettings:
        StopRunning();
        Log(LogMsg::ErrorGettingConfiguration);
        return;
    case Launch::Started: AnnounceStart(); return;
    }
}

UploadScheduler::Launch UploadScheduler::LaunchNext()
{
    const long row = m_queue.FirstReady();
    if (row < 0 || m_queue.at(static_cast<size_t>(row)).path.empty())
        return Launch::NothingReady;
    const UploadItem& item = m_queue.at(static_cast<size_t>(row));
    std::unique_ptr<UploadJob> job = m_starter.StartUpload(
        item.path, item.dirPart, FoundAt(item.origin.get(), item.path), [this] { m_view.WakeFromWorker(); });
    if (!job)
        return Launch::NoSettings;
    m_job = std::move(job);
    m_jobItem = item.id;
    m_dots = 0;
    return Launch::Started;
}

void UploadScheduler::AnnounceStart()
{
    const long row = JobRow();
    if (row < 0)
        return;
    m_view.SetItemStatus(row, state::Uploading);
    Log(LogMsg::StartingFileUpload, m_queue.GetCell(row, COL_PATH));
    // While this file goes out, the next one's connection can be made, so that its
    // request leaves the moment this answer is in.
    if (m_queue.ReadyCount() > 0)
        m_starter.PrepareNext();
}

void UploadScheduler::ReleaseUpload()
{
    m_job.reset();  // waits for a worker that has not yet returned
    m_jobItem = kNoItem;
}

void UploadScheduler::AbortCurrentUpload()
{
    if (m_job)
        m_job->Abort();
}

RunProgress UploadScheduler::Progress()
{
    RunProgress progress;
    progress.bytesLeft = m_queue.ReadyBytes();
    if (!m_job || m_job->IsFinished() || m_jobItem == kNoItem)
        return progress;
    const std::uint64_t sent = m_job->BytesSent();
    const std::uint64_t total = m_job->BytesTotal();
    m_rate.Add(m_now(), m_runBytesDone + sent);
    progress.row = JobRow();
    progress.statusText = UploadingText(m_dots, sent, total);
    progress.bytesLeft += total > sent ? total - sent : 0;
    progress.bytesPerSecond = m_rate.Rate();
    return progress;
}

LogMsg RefusalAdvice(const wxString& result)
{
    const wxString lower = result.Lower();
    if (lower.Contains("port"))
        return LogMsg::RunStoppedPort;
    if (lower.Contains("ssl") || lower.Contains("certificate") || lower.Contains("tls"))
        return LogMsg::RunStoppedCertificate;
    return LogMsg::RunStoppedLogin;
}
