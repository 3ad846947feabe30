#include "upload/UploadConnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <map>
#include <thread>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPChunkedStream.h>
#include <Poco/Net/HTTPFixedLengthStream.h>
#include <Poco/Net/HTTPHeaderStream.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSession.h>
#include <Poco/Net/HTTPStream.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SocketImpl.h>

#include "upload/SecureTransport.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the cut-off flag.
constexpr std::chrono::milliseconds kSlice(50);
// Interim answers passed over before the final one; a server that sends more is
// taken for one that never answers.
constexpr int kMostInterimAnswers = 1000;

// POCO's own mapping of a socket error to its exception ("Connection refused", ...).
struct SocketErrors : Poco::Net::SocketImpl {
    [[noreturn]] static void Throw(int code, const std::string& arg)
    {
        error(code, arg);
        throw Poco::Net::NetException(arg, code);  // not reached: error() always throws
    }
};

// POCO's reading of an answer (head, then a body framed by length, by chunks or by
// the end of the connection) on a connection that is already open.
class AnswerSession : public Poco::Net::HTTPSession {
public:
    AnswerSession(const Poco::Net::StreamSocket& socket, bool& begun) : Poco::Net::HTTPSession(socket), m_begun(begun)
    {
    }

    // The final answer's head into `response`, its status into `status`, and a
    // stream of its body. Interim answers (1xx but 101) are read and passed over.
    std::unique_ptr<std::istream> Receive(Poco::Net::HTTPResponse& response, int& status)
    {
        // Whether any byte of an answer came tells a connection the server closed
        // while it stood idle (nothing at all) from an answer cut short.
        if (peek() == std::char_traits<char>::eof())
            throw Poco::Net::NoMessageException();
        m_begun = true;
        for (int interim = 0;; ++interim) {
            // Each interim answer proves the server alive, so the stall time never
            // ends a stream of them: their number does.
            if (interim > kMostInterimAnswers)
                throw Poco::Net::MessageException("too many interim answers");
            Poco::Net::HTTPHeaderInputStream head(*this);
            try {
                status = ReadAnswerHead(head, response);
            } catch (const Poco::Exception&) {
                // What the connection did (a time-out, a reset) says more than the
                // half-read head it left.
                if (networkException())
                    networkException()->rethrow();
                throw;
            }
            if (!IsInterimStatus(status))
                break;
        }
        if (!StatusHasBody(status))
            return nullptr;
        if (response.getChunkedTransferEncoding())
            return std::make_unique<Poco::Net::HTTPChunkedInputStream>(*this);
        if (response.hasContentLength())
            return std::make_unique<Poco::Net::HTTPFixedLengthInputStream>(*this, response.getContentLength64());
        return std::make_unique<Poco::Net::HTTPInputStream>(*this);
    }

    // Bytes read from the connection that the answer did not use.
    int Unused() const { return buffered(); }

protected:
    int read(char* buffer, std::streamsize length) override
    {
        // A TLS peer that ends the connection without a closing alert ends the answer.
        try {
            return Poco::Net::HTTPSession::read(buffer, length);
        } catch (const Poco::Net::SSLConnectionUnexpectedlyClosedException&) {
            return 0;
        }
    }

private:
    bool& m_begun;
};

// The TLS session of the last secure exchange with each server, for the next
// connection to resume: a resumed handshake skips the certificate's transfer and
// checks and the server's signature, more than half of a small upload's time. A
// session is kept only after a whole exchange, and only for the same host, port and
// context; the host's name is still checked against the session's certificate.
//
// Each session is kept with the context it was made by, and that context with it:
// a context is told apart by its address, and holding it keeps any other context
// from being built at that address while its sessions are here. A session made
// with one client certificate is never offered by a context with another, or none.
class SessionStore {
public:
    Poco::Net::Session::Ptr Find(const std::string& key, const Poco::Net::Context::Ptr& context)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_sessions.find(key);
        if (it == m_sessions.end() || it->second.context != context)
            return nullptr;
        return it->second.session;
    }
    void Keep(const std::string& key, const Poco::Net::Context::Ptr& context, Poco::Net::Session::Ptr session)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Contexts are replaced, never used side by side: the sessions of another
        // one, and with them that context, go once one of this context is kept.
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
            it = it->second.context != context ? m_sessions.erase(it) : std::next(it);
        if (m_sessions.size() >= kServers && m_sessions.find(key) == m_sessions.end())
            m_sessions.clear();
        m_sessions[key] = Kept{context, std::move(session)};
    }
    void Forget(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions.erase(key);
    }

private:
    struct Kept {
        Poco::Net::Context::Ptr context;
        Poco::Net::Session::Ptr session;
    };
    static constexpr std::size_t kServers = 16;
    std::mutex m_mutex;
    std::map<std::string, Kept> m_sessions;
};

SessionStore& Sessions()
{
    static SessionStore store;
    return store;
}

std::string SessionKey(const std::string& host, Poco::UInt16 port)
{
    return host + '\n' + std::to_string(port);
}

[[noreturn]] void ThrowCutOff()
{
    throw Poco::Net::InvalidSocketException("upload cut off");
}

