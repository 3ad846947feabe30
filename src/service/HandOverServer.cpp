#include "service/HandOverServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "service/HandOverWire.h"

using Clock = std::chrono::steady_clock;

namespace {

// Read from one client at a time, and written to it: one system call's worth.
constexpr std::size_t kChunk = 65536;

const char* const kTopic = "Tarnwick";

// The bytes of the answer a code in a client's owed answers stands for.
const std::string& AnswerBytes(char code)
{
    switch (static_cast<std::uint8_t>(code)) {
    case handover::kRequestReply: return handover::kSuccessAnswer;
    case handover::kConnect: return handover::kConnectedAnswer;
    default: return handover::kFailAnswer;
    }
}

struct Client {
    int fd = -1;  // -1 once closed; the record stays while its requests are on their way
    std::string in;
    std::size_t inPos = 0;
    bool connected = false;
    bool eof = false;    // the socket has nothing more to read
    bool ended = false;  // no more messages are taken from it
    bool writeFailed = false;
    // Entries read and not yet in a batch, and how many of its entries there have
    // been, and have been taken in.
    std::deque<HandOverEntry> toHand;
    std::size_t entries = 0;
    std::size_t requests = 0;
    std::size_t listed = 0;
    std::size_t inFlight = 0;
    // Answers in order, each held until the client's first `need` entries are taken
    // in; then a code byte each in `owed`, and the bytes going out in `wire`.
    std::deque<std::pair<std::size_t, char>> waiting;
    std::string owed;
    std::size_t owedPos = 0;
    std::string wire;
    std::size_t wirePos = 0;
    Clock::time_point deadline;

    std::size_t Unread() const { return owed.size() - owedPos; }
    bool Writing() const { return fd >= 0 && !writeFailed && (wirePos < wire.size() || owedPos < owed.size()); }
};

}  // namespace

class BRMHandOverServer::Loop {
public:
    Loop(const std::string& path, HandOverSink& sink, HandOverLimits limits)
        : m_path(path), m_sink(sink), m_limits(limits)
    {
    }

    ~Loop()
    {
        if (m_thread.joinable()) {
            m_stopping = true;
            Wake();
            m_thread.join();
        }
        for (auto& entry : m_clients)
            if (entry.second.fd >= 0)
                ::close(entry.second.fd);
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
            m_listedSeq = seq;
        }
        Wake();
    }

private:
    void Wake()
    {
        const std::uint64_t one = 1;
        while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void Run();
    void Accept();
    void Read(Client& c);
    void Parse(Client& c);
    void Take(Client& c, const char* message, std::size_t length, std::uint8_t code);
    void Answer(Client& c, std::size_t need, char code);
    void Release(Client& c);
    void Write(Client& c);
    void Close(Client& c);
    void Refuse(Client& c);
    void CutOff(Client& c);
    void Expire(Client& c, Clock::time_point now);
    void TakeListed();
    void DeliverNext();
    bool Finished(const Client& c) const;
    static bool Busy(const Client& c) { return !c.toHand.empty() || c.inFlight > 0; }
    bool WantsInput(const Client& c) const
    {
        return c.fd >= 0 && !c.eof && !c.ended && c.waiting.size() < m_limits.perClient;
    }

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
    std::map<std::uint64_t, Client> m_clients;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_lastServed = 0;  // where the next batch starts its turns
    std::uint64_t m_seq = 0;         // of the batch out, or the last one
    bool m_out = false;              // a batch is with the window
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
    m_listener = fd;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void BRMHandOverServer::Loop::Run()
{
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!m_stopping) {
        fds.clear();
        ids.clear();
        fds.push_back({m_wake, POLLIN, 0});
        fds.push_back({m_clients.size() < m_limits.clients ? m_listener : -1, POLLIN, 0});
        Clock::time_point next = Clock::time_point::max();
        for (auto& entry : m_clients) {
            Client& c = entry.second;
            if (c.fd < 0)
                continue;
            // A client neither read nor written is left out: a hung-up one would
            // otherwise wake the loop at once, again and again.
            const short events = static_cast<short>((WantsInput(c) ? POLLIN : 0) | (c.Writing() ? POLLOUT : 0));
            fds.push_back({events ? c.fd : -1, events, 0});
            ids.push_back(entry.first);
            if (!Busy(c))
                next = std::min(next, c.deadline);
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return;
        if (fds[0].revents) {
            std::uint64_t count;
            while (::read(m_wake, &count, sizeof count) > 0) {
            }
            TakeListed();
        }
        if (fds[1].revents)
            Accept();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const short revents = fds[i + 2].revents;
            if (!revents)
                continue;
            Client& c = m_clients.at(ids[i]);
            if (revents & POLLOUT)
                Write(c);
            if ((revents & (POLLIN | POLLHUP | POLLERR)) && WantsInput(c))
                Read(c);
        }
        const Clock::time_point now = Clock::now();
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            Client& c = it->second;
            Expire(c, now);
            if (c.fd >= 0 && c.Unread() > m_limits.unreadAnswers)
                CutOff(c);
            if (Finished(c)) {
                Close(c);
                it = m_clients.erase(it);
            } else {
                ++it;
            }
        }
        DeliverNext();
    }
}

