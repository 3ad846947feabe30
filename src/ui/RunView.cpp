#include "ui/RunView.h"

#include <wx/translation.h>

#include <wx/frame.h>
#include <wx/statusbr.h>

#include "config/RunSettings.h"
#include "ui/ActivityLog.h"
#include "ui/BRMListCtrl.h"
#include "ui/BRMNotifier.h"
#include "ui/BRMTimer.h"
#include "ui/MainLoopWake.h"

namespace {
constexpr int kProgressIntervalMs = 500;
}  // namespace

RunView::RunView(wxFrame& frame, BRMListCtrl& list, ActivityLog& log, RunTiming timing)
    : m_frame(frame), m_list(list), m_queue(list.Uploads().Queue()), m_log(log), m_timing(timing),
      m_redraw([this] { DrawHeldBack(); }), m_counts(m_queue.Subscribe(*this))
{
    m_retryTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnWake(); });
    m_progressTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnProgress(); });
}

RunView::~RunView()
{
    m_retryTimer.Stop();
    m_progressTimer.Stop();
    m_redraw.Stop();
    if (m_timer)
        m_timer->Stop();
}

void RunView::Attach(UploadScheduler& scheduler)
{
    m_scheduler = &scheduler;
    m_timer = std::make_unique<BRMTimer>(scheduler);
}

void RunView::SetItemStatus(long row, ItemState state)
{
    m_queue.SetState(row, state);
}

void RunView::SetItemProgress(long row, const wxString& text)
{
    m_queue.SetProgress(row, text);
}

void RunView::RemoveItem(long row)
{
    // As the user's removal does, the row that takes its place is selected.
    if (row >= 0)
        m_queue.Remove(static_cast<size_t>(row));
    m_list.SelectInPlaceOf(row);
}

void RunView::WriteLogLine(const wxString& line)
{
    m_log.WriteLine(line);
}

void RunView::SetTicking(bool on)
{
    if (on) {
        m_timer->Start(m_timing.tickMs, false);
        // The figures of a big upload move more often than the dots.
        if (m_timing.immediateTicks) {
            m_progressTimer.Start(kProgressIntervalMs, false);
            m_log.Hold(true);
            m_list.HoldDrawing(true);
            m_redraw.Start();
        }
    } else {
        m_progressText.clear();
        m_redraw.Stop();
        m_list.HoldDrawing(false);
        m_log.Hold(false);
        m_timer->Stop();
        m_retryTimer.Stop();
        m_progressTimer.Stop();
    }
}

void RunView::WakeFromWorker()
{
    // Any thread: the toolkit's event queue carries the call to the main thread.
    if (!m_timing.immediateTicks)
        return;
    m_calls.CallAfter([this] { OnWake(); });
    HandOutQueuedCallsSoon();
}

void RunView::WakeAfter(std::chrono::milliseconds delay)
{
    if (m_timing.immediateTicks)
        m_retryTimer.StartOnce(static_cast<int>(delay.count()));
}

void RunView::ShowNotice(const Notice& notice)
{
    // Read afresh: unticking the box in Preferences silences the very next notice.
    if (!LoadDesktopSettings().notify)
        return;
    if (!m_notifier)
        m_notifier =
            std::make_unique<BRMNotifier>([this](LogMsg msg, const wxString& reason) { m_log.Write(msg, reason); });
    m_notifier->Show(notice);
}

void RunView::OnWake()
{
    if (m_scheduler && m_scheduler->IsRunning())
        m_scheduler->Notify();
}

void RunView::OnProgress()
{
    if (!m_scheduler)
        return;
    const RunProgress progress = m_scheduler->Progress();
    if (progress.rows.empty())
        return;
    for (const RowProgress& row : progress.rows)
        m_queue.SetProgress(row.row, row.statusText);
    m_progressText = ProgressSuffix(progress.bytesLeft, progress.bytesPerSecond);
    if (!m_redraw.IsRunning())
        DrawHeldBack();
}

void RunView::UpdateStatusSummary()
{
    const UploadQueue& queue = m_queue;
    // The files being sent still count as remaining, as they did when their run chose
    // them, until their outcomes are written: a file sent on a connection that was
    // ready may be done before the summary of its own start is drawn.
    const size_t remaining = queue.ReadyCount() + m_scheduler->SendingCount();
    // TRANSLATORS: the status bar's two fields. English has one form for all numbers.
    m_summary = remaining > 0 ? wxString::Format(wxPLURAL("%zu File(s) Remaining", "%zu File(s) Remaining", remaining),
                                                 remaining)
                              : wxString(_("Upload Completed."));
    m_failedText =
        wxString::Format(wxPLURAL("%zu File(s) Failed", "%zu File(s) Failed", queue.FailedCount()), queue.FailedCount());
    // During a fast run the status bar follows at the throttle's pace.
    if (!m_redraw.IsRunning())
        DrawHeldBack();
}

void RunView::RefreshStatusSummary()
{
    if (!m_summary.empty())
        UpdateStatusSummary();
}

void RunView::Settled(const UploadQueue&)
{
    RefreshStatusSummary();
}

void RunView::DrawHeldBack()
{
    m_list.DrawHeld();
    m_log.Flush();
    const wxString first = m_summary + m_progressText;
    if (!m_summary.empty() && m_frame.GetStatusBar()->GetStatusText(0) != first)
        m_frame.SetStatusText(first, 0);
    if (!m_failedText.empty() && m_frame.GetStatusBar()->GetStatusText(1) != m_failedText)
        m_frame.SetStatusText(m_failedText, 1);
}
