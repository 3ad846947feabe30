/*
 * Opens a loopback connection, plain or TLS, and exchanges raw HTTP bytes over it. Received bytes
 * gather in one buffer: Fill appends whatever the socket delivers, and Read cuts whole answers off
 * the front. What Read leaves there serves the next Read or shows up in extra(). Once the peer has
 * closed or failed, m_closed stays set and Fill no longer touches the socket. UploadRequest stands
 * apart and only builds the text that a test may pass to Send.
 */
#include "trial_server/WireClient.h"

#include <sstream>
#include <stdexcept>

#include <Poco/Net/Context.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/String.h>

#include "upload/UploadTestSupport.h"

namespace {

Poco::Net::StreamSocket Connect(int port, bool secure)
{
    const Poco::Net::SocketAddress address("127.0.0.1", static_cast<Poco::UInt16>(port));
    if (!secure)
        return Poco::Net::StreamSocket(address);
    // Built on the first secure connection and then shared by later ones.
    static const Poco::Net::Context::Ptr context(
        new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", Poco::Net::Context::VERIFY_NONE));
    return Poco::Net::SecureStreamSocket(address, context);
}

}  // namespace

WireClient::WireClient(int port, bool secure) : m_socket(Connect(port, secure)) {}

std::string WireClient::Answer::Header(const std::string& name) const
{
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        // getline splits at the line feed only, so the carriage return is still at the end. The
        // status line normally has no colon and is passed over.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto colon = line.find(':');
        if (colon != std::string::npos && Poco::icompare(line.substr(0, colon), name) == 0)
            return Poco::trim(line.substr(colon + 1));
    }
    return "";
}

void WireClient::Send(const std::string& bytes)
{
    for (std::size_t sent = 0; sent < bytes.size();) {
        // sendBytes may take only part of the data, so the loop goes on from the first unsent
        // byte.
        const int n = m_socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n <= 0)
            throw std::runtime_error("the trial server took no more bytes");
        sent += static_cast<std::size_t>(n);
    }
}

bool WireClient::Fill(std::chrono::steady_clock::time_point until)
{
    if (m_closed)
        return false;
    // Recomputed on each call from a fixed end point, so repeated calls share one deadline instead
    // of each getting the full time.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    char chunk[16384];
    try {
        m_socket.setReceiveTimeout(Poco::Timespan(left.count()));
        const int n = m_socket.receiveBytes(chunk, sizeof chunk);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    } catch (const Poco::TimeoutException&) {
        return false;
    } catch (const Poco::Exception&) {
        m_closed = true;  // reset
        return false;
    }
}

WireClient::Answer WireClient::Read(std::chrono::milliseconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto end = m_buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            Answer answer;
            // Keeps the CRLF of the last header line. With "HTTP/1.1 200 OK" and "Content-Length:
            // 5", end is 34, head takes 36 bytes and the answer is whole at 34 + 4 + 5 = 43.
            answer.head = m_buffer.substr(0, end + 2);
            const std::string length = answer.Header("Content-Length");
            const std::size_t size = length.empty() ? 0 : std::stoul(length);
            if (m_buffer.size() >= end + 4 + size) {
                answer.body = m_buffer.substr(end + 4, size);
                answer.status = std::stoi(answer.head.substr(answer.head.find(' ') + 1, 3));
                // Removes this answer alone; bytes of a following one stay buffered.
                m_buffer.erase(0, end + 4 + size);
                return answer;
            }
        }
        // The buffer is searched before this, so an answer that has already arrived is returned
        // even after a close. On failure, a partial answer stays in the buffer.
        if (!Fill(until))
            return Answer{};
    }
}

bool WireClient::WaitForClose(std::chrono::milliseconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Fill's result is ignored because incoming data must not end the wait; only a close or the
    // deadline does.
    while (!m_closed && std::chrono::steady_clock::now() < until)
        Fill(until);
    return m_closed;
}

std::string UploadRequest(const std::string& name, const std::string& content, const std::string& framing,
                          const std::string& extraHeaders, const std::string& version, const std::string& password)
{
    const std::string body = "--B\r\nContent-Disposition: " + AttachmentDisposition(name) +
                             "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--B--\r\n";
    std::string request = "POST /app/brindlemoor/upload?directory=something&dirname=Photos%2F%2F&sharename=Photos " +
                          version + "\r\nHost: 127.0.0.1\r\nAuthorization: " + VelmorAuthorization("alice", password) +
                          "\r\nContent-Type: multipart/form-data; boundary=\"B\"\r\n" + extraHeaders;
    if (framing == "chunked") {
        std::ostringstream chunked;
        // Two chunks, so that a chunk boundary falls inside the part.
        const std::size_t half = body.size() / 2;
        // std::hex stays in force for the second size too. A body of 301 bytes gives chunks of 150
        // and 151, written as 96 and 97, then the zero chunk that ends it.
        chunked << std::hex << half << "\r\n"
                << body.substr(0, half) << "\r\n"
                << (body.size() - half) << "\r\n"
                << body.substr(half) << "\r\n0\r\n\r\n";
        return request + "Transfer-Encoding: chunked\r\n\r\n" + chunked.str();
    }
    return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
