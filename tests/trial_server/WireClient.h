#pragma once

#include <chrono>
#include <string>

#include <Poco/Net/StreamSocket.h>

// One client connection to the trial server that writes requests byte by byte as
// the test builds them and reads answers one at a time, so a test sees which
// requests share a connection and when the server closes it. Plain or TLS.
class WireClient {
public:
    // TLS without checking the server's certificate: the server is ours.
    WireClient(int port, bool secure = false);

    struct Answer {
        int status = 0;
        std::string head;  // status line and headers
        std::string body;
        std::string Header(const std::string& name) const;  // "" when missing
    };

    void Send(const std::string& bytes);
    // The next whole answer (Content-Length framed); status 0 when the server
    // closed the connection or nothing came within the deadline.
    Answer Read(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // True once the server has closed, within the deadline; anything else that
    // arrives meanwhile is kept in `extra`.
    bool WaitForClose(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    const std::string& extra() const { return m_buffer; }

    Poco::Net::StreamSocket& socket() { return m_socket; }

private:
    bool Fill(std::chrono::steady_clock::time_point until);  // false: closed or out of time

    Poco::Net::StreamSocket m_socket;
    std::string m_buffer;
    bool m_closed = false;
};

// An upload request for the account alice to the share Photos, with its body as
// one part holding `content`. `framing` is "length" or "chunked"; `extraHeaders`
// are whole header lines ending in CRLF.
std::string UploadRequest(const std::string& name, const std::string& content, const std::string& framing = "length",
                          const std::string& extraHeaders = "", const std::string& version = "HTTP/1.1",
                          const std::string& password = "s3cr:et");
