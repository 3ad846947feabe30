#include "ui/BRMTimer.h"

#include <wx/statusbr.h>

#include "core/NarrowText.h"
#include "config/ConnectionSettings.h"
#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "upload/UploadActivity.h"

int BRMTimer::s_intervalMs = 2000;

namespace {
std::string Utf8(const wxString& text)
{
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}
} // namespace

BRMTimer::BRMTimer(BRMFrame* frame, BRMListCtrl* list) : m_frame(frame), m_list(list) {}

void BRMTimer::Notify()
{
    if (PollUpload())
        return;
    if (CheckStopRequest())
        return;
    StartNextUpload();
}

long BRMTimer::JobRow() const
{
    if (!m_frame->m_upload)
        return -1;
    return m_list->FindRowById(m_jobItem);
}

bool BRMTimer::PollUpload()
{
    UploadActivity* job = m_frame->m_upload;
    if (!job)
        return false;

    const long row = JobRow();
    if (!job->isFinished()) {
        const wxString text = state::Uploading + wxString(job->nextProgressDots());
        if (row >= 0)
            m_list->SetCellText(row, COL_STATUS, text);
        return true;
    }

    // The item may have been edited, moved or removed since the job started: its
    // current row names the path the user sees; a removed item falls back to the
    // job's own path and its outcome goes into no row.
    const wxString path = row >= 0 ? m_list->GetCellText(row, COL_PATH) : FromNarrow(job->path());
    WriteOutcome(row, path, wxString::FromUTF8(job->result()));
    m_jobItem = kNoItem;
    return false;
}

void BRMTimer::WriteOutcome(long row, const wxString& path, const wxString& result)
{
    wxTextCtrl* log = m_frame->GetLog();
    if (result == "STOPPED") {
        if (row >= 0)
            m_list->SetCellText(row, COL_STATUS, state::Aborted);
        WriteLog(log, LogMsg::CanceledFileUpload, path);
    } else if (result.empty()) {
        if (row >= 0)
            m_list->SetCellText(row, COL_STATUS, state::Uploaded);
        WriteLog(log, LogMsg::CompletedFileUpload, path);
        if (row >= 0)
            m_list->RemoveItem(row);
    } else {
        if (row >= 0)
            m_list->SetCellText(row, COL_STATUS, state::Failed);
        WriteLog(log, LogMsg::FailedFileUpload, path);
        WriteResultLine(log, result);
    }
}

bool BRMTimer::CheckStopRequest()
{
    if (!m_stopRequested)
        return false;
    UploadActivity* job = m_frame->m_upload;
    if (!job || job->isFinished()) {
        // A finished job whose outcome no tick has written yet gets it written
        // now, so its item never stays "Uploading" after the run has ended.
        if (job && m_jobItem != kNoItem)
            PollUpload();
        m_frame->ReleaseUpload();
        Stop();
        return true;
    }
    WriteLog(m_frame->GetLog(), LogMsg::WaitingForUpload);
    return true;
}

void BRMTimer::StartNextUpload()
{
    m_frame->ReleaseUpload();
    m_frame->UpdateStatusSummary();

    const UploadQueue& queue = m_list->Queue();
    if (queue.empty()) {
        Stop();
        return;
    }

    long row = -1;
    for (size_t i = 0; i < queue.size(); ++i) {
        if (queue.at(i).status == state::Ready) {
            row = static_cast<long>(i);
            break;
        }
    }
    if (row < 0 || queue.at(static_cast<size_t>(row)).path.empty()) {
        Stop();
        return;
    }
    const UploadItem item = queue.at(static_cast<size_t>(row));

    bool ok = false;
    const ConnectionSettings settings = LoadConnectionSettings(&ok);
    if (!ok) {
        Stop();
        WriteLog(m_frame->GetLog(), LogMsg::ErrorGettingConfiguration);
        return;
    }
    const bool secure = settings.commMode == 1;

    m_list->SetCellText(row, COL_STATUS, state::Uploading);
    m_jobItem = item.id;
    m_frame->m_upload = new UploadActivity(static_cast<int>(row), ToNarrow(item.path), Utf8(settings.user),
                                           Utf8(settings.password), Utf8(settings.host), settings.port, secure,
                                           Utf8(settings.share), Utf8(settings.share + "/" + item.dirPart));
    m_frame->m_upload->activity().start();
    WriteLog(m_frame->GetLog(), LogMsg::StartingFileUpload, item.path);
}

void BRMFrame::ReleaseUpload()
{
    if (!m_upload)
        return;
    if (m_upload->activity().isRunning())
        m_upload->activity().stop();
    delete m_upload;  // waits for a body that has not yet returned
    m_upload = nullptr;
}

void BRMFrame::UpdateStatusSummary()
{
    int remaining = 0;
    int failed = 0;
    const UploadQueue& queue = m_list->Queue();
    for (size_t i = 0; i < queue.size(); ++i) {
        const wxString& status = queue.at(i).status;
        if (status == state::Ready)
            ++remaining;
        else if (status == state::Failed)
            ++failed;
    }
    SetStatusText(remaining > 0 ? wxString::Format("%d File(s) Remaining", remaining) : wxString("Upload Completed."), 0);
    SetStatusText(wxString::Format("%d File(s) Failed", failed), 1);
}
