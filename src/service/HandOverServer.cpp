/*
 * Serves the hand-over socket from one thread: it accepts clients, lets their HandOverConnection
 * objects do the reading and writing, and passes the entries on to a HandOverSink in batches. Only
 * one batch is out at a time. Listed, called from another thread, records the batch's seq under a
 * mutex and wakes the loop through an eventfd; the loop then credits each client with its share
 * and may send the next batch. Apart from that seq and the stop flag, the running state belongs to
 * the server thread and needs no lock.
 */
#include "service/HandOverServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "service/HandOverConnection.h"

using Clock = HandOverConnection::Clock;

// Holds the sink by reference, so the sink must outlive the loop and its thread.
class BRMHandOverServer::Loop {
public:
    Loop(const std::string& path, HandOverSink& sink, HandOverLimits limits)
        : m_path(path), m_sink(sink), m_limits(limits)
    {
    }

    ~Loop()
    {
        // The thread is joinable only after a successful Start. It must be joined before anything
        // below is torn down, because Run uses the clients and both descriptors without a lock.
        if (m_thread.joinable()) {
            m_stopping = true;
            Wake();
            m_thread.join();
        }
        m_clients.clear();
        // Set only at the end of a successful Start, so a server that failed to start does not
        // remove whatever stands at the path.
        if (m_listener >= 0) {
            ::close(m_listener);
            ::unlink(m_path.c_str());
        }
        if (m_wake >= 0)
            ::close(m_wake);
    }

    bool Start(std::string& why);
    void Listed(std::uint64_t seq)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Keeping just the latest seq is enough, since no second batch goes out before the
            // first is listed.
            m_listedSeq = seq;
        }
        Wake();
    }

private:
    void Wake()
    {
        const std::uint64_t one = 1;
        // The eventfd does not block: if its counter is full the write fails, but then a wake-up
        // is already pending.
        while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void Run();
    void Accept();
    void TakeListed();
    void DeliverNext();

    const std::string m_path;
    HandOverSink& m_sink;
    const HandOverLimits m_limits;
    int m_listener = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};

    std::mutex m_mutex;
    std::uint64_t m_listedSeq = 0;  // guarded by m_mutex

    // The server thread's own.
    std::map<std::uint64_t, std::unique_ptr<HandOverConnection>> m_clients;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_lastServed = 0;                                  // where the next batch starts its turns
    std::uint64_t m_seq = 0;                                         // of the batch out, or the last one
    bool m_out = false;                                              // a batch is with the window
    std::vector<std::pair<std::uint64_t, std::size_t>> m_outCounts;  // its entries by client
};

bool BRMHandOverServer::Loop::Start(std::string& why)
{
    if (m_path.size() > kLongestSocketPath) {
        why = "the path is longer than a socket's path may be (" + std::to_string(kLongestSocketPath) + " bytes)";
        return false;
    }
    if (!ClearForSocket(m_path, why))
        return false;
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_wake < 0 || fd < 0) {
        why = std::string("no socket can be made: ") + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The length check above makes this fit: 107 bytes and the zero fill the 108 of sun_path.
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        why = std::string("the socket cannot be made: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // The folder already keeps others out; the socket itself says so too.
    ::chmod(m_path.c_str(), 0600);
    if (::listen(fd, SOMAXCONN) != 0) {
        why = std::string("the socket cannot listen: ") + std::strerror(errno);
        ::close(fd);
        ::unlink(m_path.c_str());
        return false;
    }
    // Stored before the thread starts, because Run reads the descriptors without a lock.
    m_listener = fd;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Each pass takes in a listed batch first, then does the socket work, drops finished clients and
// delivers last, so a batch listed in this pass can be followed by the next one at once.
void BRMHandOverServer::Loop::Run()
{
    std::vector<pollfd> fds;
    std::vector<HandOverConnection*> polled;
    while (!m_stopping) {
        fds.clear();
        polled.clear();
        fds.push_back({m_wake, POLLIN, 0});
        // poll ignores an entry of -1. At the client limit the listener is masked this way, as
        // waiting connections would otherwise end every poll at once, while slots 0 and 1 keep
        // their meaning.
        fds.push_back({m_clients.size() < m_limits.clients ? m_listener : -1, POLLIN, 0});
        Clock::time_point next = Clock::time_point::max();
        for (auto& entry : m_clients) {
            HandOverConnection& c = *entry.second;
            if (c.Fd() < 0)
                continue;
            // A client neither read nor written is left out: a hung-up one would
            // otherwise wake the loop at once, again and again.
            const short events = static_cast<short>((c.WantsInput() ? POLLIN : 0) | (c.Writing() ? POLLOUT : 0));
            fds.push_back({events ? c.Fd() : -1, events, 0});
            // Pushed in step with fds, so polled[i] belongs to fds[i + 2].
            polled.push_back(&c);
            if (!c.Busy())
                next = std::min(next, c.Deadline());
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            // The cast drops part of a millisecond, so one is added to wake after the deadline and
            // not just before it: 2.7 ms left becomes 2, then 3. A deadline already past gives 0,
            // and a distant one is looked at again after a minute.
            timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
        }
        // After an interruption the pass goes on with no events set, so only deadlines and
        // delivery are dealt with.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return;
        if (fds[0].revents) {
            std::uint64_t count;
            while (::read(m_wake, &count, sizeof count) > 0) {
            }
            TakeListed();
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            const short revents = fds[i + 2].revents;
            // The pointer is still good here, as clients are erased only further down.
            HandOverConnection& c = *polled[i];
            if (revents & POLLOUT)
                c.Write();
            // poll reports a hang-up or error even when only POLLOUT was asked for, so WantsInput
            // decides whether to read.
            if ((revents & (POLLIN | POLLHUP | POLLERR)) && c.WantsInput())
                c.Read();
        }
        if (fds[1].revents)
            Accept();
        const Clock::time_point now = Clock::now();
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            it->second->Check(now);
            it = it->second->Finished() ? m_clients.erase(it) : std::next(it);
        }
        DeliverNext();
    }
}

void BRMHandOverServer::Loop::Accept()
{
    // Takes connections until none is waiting or the limit is reached; the rest stay in the listen
    // queue.
    while (m_clients.size() < m_limits.clients) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Ids only grow and are not reused, so a count kept for a client that has gone cannot be
        // credited to a newer one.
        m_clients.emplace(m_nextId++, std::make_unique<HandOverConnection>(fd, m_limits));
    }
}