void BRMHandOverServer::Loop::Accept()
{
    while (m_clients.size() < m_limits.clients) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        Client& c = m_clients[m_nextId++];
        c.fd = fd;
        c.deadline = Clock::now() + m_limits.firstMessageWithin;
    }
}

void BRMHandOverServer::Loop::Read(Client& c)
{
    if (c.inPos > 0 && c.inPos * 2 >= c.in.size()) {
        c.in.erase(0, c.inPos);
        c.inPos = 0;
    }
    const std::size_t had = c.in.size();
    c.in.resize(had + kChunk);
    ssize_t n;
    do {
        n = ::recv(c.fd, &c.in[had], kChunk, 0);
    } while (n < 0 && errno == EINTR);
    c.in.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        c.eof = true;
    } else if (had == c.inPos) {
        // A message begins: it must arrive whole within a while.
        c.deadline = Clock::now() + m_limits.messageWithin;
    }
    Parse(c);
}

void BRMHandOverServer::Loop::Parse(Client& c)
{
    while (!c.ended && c.waiting.size() < m_limits.perClient) {
        const char* data = c.in.data() + c.inPos;
        const std::size_t size = c.in.size() - c.inPos;
        const handover::MessageCheck check = handover::CheckClientMessage(data, size, c.connected);
        if (check.verdict == handover::Verdict::Invalid)
            return Refuse(c);
        if (check.verdict == handover::Verdict::Incomplete) {
            // What is left of a client that has gone is no message.
            if (c.eof)
                c.ended = true;
            return;
        }
        Take(c, data, check.length, check.code);
        c.inPos += check.length;
        const bool more = c.inPos < c.in.size();
        c.deadline = Clock::now() + (more ? m_limits.messageWithin : m_limits.idleFor);
    }
}

void BRMHandOverServer::Loop::Take(Client& c, const char* message, std::size_t length, std::uint8_t code)
{
    switch (code) {
    case handover::kConnect: {
        const std::string topic(message + 5, length - 5);
        if (topic != kTopic)
            return Refuse(c);
        c.connected = true;
        return Answer(c, c.entries, handover::kConnect);
    }
    case handover::kRequest: {
        HandOverEntry entry{HandOverEntry::Kind::Path, handover::RequestItem(message, length), 0};
        switch (handover::CheckItem(entry.path)) {
        case handover::ItemProblem::Empty: entry.kind = HandOverEntry::Kind::Empty; break;
        case handover::ItemProblem::TooLong:
            entry.kind = HandOverEntry::Kind::TooLong;
            entry.count = entry.path.size();
            entry.path.clear();
            break;
        case handover::ItemProblem::None: break;
        }
        const char answer = entry.kind == HandOverEntry::Kind::Path ? handover::kRequestReply : handover::kFail;
        c.toHand.push_back(std::move(entry));
        ++c.entries;
        ++c.requests;
        return Answer(c, c.entries, answer);
    }
    case handover::kAdviseStart:
    case handover::kAdviseStop:
        // Nothing is advised.
        return Answer(c, c.entries, handover::kFail);
    case handover::kDisconnect: c.ended = true; return;
    default:
        // Execute and poke change nothing and are not answered.
        return;
    }
}

void BRMHandOverServer::Loop::Answer(Client& c, std::size_t need, char code)
{
    if (c.fd < 0 || c.writeFailed)
        return;
    c.waiting.emplace_back(need, code);
    Release(c);
}

void BRMHandOverServer::Loop::Release(Client& c)
{
    while (!c.waiting.empty() && c.waiting.front().first <= c.listed) {
        c.owed += c.waiting.front().second;
        c.waiting.pop_front();
    }
    if (c.Writing())
        Write(c);
}