Clock::time_point DeadlineAfter(const Poco::Timespan& stall)
{
    return Clock::now() + std::chrono::microseconds(stall.totalMicroseconds());
}

}  // namespace

UploadCutOff::~UploadCutOff()
{
    Detach();
}

void UploadCutOff::Cut()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cut.store(true, std::memory_order_release);
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void UploadCutOff::Attach(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_fd >= 0 && m_cut.load(std::memory_order_acquire))
        ::shutdown(m_fd, SHUT_RDWR);
}

void UploadCutOff::Detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void IgnoreBrokenPipe()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
    });
}

UploadConnection::UploadConnection(UploadCutOff& cutOff, Poco::Timespan stall) : m_cutOff(&cutOff), m_stall(stall) {}

UploadConnection::~UploadConnection()
{
    Drop();
}

Poco::Net::SocketAddress UploadConnection::Resolve(const std::string& host, Poco::UInt16 port)
{
    Poco::Net::IPAddress literal;
    if (Poco::Net::IPAddress::tryParse(host, literal))
        return Poco::Net::SocketAddress(literal, port);

    // A name lookup cannot be interrupted: it runs on a thread of its own, which is
    // left to finish by itself when the job is cut off or gives up waiting.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::unique_ptr<Poco::Net::SocketAddress> address;
        std::unique_ptr<Poco::Exception> error;
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, port] {
        std::unique_ptr<Poco::Net::SocketAddress> address;
        std::unique_ptr<Poco::Exception> error;
        try {
            address = std::make_unique<Poco::Net::SocketAddress>(host, port);
        } catch (const Poco::Exception& e) {
            error.reset(e.clone());
        } catch (...) {
            error = std::make_unique<Poco::Net::HostNotFoundException>(host);
        }
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->address = std::move(address);
        lookup->error = std::move(error);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();

    const auto deadline = DeadlineAfter(m_stall);
    std::unique_lock<std::mutex> lock(lookup->mutex);
    while (!lookup->finished) {
        if (IsCut())
            ThrowCutOff();
        if (Clock::now() >= deadline)
            throw Poco::TimeoutException("name lookup timed out", host);
        lookup->done.wait_for(lock, kSlice);
    }
    if (lookup->error)
        lookup->error->rethrow();
    return *lookup->address;
}

void UploadConnection::Connect(const Poco::Net::SocketAddress& address)
{
    m_plain = Poco::Net::StreamSocket(address.family());
    m_open = true;
    if (m_cutOff)
        m_cutOff->Attach(m_plain.impl()->sockfd());
    if (IsCut())
        ThrowCutOff();

    m_plain.connectNB(address);
    const auto deadline = DeadlineAfter(m_stall);
    // One plain poll a slice: POCO's own makes and drops an epoll set each time.
    pollfd connecting{m_plain.impl()->sockfd(), POLLOUT, 0};
    for (;;) {
        const int ready = ::poll(&connecting, 1, static_cast<int>(kSlice.count()));
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR)
            SocketErrors::Throw(errno, address.toString());
        if (IsCut())
            ThrowCutOff();
        if (Clock::now() >= deadline)
            throw Poco::TimeoutException("connect timed out", address.toString());
    }
    if (IsCut())
        ThrowCutOff();
    if (const int error = m_plain.impl()->socketError())
        SocketErrors::Throw(error, address.toString());

    m_plain.setBlocking(true);
    // No byte sent or received for this long ends the transfer with a time-out.
    m_plain.setSendTimeout(m_stall);
    m_plain.setReceiveTimeout(m_stall);
    m_plain.setNoDelay(true);
}

void UploadConnection::Open(const std::string& host, Poco::UInt16 port, bool secure, UploadStage& stage)
{
    IgnoreBrokenPipe();
    stage = UploadStage::Connecting;
    Connect(Resolve(host, port));
    if (!secure)
        return;

    stage = UploadStage::Handshake;
    m_context = Poco::Net::SSLManager::instance().defaultClientContext();
    m_sessionKey = SessionKey(host, port);
    // A session the server no longer knows only costs the full handshake.
    Poco::Net::Session::Ptr session = Sessions().Find(m_sessionKey, m_context);
    try {
        m_tls = std::make_unique<Poco::Net::SecureStreamSocket>(
            Poco::Net::SecureStreamSocket::attach(m_plain, host, m_context, session));
        m_tls->completeHandshake();
    } catch (...) {
        Sessions().Forget(m_sessionKey);
        throw;
    }
    if (IsCut())
        ThrowCutOff();
    // POCO's own check waves loopback hosts through in relaxed mode; this one
    // insists the certificate is issued for the host, before anything is sent.
    if (!CertificateMatchesHost(m_tls->peerCertificate(), host)) {
        Sessions().Forget(m_sessionKey);
        throw Poco::Net::CertificateValidationException("Unacceptable certificate", "not issued for " + host);
    }
}

Poco::Net::StreamSocket& UploadConnection::Socket()
{
    if (m_tls)
        return *m_tls;
    return m_plain;
}

