#include "core/UploadScheduler.h"

#include <algorithm>

#include <wx/datetime.h>

#include "core/NarrowText.h"

UploadScheduler::UploadScheduler(const UploadQueue& queue, UploadStarter& starter, SchedulerView& view)
    : m_queue(queue), m_starter(starter), m_view(view), m_now([] { return std::chrono::steady_clock::now(); })
{
}

UploadScheduler::~UploadScheduler()
{
    AbortAllUploads();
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
    switch (m_state) {
    case RunState::Idle:
        Log(LogMsg::StartingUpload);
        ReleaseUpload();
        m_state = RunState::Sending;
        m_runBytesDone = 0;
        m_rate.Reset();
        // Each run waits for the server from the shortest wait up: an outage that
        // ended a run says nothing about the next one.
        m_retryDelay = kFirstRetryDelay;
        m_notices.RunStarted(m_now());
        m_view.SetTicking(true);
        m_view.WakeFromWorker();  // the first tick comes at once, after this command
        return;
    case RunState::Waiting:
        // Waiting for the server: the user asks to try again now.
        Log(LogMsg::StartingUpload);
        m_state = RunState::Sending;
        m_view.WakeFromWorker();
        return;
    case RunState::Stopping:
        CheckStopRequest();
        Log(LogMsg::NotFinished);
        return;
    case RunState::Sending: Log(LogMsg::AlreadyActive); return;
    }
}

void UploadScheduler::StopUpload()
{
    switch (m_state) {
    case RunState::Idle: Log(LogMsg::NoActiveUploads); return;
    case RunState::Waiting:
        // A wait for the server has no upload to finish: the run ends now, and the line
        // says so instead of promising to wait for one.
        m_state = RunState::Stopping;
        Log(LogMsg::StopDuringWait);
        CheckStopRequest();
        return;
    case RunState::Sending:
    case RunState::Stopping:
        // The current uploads finish, as the line says; no further item starts.
        m_state = RunState::Stopping;
        Log(LogMsg::StopRequested);
        return;
    }
}

void UploadScheduler::Notify()
{
    switch (m_state) {
    case RunState::Idle: return;
    case RunState::Sending: TickSending(); return;
    case RunState::Waiting: TickWaiting(); return;
    case RunState::Stopping: TickStopping(); return;
    }
}

void UploadScheduler::TickSending()
{
    const std::vector<size_t> done = PollUpload();
    if (!done.empty() && LetRunGoOn(done)) {
        StartWhileWriting(done);
        return;
    }
    if (!done.empty() && !WriteOutcomes(done))
        return;
    if (HasUnfinished() && !MayStartMore())
        return;
    StartNextUpload();
}

void UploadScheduler::TickWaiting()
{
    if (m_now() < m_retryAt)
        return;
    m_state = RunState::Sending;
    StartNextUpload();
}

void UploadScheduler::TickStopping()
{
    const std::vector<size_t> done = PollUpload();
    if (!done.empty() && !WriteOutcomes(done))
        return;
    if (!HasUnfinished())
        CheckStopRequest();
}

size_t UploadScheduler::SendingCount() const
{
    size_t count = 0;
    for (const Running& running : m_jobs)
        if (!running.written && m_queue.FindById(running.item) >= 0)
            ++count;
    return count;
}

bool UploadScheduler::IsSending(ItemId item) const
{
    return item != kNoItem &&
           std::any_of(m_jobs.begin(), m_jobs.end(), [item](const Running& running) { return running.item == item; });
}

size_t UploadScheduler::FilesAtOnce() const
{
    return static_cast<size_t>(std::max(1, m_starter.FilesAtOnce()));
}

size_t UploadScheduler::Unwritten() const
{
    return static_cast<size_t>(
        std::count_if(m_jobs.begin(), m_jobs.end(), [](const Running& running) { return !running.written; }));
}

bool UploadScheduler::HasUnfinished() const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(), [](const Running& running) { return !running.job->IsFinished(); });
}

bool UploadScheduler::MayStartMore() const
{
    return m_state == RunState::Sending && m_queue.ReadyCount() > 0 && Unwritten() < FilesAtOnce();
}

