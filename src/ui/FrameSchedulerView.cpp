// What the scheduler shows, drawn by the frame: item states, log lines, the status
// bar, and the clock of the run.
#include <wx/statusbr.h>

#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "ui/BRMTimer.h"
#include "ui/MainLoopWake.h"

namespace {
constexpr int kProgressIntervalMs = 500;
}  // namespace

void BRMFrame::SetItemStatus(long row, const wxString& status)
{
    m_list->SetCellText(row, COL_STATUS, status);
}

void BRMFrame::RemoveItem(long row)
{
    m_list->RemoveItem(row);
}

void BRMFrame::WriteLogLine(const wxString& line)
{
    WriteLine(m_log, line);
}

void BRMFrame::SetTicking(bool on)
{
    if (on) {
        m_timer->Start(BRMTimer::IntervalMs(), false);
        // The figures of a big upload move more often than the dots.
        if (BRMTimer::ImmediateTicks()) {
            m_progressTimer.Start(kProgressIntervalMs, false);
            HoldActivityLogLines(m_log, true);
            m_list->HoldRowCount(true);
            m_redraw->Start();
        }
    } else {
        m_progressText.clear();
        m_redraw->Stop();
        m_list->HoldRowCount(false);
        HoldActivityLogLines(m_log, false);
        m_timer->Stop();
        m_retryTimer.Stop();
        m_progressTimer.Stop();
    }
}

void BRMFrame::WakeFromWorker()
{
    // Any thread: the toolkit's event queue carries the call to the main thread.
    if (!BRMTimer::ImmediateTicks())
        return;
    CallAfter(&BRMFrame::OnWake);
    HandOutQueuedCallsSoon();
}

void BRMFrame::WakeAfter(std::chrono::milliseconds delay)
{
    if (BRMTimer::ImmediateTicks())
        m_retryTimer.StartOnce(static_cast<int>(delay.count()));
}

void BRMFrame::OnWake()
{
    if (m_scheduler && m_scheduler->IsRunning())
        m_scheduler->Notify();
}

void BRMFrame::OnProgress()
{
    if (!m_scheduler)
        return;
    const RunProgress progress = m_scheduler->Progress();
    if (progress.row < 0)
        return;
    m_list->SetCellText(progress.row, COL_STATUS, progress.statusText);
    m_progressText = ProgressSuffix(progress.bytesLeft, progress.bytesPerSecond);
    if (!m_redraw->IsRunning())
        DrawHeldBack();
}

void BRMFrame::ReleaseUpload()
{
    m_scheduler->ReleaseUpload();
}

void BRMFrame::UpdateStatusSummary()
{
    const UploadQueue& queue = m_list->Queue();
    // The file being sent still counts as remaining, as it did when its run chose it,
    // until its outcome is written: a file sent on a connection that was ready may
    // be done before the summary of its own start is drawn.
    const bool sending = m_scheduler->JobRow() >= 0;
    const size_t remaining = queue.ReadyCount() + (sending ? 1 : 0);
    m_summary = remaining > 0 ? wxString::Format("%zu File(s) Remaining", remaining) : wxString("Upload Completed.");
    m_failedText = wxString::Format("%zu File(s) Failed", queue.FailedCount());
    // During a fast run the status bar follows at the throttle's pace.
    if (!m_redraw->IsRunning())
        DrawHeldBack();
}

void BRMFrame::RefreshStatusSummary()
{
    if (!m_summary.empty())
        UpdateStatusSummary();
}

void BRMFrame::DrawHeldBack()
{
    m_list->DrawRowCount();
    FlushActivityLogLines();
    const wxString first = m_summary + m_progressText;
    if (!m_summary.empty() && GetStatusBar()->GetStatusText(0) != first)
        SetStatusText(first, 0);
    if (!m_failedText.empty() && GetStatusBar()->GetStatusText(1) != m_failedText)
        SetStatusText(m_failedText, 1);
}