void BRMHandOverServer::Loop::Write(Client& c)
{
    while (c.Writing()) {
        if (c.wirePos == c.wire.size()) {
            c.wire.clear();
            c.wirePos = 0;
            while (c.owedPos < c.owed.size() && c.wire.size() < kChunk)
                c.wire += AnswerBytes(c.owed[c.owedPos++]);
            if (c.owedPos == c.owed.size()) {
                c.owed.clear();
                c.owedPos = 0;
            } else if (c.owedPos * 2 >= c.owed.size()) {
                c.owed.erase(0, c.owedPos);
                c.owedPos = 0;
            }
        }
        const ssize_t n =
            ::send(c.fd, c.wire.data() + c.wirePos, c.wire.size() - c.wirePos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            // Gone: what it sent is still read and taken in, and nothing more is said.
            c.writeFailed = true;
            c.waiting.clear();
            c.owed.clear();
            c.owedPos = 0;
            c.wire.clear();
            c.wirePos = 0;
            return;
        }
        c.wirePos += static_cast<std::size_t>(n);
    }
}

void BRMHandOverServer::Loop::Close(Client& c)
{
    if (c.fd >= 0)
        ::close(c.fd);
    c.fd = -1;
    c.waiting.clear();
    c.owed.clear();
    c.wire.clear();
    c.owedPos = c.wirePos = 0;
}

void BRMHandOverServer::Loop::Refuse(Client& c)
{
    // The toolkit's own failure code tells a toolkit client that its message was not
    // taken, after every answer it is owed; the connection then ends.
    Answer(c, c.entries, handover::kFail);
    c.ended = true;
}

void BRMHandOverServer::Loop::CutOff(Client& c)
{
    Close(c);
    c.ended = true;
    c.toHand.push_back({HandOverEntry::Kind::CutOff, std::string(), c.requests});
    ++c.entries;
}

void BRMHandOverServer::Loop::Expire(Client& c, Clock::time_point now)
{
    // A client whose requests are on their way is not late: the window is.
    if (c.fd < 0 || now < c.deadline || Busy(c))
        return;
    // A last word only where it cannot land inside an answer.
    if (!c.writeFailed && c.wirePos == c.wire.size()) {
        const char fail = static_cast<char>(handover::kFail);
        ::send(c.fd, &fail, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    Close(c);
    c.ended = true;
}

bool BRMHandOverServer::Loop::Finished(const Client& c) const
{
    if (!c.toHand.empty() || c.inFlight > 0)
        return false;
    if (c.fd < 0)
        return true;
    return (c.ended || (c.eof && c.inPos == c.in.size())) && c.waiting.empty() && !c.Writing();
}

void BRMHandOverServer::Loop::TakeListed()
{
    std::uint64_t listed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        listed = m_listedSeq;
    }
    if (!m_out || listed != m_seq)
        return;
    m_out = false;
    for (const auto& count : m_outCounts) {
        const auto it = m_clients.find(count.first);
        if (it == m_clients.end())
            continue;
        Client& c = it->second;
        c.inFlight -= count.second;
        c.listed += count.second;
        Release(c);
        // Room again: what was read while it waited is taken first.
        if (!c.ended)
            Parse(c);
        // From now on it is the client that is waited for.
        if (!Busy(c))
            c.deadline = Clock::now() + (c.inPos < c.in.size() ? m_limits.messageWithin : m_limits.idleFor);
    }
    m_outCounts.clear();
}

void BRMHandOverServer::Loop::DeliverNext()
{
    if (m_out || m_stopping)
        return;
    HandOverBatch batch;
    // One entry from each client in turn, starting after the one that had the first
    // turn last time.
    std::vector<std::pair<std::uint64_t, std::size_t>> counts;
    bool any = true;
    auto start = m_clients.upper_bound(m_lastServed);
    while (any && batch.entries.size() < m_limits.batch) {
        any = false;
        for (std::size_t n = 0; n < m_clients.size() && batch.entries.size() < m_limits.batch; ++n, ++start) {
            if (start == m_clients.end())
                start = m_clients.begin();
            Client& c = start->second;
            if (c.toHand.empty())
                continue;
            if (batch.entries.empty())
                m_lastServed = start->first;
            batch.entries.push_back(std::move(c.toHand.front()));
            c.toHand.pop_front();
            ++c.inFlight;
            if (counts.empty() || counts.back().first != start->first) {
                const auto found = std::find_if(counts.begin(), counts.end(),
                                                [&](const auto& count) { return count.first == start->first; });
                if (found == counts.end())
                    counts.emplace_back(start->first, 1);
                else
                    ++found->second;
            } else {
                ++counts.back().second;
            }
            any = true;
        }
    }
    if (batch.entries.empty())
        return;
    batch.seq = ++m_seq;
    m_out = true;
    m_outCounts = std::move(counts);
    m_sink.Deliver(std::move(batch));
}

BRMHandOverServer::BRMHandOverServer(const std::string& path, HandOverSink& sink, HandOverLimits limits)
    : m_loop(std::make_unique<Loop>(path, sink, limits))
{
}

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
