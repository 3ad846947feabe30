#include "app/BRMIPCServer.h"

#include "app/BRMApp.h"
#include "core/NarrowText.h"
#include "service/HandOverWire.h"
#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"

namespace {
// "SUCCESS" and its zero byte: the 8 bytes every request gets back, whatever data
// format it names (the toolkit would measure an answer of its own by the format, and
// send nothing at all for most of them).
const char kSuccess[] = "SUCCESS";
}  // namespace

const char* const kActivationItem = "activation";

wxConnectionBase* BRMIPCServer::OnAcceptConnection(const wxString& topic)
{
    if (topic != "Tarnwick")
        return nullptr;
    return new BRMIPCConnection;
}

BRMIPCConnection::BRMIPCConnection() : wxConnection(m_buffer, sizeof m_buffer) {}

const void* BRMIPCConnection::OnRequest(const wxString&, const wxString& item, size_t* size, wxIPCFormat)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_lock);
    BRMFrame* frame = wxGetApp().m_frame;
    // The gate hands the item on as the name its bytes are; these are those bytes.
    const std::string path = ToNarrow(item);
    // A refusal is the toolkit's failure code, on a connection that stays open. An
    // empty item names nothing, and one longer than any path cannot be a file: a
    // megabyte "path" would only make a row no one can read.
    switch (handover::CheckItem(path)) {
    case handover::ItemProblem::Empty:
        if (frame)
            frame->GetActivityLog().Write(LogMsg::HandOverEmpty);
        return nullptr;
    case handover::ItemProblem::TooLong:
        if (frame)
            frame->GetActivityLog().WriteCount(LogMsg::HandOverTooLong, static_cast<int>(path.size()));
        return nullptr;
    case handover::ItemProblem::None: break;
    }
    if (frame && frame->GetUploadList()) {
        frame->GetUploadList()->AddPath(item);
        frame->ComeForwardForPath();
    }
    *size = sizeof kSuccess;
    return kSuccess;
}

bool BRMIPCConnection::OnPoke(const wxString&, const wxString& item, const void* data, size_t size, wxIPCFormat)
{
    BRMFrame* frame = wxGetApp().m_frame;
    if (item != kActivationItem || !frame)
        return false;
    // The token ends at its zero byte.
    const char* text = static_cast<const char*>(data);
    std::string token(text ? text : "", text ? size : 0);
    token.resize(token.find('\0') == std::string::npos ? token.size() : token.find('\0'));
    frame->ComeForward(token);
    return true;
}

wxString HandOverSocketPath(const wxString& dir, const wxString& service)
{
    return dir + "/Brindlemoor-" + service;
}

wxString HandOverServerPath(const wxString& dir, const wxString& service)
{
    return HandOverSocketPath(dir, service) + ".toolkit";
}
