#pragma once

#include <string>

#include <Poco/Pipe.h>
#include <Poco/Process.h>

// The real delay link (build/brm-delay-link) as a child process on a free loopback
// port, forwarding to a target port on 127.0.0.1 with this round-trip time.
class DelayLinkProcess {
public:
    DelayLinkProcess(int targetPort, double roundTripMs);
    ~DelayLinkProcess();
    DelayLinkProcess(const DelayLinkProcess&) = delete;
    DelayLinkProcess& operator=(const DelayLinkProcess&) = delete;

    int port() const { return m_port; }

private:
    Poco::Pipe m_out;
    Poco::ProcessHandle* m_handle = nullptr;
    int m_port = 0;
};