std::vector<size_t> UploadScheduler::PollUpload()
{
    std::vector<size_t> done;
    for (size_t i = 0; i < m_jobs.size(); ++i) {
        Running& running = m_jobs[i];
        if (running.written)
            continue;  // waiting to be released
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
    return done;
}

bool UploadScheduler::LetRunGoOn(const std::vector<size_t>& done) const
{
    return std::all_of(done.begin(), done.end(), [this](size_t i) {
        const JobFailure failure = OutcomeOf(*m_jobs[i].job);
        return failure == JobFailure::None || failure == JobFailure::File;
    });
}

void UploadScheduler::StartWhileWriting(const std::vector<size_t>& done)
{
    // The next files are sent while these outcomes are drawn and logged: the window's
    // work overlaps the transfers instead of coming between them. The lines and
    // states still come in their order.
    std::vector<Running> finished;
    for (size_t i : done)
        finished.push_back(std::move(m_jobs[i]));
    m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(), [](const Running& running) { return !running.job; }),
                 m_jobs.end());
    size_t started = 0;
    const Launch launch = LaunchFree(started);
    for (Running& running : finished)
        WriteOutcome(running);
    finished.clear();  // their workers have ended: nothing to wait for
    if (started == 0 && (Unwritten() == 0 || launch == Launch::NoSettings)) {
        StartNextUpload();  // which ends the run
        return;
    }
    AnnounceStarts(started);
    m_view.UpdateStatusSummary();
}

bool UploadScheduler::WriteOutcomes(const std::vector<size_t>& done)
{
    // An outcome that pauses or ends the run does so once, after every outcome
    // collected now has been written.
    const Verdict verdict = WriteEach(done);
    if (verdict.refused) {
        EndOnRefusal(verdict.refusal);
        return false;
    }
    if (verdict.serverDown && m_state == RunState::Sending) {
        WithdrawRunning();
        BeginWait();
        ReleaseUpload();
        return false;
    }
    return true;
}

UploadScheduler::Verdict UploadScheduler::WriteEach(const std::vector<size_t>& done)
{
    Verdict verdict;
    for (size_t i : done) {
        const JobFailure failure = OutcomeOf(*m_jobs[i].job);
        if (failure == JobFailure::Refused && !verdict.refused) {
            verdict.refused = true;
            verdict.refusal = m_jobs[i].job->Cause();
        }
        verdict.serverDown = verdict.serverDown || failure == JobFailure::Server;
        WriteOutcome(m_jobs[i]);
    }
    return verdict;
}

void UploadScheduler::WriteOutcome(Running& running)
{
    // The item may have been moved or removed since the job started: its outcome goes
    // into the row where it stands now (none for a removed one). The line names the
    // file that was sent, whatever the row's path says by now.
    const long row = m_queue.FindById(running.item);
    const wxString& path = running.path;
    m_runBytesDone += running.job->BytesSent();
    running.written = true;
    const JobFailure failure = OutcomeOf(*running.job);
    switch (failure) {
    case JobFailure::Aborted:
        MarkRow(row, ItemState::Aborted);
        Log(LogMsg::CanceledFileUpload, path);
        return;
    case JobFailure::None:
        running.job->Uploaded();
        WriteUploaded(row, path);
        return;
    case JobFailure::Server:
        // The file is not at fault: it keeps its place and its turn.
        WriteFailed(row, path, running.job->Result(), ItemState::Ready);
        return;
    case JobFailure::File:
    case JobFailure::Refused:
        WriteFailed(row, path, running.job->Result(), ItemState::Failed);
        m_notices.FileEnded(failure);
        return;
    }
}

void UploadScheduler::WriteUploaded(long row, const wxString& path)
{
    m_retryDelay = kFirstRetryDelay;
    m_notices.FileEnded(JobFailure::None);
    Log(LogMsg::CompletedFileUpload, path);
    // Uploaded, and gone at once: the row's listeners hear once that it left.
    if (row >= 0)
        m_view.RemoveItem(row);
}

void UploadScheduler::WriteFailed(long row, const wxString& path, const wxString& result, ItemState state)
{
    MarkRow(row, state);
    Log(LogMsg::FailedFileUpload, path);
    m_view.WriteLogLine(FormatResultLine(LogTimeStamp(), result));
}

