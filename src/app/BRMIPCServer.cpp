#include "app/BRMIPCServer.h"

#include "app/BRMApp.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"

namespace {
// "SUCCESS" and its zero byte are the 8 bytes a text request gets back. The zeros
// after it are for a request that asks for wide text: the toolkit then measures the
// answer by wide characters, and it must find a wide zero inside the buffer.
const char kSuccess[16] = "SUCCESS";
}  // namespace

wxConnectionBase* BRMIPCServer::OnAcceptConnection(const wxString& topic)
{
    if (topic != "Tarnwick")
        return nullptr;
    return new BRMIPCConnection;
}

BRMIPCConnection::BRMIPCConnection() : wxConnection(m_buffer, sizeof m_buffer) {}

const void* BRMIPCConnection::OnRequest(const wxString&, const wxString& item, size_t*, wxIPCFormat)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_lock);
    BRMFrame* frame = wxGetApp().m_frame;
    if (frame && frame->GetUploadList())
        frame->GetUploadList()->AddPath(item);
    return kSuccess;
}

wxString HandOverSocketPath(const wxString& dir, const wxString& service)
{
    return dir + "/Brindlemoor-" + service;
}

wxString HandOverServerPath(const wxString& dir, const wxString& service)
{
    return HandOverSocketPath(dir, service) + ".toolkit";
}
