#include "support/HeldPeer.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

HeldPeer::HeldPeer(int port) : m_socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)))
{
    m_port = m_socket.address().port();
    m_thread = std::thread([this] { Serve(); });
}

HeldPeer::~HeldPeer()
{
    m_quit = true;
    m_thread.join();
}

void HeldPeer::Release(int status, const std::string& body)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = status;
        m_body = body;
    }
    m_held = false;
}

void HeldPeer::Hold()
{
    m_held = true;
}

std::string HeldPeer::lastRequest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

void HeldPeer::Serve()
{
    const Poco::Timespan tick(0, 20 * 1000);
    while (!m_quit) {
        if (!m_socket.poll(tick, Poco::Net::Socket::SELECT_READ))
            continue;
        Poco::Net::StreamSocket connection;
        try {
            connection = m_socket.acceptConnection();
        } catch (...) {
            continue;
        }
        std::string request;
        bool counted = false;
        bool complete = false;
        try {
            while (!m_quit) {
                if (connection.poll(tick, Poco::Net::Socket::SELECT_READ)) {
                    char buffer[65536];
                    const int n = connection.receiveBytes(buffer, sizeof buffer);
                    if (n <= 0)
                        break;  // the client went away
                    request.append(buffer, static_cast<size_t>(n));
                    if (!counted && request.find("\r\n\r\n") != std::string::npos) {
                        counted = true;
                        ++m_requests;
                    }
                    // A chunked body ends with the zero-length chunk.
                    complete = request.size() >= 5 && request.compare(request.size() - 5, 5, "0\r\n\r\n") == 0;
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_last = request;
                    }
                }
                if (complete && !m_held) {
                    std::string status, body;
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        status = std::to_string(m_status);
                        body = m_body;
                    }
                    const std::string answer = "HTTP/1.1 " + status +
                                               " Answer\r\nContent-Length: " + std::to_string(body.size()) +
                                               "\r\nConnection: close\r\n\r\n" + body;
                    connection.sendBytes(answer.data(), static_cast<int>(answer.size()));
                    ++m_answered;
                    break;
                }
            }
        } catch (...) {
        }
        try {
            connection.close();
        } catch (...) {
        }
    }
}
