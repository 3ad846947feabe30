#include "app/HandOverClient.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <wx/ipc.h>
#include <wx/log.h>
#include <wx/socket.h>

#include "app/BRMIPCServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The toolkit's socket waits ten minutes for an answer by default; a running instance
// answers at once or not at all.
constexpr long kAnswerWithinSeconds = 30;
// A first instance that has just taken the instance lock makes its socket a moment later.
constexpr auto kServiceAppearsWithin = std::chrono::seconds(3);

class HandOverConnection : public wxConnection {
public:
    void LimitWaits()
    {
        if (m_sock)
            m_sock->SetTimeout(kAnswerWithinSeconds);
    }
    bool Alive() const { return m_sock && m_sock->IsConnected(); }
};

class HandOverClient : public wxClient {
public:
    wxConnectionBase* OnMakeConnection() override { return new HandOverConnection; }
};

std::unique_ptr<HandOverConnection> Connect(const wxString& socketPath)
{
    HandOverClient client;
    const auto giveUp = Clock::now() + kServiceAppearsWithin;
    for (;;) {
        auto* connection = static_cast<HandOverConnection*>(client.MakeConnection(wxString(), socketPath, "Tarnwick"));
        if (connection) {
            connection->LimitWaits();
            return std::unique_ptr<HandOverConnection>(connection);
        }
        if (Clock::now() >= giveUp)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

HandOverOutcome HandOverPaths(const wxString& socketPath, const std::vector<wxString>& paths,
                              const std::string& activationToken)
{
    // The toolkit's own complaints (a socket that is not there) would go to a message
    // box: the caller says what went wrong, on standard error.
    wxLogNull quiet;
    HandOverOutcome outcome;
    std::unique_ptr<HandOverConnection> connection = Connect(socketPath);
    if (!connection) {
        outcome.notReached = paths;
        return outcome;
    }
    // The token goes with its zero byte: data of no bytes at all is not sent whole.
    if (connection->Alive())
        connection->Poke(kActivationItem, activationToken.c_str(), activationToken.size() + 1, wxIPC_TEXT);
    for (const wxString& path : paths) {
        size_t size = 0;
        const void* answer = connection->Alive() ? connection->Request(path, &size, wxIPC_TEXT) : nullptr;
        if (answer && size == 8 && std::memcmp(answer, "SUCCESS", 8) == 0)
            continue;
        // A connection that still stands was answered with the failure code.
        (answer || connection->Alive() ? outcome.refused : outcome.notReached).push_back(path);
    }
    connection->Disconnect();
    return outcome;
}
