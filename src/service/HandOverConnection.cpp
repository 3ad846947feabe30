#include "service/HandOverConnection.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

#include "service/HandOverWire.h"

namespace {

// Read from a client at a time, and written to it: one system call's worth.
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

}  // namespace

HandOverConnection::HandOverConnection(int fd, const HandOverLimits& limits)
    : m_fd(fd), m_limits(limits), m_deadline(Clock::now() + limits.firstMessageWithin)
{
}

HandOverConnection::~HandOverConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void HandOverConnection::Check(Clock::time_point now)
{
    Expire(now);
    if (m_fd >= 0 && Unread() > m_limits.unreadAnswers)
        CutOff();
}

HandOverEntry HandOverConnection::TakeEntry()
{
    HandOverEntry entry = std::move(m_toHand.front());
    m_toHand.pop_front();
    ++m_inFlight;
    return entry;
}

void HandOverConnection::Listed(std::size_t n)
{
    m_inFlight -= n;
    m_listed += n;
    Release();
    // Room again: what was read while it waited is taken first.
    if (!m_ended)
        Parse();
    // From now on it is the client that is waited for.
    if (!Busy())
        m_deadline = Clock::now() + (m_inPos < m_in.size() ? m_limits.messageWithin : m_limits.idleFor);
}

void HandOverConnection::Read()
{
    if (m_inPos > 0 && m_inPos * 2 >= m_in.size()) {
        m_in.erase(0, m_inPos);
        m_inPos = 0;
    }
    const std::size_t had = m_in.size();
    m_in.resize(had + kChunk);
    ssize_t n;
    do {
        n = ::recv(m_fd, &m_in[had], kChunk, 0);
    } while (n < 0 && errno == EINTR);
    m_in.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        m_eof = true;
    } else if (had == m_inPos) {
        // A message begins: it must arrive whole within a while.
        m_deadline = Clock::now() + m_limits.messageWithin;
    }
    Parse();
}

void HandOverConnection::Parse()
{
    while (!m_ended && Room()) {
        const char* data = m_in.data() + m_inPos;
        const std::size_t size = m_in.size() - m_inPos;
        const handover::MessageCheck check = handover::CheckClientMessage(data, size, m_connected);
        if (check.verdict == handover::Verdict::Invalid)
            return Refuse();
        if (check.verdict == handover::Verdict::Incomplete) {
            // What is left of a client that has gone is no message.
            if (m_eof)
                m_ended = true;
            return;
        }
        Take(data, check.length, check.code);
        m_inPos += check.length;
        const bool more = m_inPos < m_in.size();
        m_deadline = Clock::now() + (more ? m_limits.messageWithin : m_limits.idleFor);
    }
}

void HandOverConnection::Take(const char* message, std::size_t length, std::uint8_t code)
{
    switch (code) {
    case handover::kConnect: {
        const std::string topic(message + 5, length - 5);
        if (topic != kTopic)
            return Refuse();
        m_connected = true;
        return Answer(m_entries, handover::kConnect);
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
        m_toHand.push_back(std::move(entry));
        ++m_entries;
        ++m_requests;
        return Answer(m_entries, answer);
    }
    case handover::kAdviseStart:
    case handover::kAdviseStop:
        // Nothing is advised.
        return Answer(m_entries, handover::kFail);
    case handover::kPoke: {
        // Taken or not, a poke is not answered. The one that asks for the window
        // reaches it in its place among the requests.
        const handover::PokeFields poke = handover::PokeParts(message, length);
        if (poke.item != handover::kActivationItem)
            return;
        m_toHand.push_back({HandOverEntry::Kind::Activation, std::string(), 0, handover::ActivationToken(poke.data)});
        ++m_entries;
        return;
    }
    case handover::kDisconnect: m_ended = true; return;
    default:
        // Execute changes nothing and is not answered.
        return;
    }
}

void HandOverConnection::Answer(std::size_t need, char code)
{
    if (m_fd < 0 || m_writeFailed)
        return;
    m_waiting.emplace_back(need, code);
    Release();
}

void HandOverConnection::Release()
{
    while (!m_waiting.empty() && m_waiting.front().first <= m_listed) {
        m_owed += m_waiting.front().second;
        m_waiting.pop_front();
    }
    if (Writing())
        Write();
}

void HandOverConnection::Write()
{
    while (Writing()) {
        if (m_wirePos == m_wire.size()) {
            m_wire.clear();
            m_wirePos = 0;
            while (m_owedPos < m_owed.size() && m_wire.size() < kChunk)
                m_wire += AnswerBytes(m_owed[m_owedPos++]);
            if (m_owedPos == m_owed.size()) {
                m_owed.clear();
                m_owedPos = 0;
            } else if (m_owedPos * 2 >= m_owed.size()) {
                m_owed.erase(0, m_owedPos);
                m_owedPos = 0;
            }
        }
        const ssize_t n =
            ::send(m_fd, m_wire.data() + m_wirePos, m_wire.size() - m_wirePos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            // Gone: what it sent is still read and taken in, and nothing more is said.
            m_writeFailed = true;
            m_waiting.clear();
            m_owed.clear();
            m_owedPos = 0;
            m_wire.clear();
            m_wirePos = 0;
            return;
        }
        m_wirePos += static_cast<std::size_t>(n);
    }
}

void HandOverConnection::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_waiting.clear();
    m_owed.clear();
    m_wire.clear();
    m_owedPos = m_wirePos = 0;
}

void HandOverConnection::Refuse()
{
    // The toolkit's own failure code tells a toolkit client that its message was not
    // taken, after every answer it is owed; the connection then ends.
    Answer(m_entries, handover::kFail);
    m_ended = true;
}

void HandOverConnection::CutOff()
{
    Close();
    m_ended = true;
    m_toHand.push_back({HandOverEntry::Kind::CutOff, std::string(), m_requests});
    ++m_entries;
}

void HandOverConnection::Expire(Clock::time_point now)
{
    // A client whose requests are on their way is not late: the window is.
    if (m_fd < 0 || now < m_deadline || Busy())
        return;
    // A last word only where it cannot land inside an answer.
    if (!m_writeFailed && m_wirePos == m_wire.size()) {
        const char fail = static_cast<char>(handover::kFail);
        ::send(m_fd, &fail, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    Close();
    m_ended = true;
}

bool HandOverConnection::Finished() const
{
    if (!m_toHand.empty() || m_inFlight > 0)
        return false;
    if (m_fd < 0)
        return true;
    return (m_ended || (m_eof && m_inPos == m_in.size())) && m_waiting.empty() && !Writing();
}