void BRMHandOverServer::Loop::TakeListed()
{
    std::uint64_t listed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        listed = m_listedSeq;
    }
    // A wake-up may come with no new seq, and a seq may be reported twice; both end here.
    if (!m_out || listed != m_seq)
        return;
    m_out = false;
    for (const auto& count : m_outCounts) {
        // The client may have been dropped while its batch was out; its count is then simply
        // forgotten.
        const auto it = m_clients.find(count.first);
        if (it != m_clients.end())
            it->second->Listed(count.second);
    }
    m_outCounts.clear();
}

void BRMHandOverServer::Loop::DeliverNext()
{
    if (m_out || m_stopping)
        return;
    HandOverBatch batch;
    std::vector<std::pair<std::uint64_t, std::size_t>> counts;  // entries by client
    // One entry from each client in turn, starting after the one that had the first
    // turn last time.
    bool any = true;
    // Works even if that client has gone: with clients 3, 5 and 9 and 5 served last, the turns run
    // 9, 3, 5. The initial 0 lies below every id, so the first batch starts at the lowest.
    auto turn = m_clients.upper_bound(m_lastServed);
    // Ends when the batch is full or a whole round has found no entry.
    while (any && batch.entries.size() < m_limits.batch) {
        any = false;
        for (std::size_t n = 0; n < m_clients.size() && batch.entries.size() < m_limits.batch; ++n, ++turn) {
            if (turn == m_clients.end())
                turn = m_clients.begin();
            HandOverConnection& c = *turn->second;
            if (!c.HasEntry())
                continue;
            // Only the first giver is remembered. With clients 1, 2, 3 and room for four entries,
            // the batch takes 1, 2, 3, 1 and the next one starts at 2.
            if (batch.entries.empty())
                m_lastServed = turn->first;
            batch.entries.push_back(c.TakeEntry());
            const auto counted = std::find_if(counts.begin(), counts.end(),
                                              [&](const auto& count) { return count.first == turn->first; });
            if (counted == counts.end())
                counts.emplace_back(turn->first, 1);
            else
                ++counted->second;
            any = true;
        }
    }
    if (batch.entries.empty())
        return;
    // The batch is recorded as out before it is delivered. No lock is held during Deliver, so the
    // sink may even call Listed from inside it.
    batch.seq = ++m_seq;
    m_out = true;
    m_outCounts = std::move(counts);
    m_sink.Deliver(std::move(batch));
}

BRMHandOverServer::BRMHandOverServer(const std::string& path, HandOverSink& sink, HandOverLimits limits)
    : m_loop(std::make_unique<Loop>(path, sink, limits))
{
}

// Defined here because destroying the unique_ptr needs the complete Loop type.
BRMHandOverServer::~BRMHandOverServer() = default;

bool BRMHandOverServer::Start(std::string& why)
{
    return m_loop->Start(why);
}

void BRMHandOverServer::Listed(std::uint64_t seq)
{
    m_loop->Listed(seq);
}

bool ClearForSocket(const std::string& path, std::string& why)
{
    struct stat st;
    // lstat does not follow a link, so a link to a socket is seen as a link and refused.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        why = std::string("it cannot be examined: ") + std::strerror(errno);
        return false;
    }
    // Only a socket is ours to replace: a file of the same name is the user's.
    if (!S_ISSOCK(st.st_mode)) {
        why = "something that is not a socket is in its place; it was left as it is";
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        why = std::string("an old socket in its place cannot be removed: ") + std::strerror(errno);
        return false;
    }
    return true;
}