void UploadScheduler::MarkRow(long row, ItemState state)
{
    if (row >= 0)
        m_view.SetItemStatus(row, state);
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

void UploadScheduler::WithdrawRunning()
{
    // All are cut off first, so that their workers end side by side.
    for (Running& running : m_jobs)
        if (!running.written)
            running.job->Abort();
    for (Running& running : m_jobs) {
        if (running.written)
            continue;
        running.job->Wait();
        if (OutcomeOf(*running.job) == JobFailure::None) {
            WriteOutcome(running);  // it got through before the cut
            continue;
        }
        MarkRow(m_queue.FindById(running.item), ItemState::Ready);
        m_runBytesDone += running.job->BytesSent();
        running.written = true;
    }
}

void UploadScheduler::BeginWait()
{
    const auto delay = m_retryDelay;
    m_retryDelay = std::min(m_retryDelay * 2, kLongestRetryDelay);
    m_state = RunState::Waiting;
    m_retryAt = m_now() + delay;
    const wxString at = (wxDateTime::Now() + wxTimeSpan::Seconds(delay.count())).Format("%H:%M:%S");
    Log(LogMsg::RetryScheduled, at, static_cast<int>(delay.count()));
    m_view.WakeAfter(delay);
    if (const auto notice = m_notices.ServerUnreachable(m_now(), at))
        m_view.ShowNotice(*notice);
}

void UploadScheduler::EndOnRefusal(JobCause refusal)
{
    // Every further file would be refused the same way: the others are let go, and
    // the line says what to check.
    const LogMsg advice = RefusalAdvice(refusal);
    WithdrawRunning();
    Log(advice);
    EndRun();
    if (const auto notice = m_notices.RunRefused(advice))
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
    m_state = RunState::Idle;
    m_view.SetTicking(false);
    m_starter.ReleaseKept();
}

void UploadScheduler::CheckStopRequest()
{
    if (HasUnfinished()) {
        Log(LogMsg::WaitingForUpload);
        return;
    }
    // A finished job whose outcome no tick has written yet gets it written now, so
    // its item never stays "Uploading" after the run has ended.
    if (Unwritten() > 0)
        WriteOutcomes(PollUpload());
    // The counts follow the last outcomes: the files that were being sent no longer
    // count as remaining.
    EndRun();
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
    if (row < 0)
        return Launch::NothingReady;
    bool isUtf8 = false;
    std::string path = m_queue.PathBytes(row, &isUtf8);
    Running running;
    running.path = m_queue.GetCell(row, COL_PATH);
    // A path kept as the bytes of a file name goes to the file system as it is; one
    // kept as UTF-8 text (typed in, say) as the file-name conversion makes it.
    if (isUtf8)
        path = ToNarrow(running.path);
    running.job =
        m_starter.StartUpload(path, m_queue.GetCell(row, COL_DIRPART), FoundAt(m_queue.OriginAt(row).get(), path),
                              [this] { m_view.WakeFromWorker(); });
    if (!running.job)
        return Launch::NoSettings;
    running.item = m_queue.IdAt(row);
    m_jobs.push_back(std::move(running));
    // No longer "Ready": the next start takes the item below.
    m_view.SetItemStatus(row, ItemState::Uploading);
    return Launch::Started;
}

void UploadScheduler::AnnounceStarts(size_t started)
{
    bool announced = false;
    for (size_t i = m_jobs.size() - std::min(started, m_jobs.size()); i < m_jobs.size(); ++i) {
        if (m_queue.FindById(m_jobs[i].item) < 0)
            continue;
        Log(LogMsg::StartingFileUpload, m_jobs[i].path);  // as it started, on this same tick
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
    m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(), [](const Running& running) { return running.written; }),
                 m_jobs.end());
}

void UploadScheduler::AbortAllUploads()
{
    for (Running& running : m_jobs)
        running.job->Abort();
}

bool UploadScheduler::AbortUploadAt(long row)
{
    for (Running& running : m_jobs) {
        if (!running.written && m_queue.FindById(running.item) == row) {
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
        if (running.written)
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

LogMsg RefusalAdvice(JobCause cause)
{
    if (cause == JobCause::PortInvalid)
        return LogMsg::RunStoppedPort;
    if (cause == JobCause::SecureSetupFailed || cause == JobCause::PeerNotTrusted ||
        cause == JobCause::HandshakeRefused)
        return LogMsg::RunStoppedCertificate;
    // The login, the share, or a refusal with no advice of its own.
    return LogMsg::RunStoppedLogin;
}
