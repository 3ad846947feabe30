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

size_t UploadScheduler::SendingCount() const
{
    size_t count = 0;
    for (const Running& running : m_jobs)
        if (running.item != kNoItem && m_queue.FindById(running.item) >= 0)
            ++count;
    return count;
}

size_t UploadScheduler::FilesAtOnce() const
{
    return static_cast<size_t>(std::max(1, m_starter.FilesAtOnce()));
}

size_t UploadScheduler::Unwritten() const
{
    return static_cast<size_t>(
        std::count_if(m_jobs.begin(), m_jobs.end(), [](const Running& running) { return running.item != kNoItem; }));
}

bool UploadScheduler::HasUnfinished() const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(), [](const Running& running) { return !running.job->IsFinished(); });
}

bool UploadScheduler::MayStartMore() const
{
    return m_running && !m_stopRequested && !m_waiting && m_queue.ReadyCount() > 0 && Unwritten() < FilesAtOnce();
}

bool UploadScheduler::PollUpload()
{
    if (m_jobs.empty())
        return false;

    // The running ones move their dots; the finished ones are collected in the order
    // they started.
    std::vector<size_t> done;
    for (size_t i = 0; i < m_jobs.size(); ++i) {
        Running& running = m_jobs[i];
        if (running.item == kNoItem)
            continue;  // written already; waiting to be released
        if (running.job->IsFinished()) {
            done.push_back(i);
            continue;
        }
        running.dots = (running.dots % 3) + 1;
        const long row = m_queue.FindById(running.item);
        if (row >= 0)
            m_view.SetItemProgress(row,
                                   UploadingText(running.dots, running.job->BytesSent(), running.job->BytesTotal()));
    }
    if (done.empty())
        return HasUnfinished() && !MayStartMore();

    // When the run goes on, the next files are sent while these outcomes are drawn
    // and logged: the window's work overlaps the transfers instead of coming between
    // them. The lines and states still come in their order.
    bool goesOn = m_running && !m_stopRequested && !m_waiting;
    for (size_t i : done) {
        const JobFailure failure = OutcomeOf(*m_jobs[i].job);
        goesOn = goesOn && (failure == JobFailure::None || failure == JobFailure::File);
    }
    if (goesOn) {
        std::vector<Running> finished;
        for (size_t i : done)
            finished.push_back(std::move(m_jobs[i]));
        m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(), [](const Running& running) { return !running.job; }),
                     m_jobs.end());
        size_t started = 0;
        const Launch launch = LaunchFree(started);
        for (Running& running : finished)
            Collect(running);
        finished.clear();  // their workers have ended: nothing to wait for
        if (started == 0 && (Unwritten() == 0 || launch == Launch::NoSettings))
            return false;  // the usual tick ends the run
        AnnounceStarts(started);
        m_view.UpdateStatusSummary();
        return true;
    }

    // An outcome that pauses or ends the run does so once, after every outcome
    // collected now has been written.
    bool server = false;
    wxString refusal;
    bool refused = false;
    for (size_t i : done) {
        const JobFailure failure = OutcomeOf(*m_jobs[i].job);
        if (failure == JobFailure::Refused && !refused) {
            refused = true;
            refusal = m_jobs[i].job->Result();
        }
        server = server || failure == JobFailure::Server;
        Collect(m_jobs[i]);
    }
    if (refused && m_running) {
        const LogMsg advice = RefusalAdvice(refusal);
        WithdrawRunning();
        Log(advice);
        EndRun();
        if (const auto notice = m_notices.RunRefused(advice))
            m_view.ShowNotice(*notice);
    } else if (server && m_running && !m_stopRequested) {
        WithdrawRunning();
        BeginWait();
    }
    if (m_waiting)
        ReleaseUpload();
    return !m_running || (HasUnfinished() && !MayStartMore());
}

void UploadScheduler::Collect(Running& running)
{
    // The item may have been edited, moved or removed since the job started: its
    // current row names the path the user sees; a removed item falls back to the
    // job's own path and its outcome goes into no row.
    const long row = m_queue.FindById(running.item);
    const wxString path = row >= 0 ? m_queue.GetCell(row, COL_PATH) : running.job->Path();
    m_runBytesDone += running.job->BytesSent();
    running.item = kNoItem;
    WriteOutcome(row, path, *running.job, OutcomeOf(*running.job));
}

