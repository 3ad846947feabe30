#pragma once

#include <memory>
#include <string>

#include <wx/string.h>

#include "service/HandOverServer.h"

// The file hand-over service, joined to the window: another program on this computer
// connects with the topic "Tarnwick" and asks for one path per request; each path
// joins the upload list as a command-line path would, and the answer, once it is
// listed, is "SUCCESS" (8 bytes with its zero byte, whatever the data format asked
// for). An empty item, or one longer than any path (4095 bytes), is refused with the
// failure code and one log line; the connection stays open. A program that does not
// read its answers is cut off, with one log line.
//
// Another start of the program asks for the window with a poke of "activation" and
// the desktop's token for it: the window comes forward with that token. Paths handed
// over without it (by an older start, or another program) bring the window forward
// too, once for the paths that come together.
//
// The socket is served on a thread of its own (BRMHandOverServer); what it reads
// reaches the window a batch at a time through the toolkit's event queue, and is
// listed on the main thread between the window's own events.
class BRMIPCServer : public HandOverSink {
public:
    explicit BRMIPCServer(const std::string& socketPath);
    ~BRMIPCServer() override;  // stops serving; a batch still queued for the window is dropped

    // Makes the socket and starts serving; false when it cannot, and `why` says why.
    bool Start(std::string& why);

    // The server's thread.
    void Deliver(HandOverBatch batch) override;

private:
    struct Window;
    std::shared_ptr<Window> m_window;  // the main thread's side, reached by queued calls
    BRMHandOverServer m_server;
};

// Where the service "4242" lives: the socket other programs use, in the runtime
// folder `dir`.
wxString HandOverSocketPath(const wxString& dir, const wxString& service);
