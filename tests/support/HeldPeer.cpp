/*
 * Plays an HTTP server on one background thread, which alone touches the accepted connections.
 * Each pass of Serve() waits up to 20 ms for activity, adds new bytes to their connection's
 * request and, unless answers are held, answers and closes the connections whose request is
 * complete. The test's thread steers and watches it through atomics for flags and counts, and
 * through a mutex for the status, body and last request. Holding is on from the start, so nothing
 * is answered before the first Release().
 */
#include "support/HeldPeer.h"

#include <list>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

HeldPeer::HeldPeer(int port) : m_socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)))
{
    m_port = m_socket.address().port();
    // Started here and not in the initialiser list: Serve() uses members declared after m_thread,
    // which must be built first.
    m_thread = std::thread([this] { Serve(); });
}

HeldPeer::~HeldPeer()
{
    // Serve() looks at this flag after each select of at most 20 ms; requests still held then are
    // dropped unanswered.
    m_quit = true;
    m_thread.join();
}

void HeldPeer::Release(int status, const std::string& body)
{
    {
        // Status and body change together, and before the hold is lifted, so a held request cannot
        // get the old pair.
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
    // Every connection is taken as it comes and served as its bytes come: an
    // uploader may open its next connection before it sends on the current one.
    struct Connection {
        Poco::Net::StreamSocket socket;
        std::string request;
        bool counted = false;
        bool complete = false;
    };
    std::list<Connection> connections;
    const Poco::Timespan tick(0, 20 * 1000);
    while (!m_quit) {
        // select() cuts the list down to the sockets that are ready, so it is built anew on each
        // pass.
        Poco::Net::Socket::SocketList readable{m_socket}, writable, failed;
        for (const Connection& c : connections)
            readable.push_back(c.socket);
        if (Poco::Net::Socket::select(readable, writable, failed, tick) > 0) {
            for (const Poco::Net::Socket& ready : readable) {
                if (ready == m_socket) {
                    try {
                        connections.push_back(Connection{m_socket.acceptConnection()});
                    } catch (...) {
                    }
                    continue;
                }
                for (auto it = connections.begin(); it != connections.end(); ++it) {
                    if (!(it->socket == ready))
                        continue;
                    char buffer[65536];
                    int n = 0;
                    try {
                        n = it->socket.receiveBytes(buffer, sizeof buffer);
                    } catch (...) {
                        n = 0;
                    }
                    if (n <= 0) {  // the client went away
                        if (it->request.empty())
                            ++m_closedUnused;
                        it->socket.close();
                        connections.erase(it);
                        // erase() has made the iterator invalid, so the inner loop must end here.
                        break;
                    }
                    it->request.append(buffer, static_cast<size_t>(n));
                    // The whole request so far is searched, so a blank line split over two reads
                    // is still found.
                    if (!it->counted && it->request.find("\r\n\r\n") != std::string::npos) {
                        it->counted = true;
                        ++m_requests;
                    }
                    // A chunked body ends with the zero-length chunk.
                    it->complete =
                        it->request.size() >= 5 && it->request.compare(it->request.size() - 5, 5, "0\r\n\r\n") == 0;
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_last = it->request;
                    break;
                }
            }
        }
        // Reading above goes on during a hold; complete requests just wait in the list until a
        // later pass.
        if (m_held)
            continue;
        for (auto it = connections.begin(); it != connections.end();) {
            if (!it->complete) {
                ++it;
                continue;
            }
            // Copied out under the lock, so that a slow send does not block lastRequest() or
            // Release().
            std::string status, body;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                status = std::to_string(m_status);
                body = m_body;
            }
            const std::string answer = "HTTP/1.1 " + status +
                                       " Answer\r\nContent-Length: " + std::to_string(body.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body;
            try {
                it->socket.sendBytes(answer.data(), static_cast<int>(answer.size()));
                it->socket.close();
            } catch (...) {
            }
            ++m_answered;
            it = connections.erase(it);
        }
    }
}
