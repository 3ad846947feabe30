/*
 * Runs one acceptor thread and a growing set of serving threads over a shared listening socket. A
 * connection moves from m_waiting through m_queue to a worker, which either closes it or hands it
 * back through m_returned. Only the acceptor touches m_waiting while it runs; the queue, the
 * returned list and the worker bookkeeping are shared under m_mutex, and bytes in the m_wake pipe
 * interrupt the acceptor's poll(). m_open counts a connection from acceptance to closing,
 * whichever list holds it.
 */
#include "Listener.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

Listener::Listener(Poco::Net::ServerSocket socket, const Limits& limits, Serve serve)
    : m_socket(std::move(socket)), m_limits(limits), m_serve(std::move(serve))
{
    // Non-blocking, so that a connection gone between poll() and accept() cannot
    // hold the acceptor.
    const int fd = m_socket.impl()->sockfd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Both ends are non-blocking: the drain loop in TakeReturned() ends when the pipe is empty,
    // and a worker writing while it holds m_mutex cannot stall on a full one. A full pipe is
    // readable anyway, so a failed write loses no wake-up.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Poco::SystemException("pipe");
}

Listener::~Listener()
{
    Stop();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void Listener::Start()
{
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

// Can run twice, as the destructor calls it again: the acceptor is then no longer joinable and the
// list of workers is empty.
void Listener::Stop(const std::function<void()>& cutServed)
{
    m_stopping.store(true);
    const char stop = 0;
    (void)!::write(m_wake[1], &stop, 1);
    if (m_acceptor.joinable())
        m_acceptor.join();
    // Needs no lock, because the acceptor has been joined.
    m_waiting.clear();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_queue.clear();
        m_returned.clear();
        // Taken out so that the joins below happen without m_mutex, which a worker needs in order
        // to see m_closed and return.
        workers.swap(m_workers);
    }
    m_ready.notify_all();
    // Comes after m_closed is set, so a connection whose request ends from here on is closed by
    // GiveBack() instead of returning to a room nobody watches.
    if (cutServed)
        cutServed();
    for (auto& worker : workers)
        worker.join();
}

bool Listener::AcceptOne()
{
    Poco::Net::SocketAddress client;
    Poco::Net::StreamSocket socket;
    try {
        socket = m_socket.acceptConnection(client);
    } catch (const Poco::Exception&) {
        return false;  // nothing left to accept, or out of descriptors for now
    }
    if (m_open.load() >= m_limits.maxConnections) {
        if (m_waiting.empty())
            return true;  // every slot is being served: this one is closed
        // The front has waited longest, since new and returned connections join at the back and
        // AcceptLoop() keeps the order. Its slot passes to the newcomer, so m_open ends up
        // unchanged.
        m_waiting.pop_front();
        m_open.fetch_sub(1);
    }
    m_open.fetch_add(1);
    const auto now = Clock::now();
    m_waiting.push_back(Pending{socket, now, now + m_limits.headTimeout, 0});
    return true;
}

void Listener::TakeReturned()
{
    char drained[64];
    // Drain first, then take the list: a connection returned after the drain leaves a fresh byte
    // behind and is picked up in the next round.
    while (::read(m_wake[0], drained, sizeof drained) > 0) {
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& pending : m_returned)
        m_waiting.push_back(std::move(pending));
    m_returned.clear();
}

void Listener::AcceptLoop()
{
    std::vector<pollfd> fds;
    bool listenerFailed = false;
    while (!m_stopping.load()) {
        fds.clear();
        fds.push_back(pollfd{m_wake[0], POLLIN, 0});
        fds.push_back(pollfd{m_socket.impl()->sockfd(), static_cast<short>(listenerFailed ? 0 : POLLIN), 0});
        for (const auto& pending : m_waiting)
            fds.push_back(pollfd{pending.socket.impl()->sockfd(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), listenerFailed ? 50 : 200);
        listenerFailed = false;
        if (m_stopping.load())
            break;

        // Those that have sent something go to a serving thread; those that stayed
        // silent past the head time-out are closed without a word.
        const auto now = Clock::now();
        std::deque<Pending> still;
        // fds[i + 2] belongs to m_waiting[i], after the pipe and the listener. The room must
        // therefore not change between poll() and this loop, which is why returned and new
        // connections are added afterwards.
        for (std::size_t i = 0; i < m_waiting.size(); ++i) {
            if (fds[i + 2].revents != 0)
                Dispatch(std::move(m_waiting[i]));
            else if (now >= m_waiting[i].deadline)
                m_open.fetch_sub(1);
            else
                still.push_back(std::move(m_waiting[i]));
        }
        m_waiting.swap(still);
        if (fds[0].revents != 0)
            TakeReturned();

        if (fds[1].revents != 0) {
            int accepted = 0;
            while (accepted < 256 && AcceptOne())
                ++accepted;
            // Readable yet nothing accepted: out of descriptors. Wait a little
            // rather than spin on a listener that stays readable.
            listenerFailed = accepted == 0;
        }
    }
}

void Listener::Dispatch(Pending pending)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return;
    m_queue.push_back(std::move(pending));
    // A new thread needs no notification: it checks the queue before it waits.
    if (m_idle == 0 && m_workers.size() < m_limits.maxThreads)
        m_workers.emplace_back([this] { Work(); });
    else
        m_ready.notify_one();
}

void Listener::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_ready.wait(lock, [this] { return m_closed || !m_queue.empty(); });
        --m_idle;
        if (m_closed)
            return;
        Pending pending = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        bool keep = false;
        try {
            keep = m_serve(pending.socket, pending.since, pending.served);
        } catch (...) {
            // A connection's failure is its own; the thread serves the next.
        }
        if (keep) {
            GiveBack(std::move(pending));
        } else {
            pending.socket.close();
            m_open.fetch_sub(1);
        }
        lock.lock();
    }
}

void Listener::GiveBack(Pending pending)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_closed) {
            const auto now = Clock::now();
            pending.since = now;
            // With the default limits this is min(5 s, 10 s), so 5 s from now.
            pending.deadline = now + std::min(m_limits.idleTimeout, m_limits.headTimeout);
            ++pending.served;
            m_returned.push_back(std::move(pending));
            const char wake = 1;
            (void)!::write(m_wake[1], &wake, 1);
            return;
        }
    }
    pending.socket.close();
    m_open.fetch_sub(1);
}