bool UploadConnection::ReadAnswer(AnswerSeen& answer, std::unique_ptr<Poco::Exception>& brokeOff)
{
    brokeOff.reset();
    AnswerSession session(Socket(), m_answerBegun);
    Poco::Net::HTTPResponse response;
    const std::unique_ptr<std::istream> in = session.Receive(response, answer.status);
    // A server that has read the whole request acknowledges all of it in the very
    // segment that carries its answer, so bytes of ours still unacknowledged once the
    // answer's head is here were never taken: it answered before the body reached it,
    // whether or not they had all left this side.
    if (answer.requestWhole && BytesUnacknowledged() > 0)
        answer.requestWhole = false;
    // However much more the server would send, no more than this is read. The body
    // is read from the stream's buffer itself: a stream's read() that meets an
    // error drops what it had taken in the same call.
    answer.body.clear();
    answer.bodyBrokeOff = false;
    bool ended = !in;
    if (in) {
        std::streambuf& buffer = *in->rdbuf();
        char block[4096];
        try {
            while (answer.body.size() < kAnswerCap) {
                if (buffer.sgetc() == std::char_traits<char>::eof()) {
                    ended = true;
                    break;
                }
                const std::size_t want =
                    std::min({static_cast<std::size_t>(std::max<std::streamsize>(buffer.in_avail(), 1)), sizeof block,
                              kAnswerCap - answer.body.size()});
                const std::streamsize got = buffer.sgetn(block, static_cast<std::streamsize>(want));
                answer.body.append(block, static_cast<std::size_t>(got));
            }
        } catch (const Poco::Exception& e) {
            brokeOff.reset(e.clone());
        } catch (const std::exception& e) {
            brokeOff = std::make_unique<Poco::IOException>(e.what());
        }
    }
    answer.bodyBrokeOff = brokeOff != nullptr;
    // The server's tickets came with its answer: the newest one serves the next upload.
    if (m_tls && !brokeOff) {
        if (Poco::Net::Session::Ptr session = m_tls->currentSession())
            Sessions().Keep(m_sessionKey, m_context, std::move(session));
    }
    // Only an answer known to have ended where its framing says, with nothing read
    // past it, leaves the connection where the next request can begin; a switch of
    // protocols never does.
    const bool framed = !in || response.getChunkedTransferEncoding() || response.hasContentLength();
    const bool whole =
        !brokeOff && (ended || (response.hasContentLength() &&
                                answer.body.size() == static_cast<std::size_t>(response.getContentLength64())));
    const bool nothingPast = session.Unused() == 0 && (!m_tls || m_tls->available() == 0);
    if (answer.status != 101 && answer.requestWhole && response.getKeepAlive() && framed && whole && nothingPast) {
        session.detachSocket();  // the session would close it as it goes
        return true;
    }
    Drop();
    return false;
}

std::size_t UploadConnection::BytesUnacknowledged()
{
    int queued = 0;
    if (!m_open || ::ioctl(m_plain.impl()->sockfd(), SIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<std::size_t>(queued);
}

void UploadConnection::HandTo(UploadCutOff* cutOff)
{
    if (m_cutOff)
        m_cutOff->Detach();
    m_cutOff = cutOff;
    m_answerBegun = false;
    if (m_cutOff && m_open)
        m_cutOff->Attach(m_plain.impl()->sockfd());
}

bool UploadConnection::StillOpen()
{
    if (!m_open)
        return false;
    pollfd idle{m_plain.impl()->sockfd(), POLLIN, 0};
    const int ready = ::poll(&idle, 1, 0);
    if (ready == 0)
        return true;
    if (ready < 0 || (idle.revents & (POLLERR | POLLNVAL)))
        return false;
    // Plain HTTP: an idle connection that has something to read was closed, or
    // carries what nobody asked for.
    if (!m_tls)
        return false;
    // TLS: the server's session tickets come unasked after the handshake. Read what
    // is there without waiting: a close, data or an error ends the connection;
    // records that carry nothing for us leave it as it was.
    int got = 0;
    try {
        m_plain.setBlocking(false);
        char byte;
        got = m_tls->receiveBytes(&byte, 1);
    } catch (...) {
        got = 0;
    }
    try {
        m_plain.setBlocking(true);
    } catch (...) {
        return false;
    }
    return got == Poco::Net::SecureStreamSocket::ERR_SSL_WANT_READ;
}

void UploadConnection::Close()
{
    if (!m_open)
        return;
    m_open = false;
    try {
        if (m_tls)
            m_tls->close();
        else
            m_plain.close();
    } catch (...) {
    }
    if (m_cutOff)
        m_cutOff->Detach();
}

void UploadConnection::Drop()
{
    if (!m_open)
        return;
    m_open = false;
    // Shut down first, so that closing the TLS layer cannot wait on a peer that
    // reads nothing; no lingering, so that unsent data is thrown away.
    try {
        m_plain.setLinger(true, 0);
    } catch (...) {
    }
    const int fd = m_plain.impl()->sockfd();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    try {
        if (m_tls)
            m_tls->close();
    } catch (...) {
    }
    try {
        m_plain.close();
    } catch (...) {
    }
    if (m_cutOff)
        m_cutOff->Detach();
}
