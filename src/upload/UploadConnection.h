#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/Net/Context.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include "upload/UploadRequest.h"

// How one job's connection is cut off from another thread: a flag, and a duplicate
// of the connection's descriptor to shut down. Shutting a socket down wakes a
// connect, a handshake, a send or a receive blocked on it at once; the duplicate is
// ours, so the number can never have been reused for something else meanwhile.
class UploadCutOff {
public:
    UploadCutOff() = default;
    ~UploadCutOff();
    UploadCutOff(const UploadCutOff&) = delete;
    UploadCutOff& operator=(const UploadCutOff&) = delete;

    // Any thread: raises the flag and shuts the connection down, if there is one.
    void Cut();
    bool IsCut() const { return m_cut.load(std::memory_order_acquire); }
    const std::atomic<bool>* Flag() const { return &m_cut; }

    // The job's thread: the socket to shut down on Cut() (a cut that came first
    // shuts it down at once), and letting it go again.
    void Attach(int fd);
    void Detach();

private:
    std::mutex m_mutex;
    std::atomic<bool> m_cut{false};
    int m_fd = -1;
};

// The connection of one upload: the server's name resolved, the connection made
// and, for HTTPS, the handshake done and the certificate checked against the host,
// each wait ended by a cut-off or by `stall` without progress. Then the request
// goes out on Socket() and ReadAnswer() reads the answer, up to kAnswerCap of body.
// An answer that leaves the connection open lets it carry the next request, of the
// same job or, through a ConnectionPool, of another one; whichever job holds it is
// the one whose cut-off shuts it down.
class UploadConnection {
public:
    UploadConnection(UploadCutOff& cutOff, Poco::Timespan stall);
    ~UploadConnection();
    UploadConnection(const UploadConnection&) = delete;
    UploadConnection& operator=(const UploadConnection&) = delete;

    // Throws the Poco exception of what failed; `stage` follows the steps.
    void Open(const std::string& host, Poco::UInt16 port, bool secure, UploadStage& stage);
    Poco::Net::StreamSocket& Socket();
    // Once open: the TLS handshake resumed the session of an earlier exchange.
    bool Resumed() { return m_tls && m_tls->sessionWasReused(); }
    // The status and the body's first kAnswerCap bytes, into `answer` (its
    // requestWhole cleared when the answer came before the server had taken the
    // whole request, and the connection then closed). A body that stops before its end keeps what came,
    // and what stopped it goes into `brokeOff`; an answer that never began, or whose
    // head is cut short or malformed, throws. True when the connection may carry
    // another request: the answer keeps it open (HTTP/1.1 without "Connection:
    // close", or "Keep-Alive"), its body is framed by its length or by chunks (or it
    // has none) and was read to its end, and nothing came after it. Otherwise the
    // connection is closed.
    bool ReadAnswer(AnswerSeen& answer, std::unique_ptr<Poco::Exception>& brokeOff);
    // A byte of an answer has come in since the connection was handed to its job.
    bool AnswerBegun() const { return m_answerBegun; }
    // From now on a cut-off of `cutOff` shuts the connection down; null: none, for a
    // connection that waits idle for its next job.
    void HandTo(UploadCutOff* cutOff);
    // Without waiting: the connection is open and the peer has neither closed it nor
    // sent anything unasked (TLS records that come unasked, session tickets, are
    // read and kept).
    bool StillOpen();
    // Sends nothing more: the peer sees the connection end where the body stood.
    void Drop();
    // Ends an idle connection the polite way: a TLS close notice, then the end.
    void Close();

private:
    // What this side has sent that the peer has not acknowledged yet.
    std::size_t BytesUnacknowledged();
    Poco::Net::SocketAddress Resolve(const std::string& host, Poco::UInt16 port);
    void Connect(const Poco::Net::SocketAddress& address);
    bool IsCut() const { return m_cutOff && m_cutOff->IsCut(); }

    UploadCutOff* m_cutOff;
    Poco::Timespan m_stall;
    bool m_secure = false;
    Poco::Net::StreamSocket m_plain;
    std::unique_ptr<Poco::Net::SecureStreamSocket> m_tls;  // on m_plain's descriptor, for HTTPS
    Poco::Net::Context::Ptr m_context;                     // the TLS context it was made with
    std::string m_sessionKey;                              // where its TLS session is kept
    bool m_open = false;
    bool m_answerBegun = false;
};

// Makes a send to a peer that has gone give an error, not end the process: the
// library's TLS layer writes without asking the system to spare the signal.
void IgnoreBrokenPipe();
