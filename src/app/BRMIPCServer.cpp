#include "app/BRMIPCServer.h"

#include <algorithm>
#include <climits>

#include <wx/app.h>

#include "app/BRMApp.h"
#include "core/NarrowText.h"
#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "ui/MainLoopWake.h"

// Lives on the main thread only; a queued call that finds it gone does nothing.
struct BRMIPCServer::Window {
    BRMHandOverServer* server;

    void TakeIn(const HandOverBatch& batch) const
    {
        BRMFrame* frame = wxGetApp().m_frame;
        // A window that is closing lists nothing, and says nothing is listed.
        if (!frame || !frame->GetUploadList() || wxGetApp().GetTopWindow() != frame)
            return;
        ActivityLog& log = frame->GetActivityLog();
        const auto count = [](std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); };
        // The paths of one batch are one addition.
        const UploadList::Batch addition(frame->Uploads());
        for (const HandOverEntry& entry : batch.entries) {
            switch (entry.kind) {
            case HandOverEntry::Kind::Path:
                // The item's bytes name the file, as a command-line argument's do.
                frame->GetUploadList()->AddPath(FromNarrow(entry.path));
                frame->ComeForwardForPath();
                break;
            case HandOverEntry::Kind::Activation: frame->ComeForward(entry.token); break;
            case HandOverEntry::Kind::Empty: log.Write(LogMsg::HandOverEmpty); break;
            case HandOverEntry::Kind::TooLong: log.WriteCount(LogMsg::HandOverTooLong, count(entry.count)); break;
            case HandOverEntry::Kind::CutOff: log.WriteCount(LogMsg::HandOverCutOff, count(entry.count)); break;
            }
        }
        server->Listed(batch.seq);
    }
};

BRMIPCServer::BRMIPCServer(const std::string& socketPath)
    : m_window(std::make_shared<Window>()), m_server(socketPath, *this)
{
    m_window->server = &m_server;
}

BRMIPCServer::~BRMIPCServer() = default;

bool BRMIPCServer::Start(std::string& why)
{
    return m_server.Start(why);
}

void BRMIPCServer::Deliver(HandOverBatch batch)
{
    // The server's thread: only the toolkit's event queue crosses to the window.
    std::weak_ptr<Window> window = m_window;
    wxTheApp->CallAfter([window, batch = std::move(batch)] {
        if (const std::shared_ptr<Window> alive = window.lock())
            alive->TakeIn(batch);
    });
    HandOutQueuedCallsSoon();
}

wxString HandOverSocketPath(const wxString& dir, const wxString& service)
{
    return dir + "/Brindlemoor-" + service;
}
