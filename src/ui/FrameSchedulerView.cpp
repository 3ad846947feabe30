// What the scheduler shows, drawn by the frame: item states, log lines, the status
// bar, and the clock of the run.
#include <wx/statusbr.h>

#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "ui/BRMTimer.h"

namespace {
constexpr int kProgressIntervalMs = 500;
} // namespace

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
        if (BRMTimer::ImmediateTicks())
            m_progressTimer.Start(kProgressIntervalMs, false);
    } else {
        m_timer->Stop();
        m_retryTimer.Stop();
        m_progressTimer.Stop();
    }
}

void BRMFrame::WakeFromWorker()
{
    // Any thread: the toolkit's event queue carries the call to the main thread.
    if (BRMTimer::ImmediateTicks())
        CallAfter(&BRMFrame::OnWake);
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
    SetStatusText(m_summary + ProgressSuffix(progress.bytesLeft, progress.bytesPerSecond), 0);
}

void BRMFrame::ReleaseUpload()
{
    m_scheduler->ReleaseUpload();
}

void BRMFrame::UpdateStatusSummary()
{
    const UploadQueue& queue = m_list->Queue();
    const size_t remaining = queue.ReadyCount();
    m_summary = remaining > 0 ? wxString::Format("%zu File(s) Remaining", remaining) : wxString("Upload Completed.");
    SetStatusText(m_summary, 0);
    SetStatusText(wxString::Format("%zu File(s) Failed", queue.FailedCount()), 1);
}