void UploadScheduler::WithdrawRunning()
{
    // All are cut off first, so that their workers end side by side.
    for (Running& running : m_jobs)
        if (running.item != kNoItem)
            running.job->Abort();
    for (Running& running : m_jobs) {
        if (running.item == kNoItem)
            continue;
        running.job->Wait();
        if (OutcomeOf(*running.job) == JobFailure::None) {
            Collect(running);  // it got through before the cut
            continue;
        }
        const long row = m_queue.FindById(running.item);
        if (row >= 0)
            m_view.SetItemStatus(row, ItemState::Ready);
        m_runBytesDone += running.job->BytesSent();
        running.item = kNoItem;
    }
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
            m_view.SetItemStatus(row, ItemState::Aborted);
        Log(LogMsg::CanceledFileUpload, path);
        return;
    case JobFailure::None:
        m_retryDelay = kFirstRetryDelay;
        m_notices.FileEnded(failure);
        Log(LogMsg::CompletedFileUpload, path);
        // Uploaded, and gone at once: the row's listeners hear once that it left.
        if (row >= 0)
            m_view.RemoveItem(row);
        return;
    case JobFailure::Server:
        // The file is not at fault: it keeps its place and its turn.
        if (row >= 0)
            m_view.SetItemStatus(row, ItemState::Ready);
        Log(LogMsg::FailedFileUpload, path);
        m_view.WriteLogLine(FormatResultLine(LogTimeStamp(), result));
        return;
    case JobFailure::File:
    case JobFailure::Refused:
        if (row >= 0)
            m_view.SetItemStatus(row, ItemState::Failed);
        Log(LogMsg::FailedFileUpload, path);
        m_view.WriteLogLine(FormatResultLine(LogTimeStamp(), result));
        m_notices.FileEnded(failure);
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
    if (!HasUnfinished()) {
        // A finished job whose outcome no tick has written yet gets it written
        // now, so its item never stays "Uploading" after the run has ended.
        if (Unwritten() > 0)
            PollUpload();
        ReleaseUpload();
        // The counts follow the last outcomes: the files that were being sent no
        // longer count as remaining.
        m_view.UpdateStatusSummary();
        StopRunning();
        return true;
    }
    Log(LogMsg::WaitingForUpload);
    return true;
}

void UploadScheduler::StartNextUpload()
{
    ReleaseWritten();
    m_view.UpdateStatusSummary();

    size_t started = 0;
    switch (LaunchFree(started)) {
    case Launch::NothingReady:
        if (Unwritten() > 0)
            return;  // the run ends once those still running have ended
        StopRunning();
        // Nothing was left: the run ended by itself.
        if (const auto notice = m_notices.RunFinished(m_now()))
            m_view.ShowNotice(*notice);
        return;
    case Launch::NoSettings:
        // No file could go: those still running are let go like the others.
        WithdrawRunning();
        ReleaseUpload();
        StopRunning();
        Log(LogMsg::ErrorGettingConfiguration);
        return;
    case Launch::Started: AnnounceStarts(started); return;
    }
}

UploadScheduler::Launch UploadScheduler::LaunchFree(size_t& started)
{
    Launch last = Launch::NothingReady;
    const size_t slots = FilesAtOnce();
    while (Unwritten() < slots) {
        last = LaunchNext();
        if (last != Launch::Started)
            break;
        ++started;
    }
    return started > 0 ? Launch::Started : last;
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
    Running running;
    running.job = std::move(job);
    running.item = item.id;
    m_jobs.push_back(std::move(running));
    // No longer "Ready": the next start takes the item below.
    m_view.SetItemStatus(row, ItemState::Uploading);
    return Launch::Started;
}

void UploadScheduler::AnnounceStarts(size_t started)
{
    bool announced = false;
    for (size_t i = m_jobs.size() - std::min(started, m_jobs.size()); i < m_jobs.size(); ++i) {
        const long row = m_queue.FindById(m_jobs[i].item);
        if (row < 0)
            continue;
        Log(LogMsg::StartingFileUpload, m_queue.GetCell(row, COL_PATH));
        announced = true;
    }
    // While these files go out, the next one's connection can be made, so that its
    // request leaves the moment an answer is in: one more than those running, when
    // another "Ready" item waits below them.
    if (announced && m_queue.ReadyCount() > 0)
        m_starter.PrepareNext();
}

void UploadScheduler::ReleaseUpload()
{
    m_jobs.clear();  // waits for workers that have not yet returned
}

void UploadScheduler::ReleaseWritten()
{
    m_jobs.erase(
        std::remove_if(m_jobs.begin(), m_jobs.end(), [](const Running& running) { return running.item == kNoItem; }),
        m_jobs.end());
}

void UploadScheduler::AbortCurrentUpload()
{
    for (Running& running : m_jobs)
        running.job->Abort();
}

bool UploadScheduler::AbortUploadAt(long row)
{
    for (Running& running : m_jobs) {
        if (running.item != kNoItem && m_queue.FindById(running.item) == row) {
            running.job->Abort();
            return true;
        }
    }
    return false;
}

RunProgress UploadScheduler::Progress()
{
    RunProgress progress;
    progress.bytesLeft = m_queue.ReadyBytes();
    // Every job not yet collected counts towards the run's bytes, the finished ones
    // too, so that the total never goes back.
    std::uint64_t sentNow = 0;
    bool sending = false;
    for (const Running& running : m_jobs) {
        if (running.item == kNoItem)
            continue;
        const std::uint64_t sent = running.job->BytesSent();
        sentNow += sent;
        if (running.job->IsFinished())
            continue;
        sending = true;
        const std::uint64_t total = running.job->BytesTotal();
        progress.bytesLeft += total > sent ? total - sent : 0;
        const long row = m_queue.FindById(running.item);
        if (row >= 0)
            progress.rows.push_back(RowProgress{row, UploadingText(running.dots, sent, total)});
    }
    if (!sending)
        return RunProgress{{}, -1, wxString(), m_queue.ReadyBytes(), 0};
    m_rate.Add(m_now(), m_runBytesDone + sentNow);
    progress.bytesPerSecond = m_rate.Rate();
    if (!progress.rows.empty()) {
        progress.row = progress.rows.front().row;
        progress.statusText = progress.rows.front().statusText;
    }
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
