#pragma once

#include <wx/ipc.h>

#include <Poco/Mutex.h>

// The file hand-over service: another program on this computer connects with the topic
// "Tarnwick" and asks for one path per request; each path joins the upload list as a
// command-line path would, and the answer is "SUCCESS" (8 bytes with its zero byte,
// whatever the data format asked for). An empty item, or one longer than any path
// (4095 bytes), is refused with the toolkit's failure code and one log line; the
// connection stays open. Each path brings the window forward. The toolkit delivers
// the callbacks on the main thread.
class BRMIPCServer : public wxServer {
public:
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;
};

class BRMIPCConnection : public wxConnection {
public:
    BRMIPCConnection();

    const void* OnRequest(const wxString& topic, const wxString& item, size_t* size, wxIPCFormat format) override;
    // A poke of the item "activation" asks for the window, with the data as the
    // activation token the other start was given (none when empty). Any other poke is
    // refused, as it always was.
    bool OnPoke(const wxString& topic, const wxString& item, const void* data, size_t size,
                wxIPCFormat format) override;

private:
    char m_buffer[4096];  // the toolkit reads execute and poke data into it
    Poco::Mutex m_lock;   // held while a path is added
};

// The item of the poke that asks for the window.
extern const char* const kActivationItem;

// Where the service "4242" lives: the gate's socket, which other programs use, and the
// toolkit server's own socket behind it, both in the runtime folder `dir`.
wxString HandOverSocketPath(const wxString& dir, const wxString& service);
wxString HandOverServerPath(const wxString& dir, const wxString& service);
