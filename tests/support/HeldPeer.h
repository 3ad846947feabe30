#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <Poco/Net/ServerSocket.h>

// A scripted HTTP peer on a free loopback port that takes each request in whole
// and holds its answer until the test releases it: lets a test look at an upload
// while it is in flight. Every connection is served as its bytes come, one request
// per connection.
class HeldPeer {
public:
    // Port 0 takes a free port; a fixed port throws when it is taken.
    explicit HeldPeer(int port = 0);
    ~HeldPeer();
    HeldPeer(const HeldPeer&) = delete;
    HeldPeer& operator=(const HeldPeer&) = delete;

    int port() const { return m_port; }

    // Answers the request being held (and every later one) with this status and body.
    void Release(int status = 200, const std::string& body = "FILE UPLOAD: OK");
    // Holds the answers of the requests that come from now on.
    void Hold();

    int requestsSeen() const { return m_requests.load(); }
    // Connections the client closed before sending a byte.
    int closedUnused() const { return m_closedUnused.load(); }
    int requestsAnswered() const { return m_answered.load(); }
    std::string lastRequest() const;

private:
    void Serve();

    Poco::Net::ServerSocket m_socket;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_held{true};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_closedUnused{0};
    mutable std::mutex m_mutex;
    int m_status = 200;
    std::string m_body;
    std::string m_last;
};
