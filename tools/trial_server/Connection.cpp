#include "Connection.h"

#include <climits>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/String.h>

#include "MultipartSink.h"
#include "RequestErrors.h"
#include "RequestText.h"

namespace {

long long Seconds(std::chrono::milliseconds duration)
{
    return static_cast<long long>(duration.count() / 1000);
}

void SendAll(Poco::Net::StreamSocket& socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

// The whole answer in one write. A kept connection's answer tells the client how
// long the server waits for the next request and how many more it takes.
void Answer(Poco::Net::StreamSocket& socket, const UploadOutcome& outcome, bool keep, const ConnectionLimits& limits,
            std::size_t served)
{
    const std::string text =
        outcome.status == 200 ? "FILE UPLOAD: OK\n" : "FILE UPLOAD: FAILED " + EscapeForLog(outcome.detail) + "\n";
    Poco::Net::HTTPResponse answer(Poco::Net::HTTPMessage::HTTP_1_1,
                                   static_cast<Poco::Net::HTTPResponse::HTTPStatus>(outcome.status));
    answer.setContentType("text/plain");
    answer.setContentLength(static_cast<std::streamsize>(text.size()));
    answer.setKeepAlive(keep);
    if (keep)
        answer.set("Keep-Alive", "timeout=" + std::to_string(Seconds(limits.idleTimeout)) +
                                     ", max=" + std::to_string(limits.maxRequests - served - 1));
    std::ostringstream bytes;
    answer.write(bytes);
    bytes << text;
    try {
        SendAll(socket, bytes.str());
    } catch (const Poco::Exception&) {
        // The client has gone; nothing to answer.
    }
}

std::string PeerOf(const Poco::Net::StreamSocket& socket)
{
    try {
        return socket.peerAddress().toString();
    } catch (const Poco::Exception&) {
        return "-";
    }
}

void Log(const TrialServerConfig& config, const std::string& client, const std::string& method, const std::string& uri,
         const UploadOutcome& outcome)
{
    const std::string path = uri.substr(0, uri.find('?'));  // the query may carry anything: left out
    std::lock_guard<std::mutex> lock(*config.logMutex);
    *config.log << client << ' ' << EscapeForLog(method) << ' ' << EscapeForLog(path) << ' ' << outcome.status
                << " user=" << EscapeForLog(outcome.user) << " bytes=" << outcome.stored << ' '
                << EscapeForLog(outcome.detail) << std::endl;
}

// The body's length as the head declares it: every Content-Length field a plain
// number, all of them the same. Nothing when there is none; throws BadRequest for a
// length that frames no body the server could find the end of.
std::optional<long long> DeclaredLength(const Poco::Net::HTTPServerRequest& request)
{
    std::optional<long long> length;
    for (const auto& field : request) {
        if (Poco::icompare(field.first, Poco::Net::HTTPMessage::CONTENT_LENGTH) != 0)
            continue;
        const std::optional<long long> value = ParseContentLength(field.second);
        if (!value || (length && *length != *value))
            throw BadRequest("malformed Content-Length");
        length = value;
    }
    return length;
}

// Reads until the body ends, the client stops sending or the watch cuts it off.
void Discard(const BodySource& body)
{
    try {
        std::vector<char> sink(256 * 1024);
        while (body(sink.data(), sink.size()) > 0) {
        }
    } catch (...) {
    }
}

}  // namespace

bool ServeConnection(Poco::Net::StreamSocket& socket, std::chrono::steady_clock::time_point since, std::size_t served,
                     const TrialServerConfig& config, ConnectionWatch& watch)
{
    const ConnectionLimits& limits = watch.limits();
    const std::string client = PeerOf(socket);  // asked now: a socket that is shut down has no peer
    // The watch enforces every limit; these only keep a thread from waiting forever
    // should it fail to.
    const auto longest = limits.headTimeout + 2 * limits.minRateWindow + limits.lingerTime;
    socket.setReceiveTimeout(Poco::Timespan(Seconds(longest) + 10, 0));
    socket.setSendTimeout(Poco::Timespan(Seconds(limits.headTimeout + limits.lingerTime) + 10, 0));

    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    params->setKeepAlive(false);
    // The session closes the socket when it goes, unless a kept connection takes
    // it back first.
    Poco::Net::HTTPServerSession session(socket, params);
    bool keep = false;
    struct TakeBack {
        Poco::Net::HTTPServerSession& session;
        const bool& keep;
        ~TakeBack()
        {
            if (keep)
                session.detachSocket();
        }
    } takeBack{session, keep};
    Poco::Net::HTTPServerResponseImpl response(session);
    std::unique_ptr<Poco::Net::HTTPServerRequestImpl> request;
    // Declared after the session, so it ends before the socket is closed or kept.
    ConnectionWatch::Ticket ticket(watch, socket.impl()->sockfd(), since);

    // A handshake that fails or stalls is no request: no line, no answer.
    auto* secure = dynamic_cast<Poco::Net::SecureStreamSocketImpl*>(socket.impl());
    if (secure && served == 0) {
        try {
            secure->completeHandshake();
        } catch (const Poco::Exception&) {
            return false;
        }
    }

    UploadOutcome outcome;
    const std::string late = "request head not complete within " + std::to_string(Seconds(limits.headTimeout)) + " s";
    // Until the head says otherwise, the body runs to the connection's end.
    long long bodyLength = LLONG_MAX;
    try {
        request = std::make_unique<Poco::Net::HTTPServerRequestImpl>(response, session, params.get());
        try {
            bodyLength = DeclaredLength(*request).value_or(0);
        } catch (const BadRequest& e) {
            outcome = UploadOutcome{400, std::string("request head refused: ") + e.what()};
        }
        if (ticket.cut())
            outcome = UploadOutcome{408, late};
    } catch (const Poco::SyntaxException&) {
        // The request's own reading takes the first Content-Length for a number
        // and throws when it is none; nothing else in it parses a number.
        outcome = ticket.cut() ? UploadOutcome{408, late}
                               : UploadOutcome{400, "request head refused: malformed Content-Length"};
    } catch (const Poco::Net::NoMessageException&) {
        return false;  // closed or cut off before a single byte
    } catch (const Poco::Net::MessageException& e) {
        outcome = ticket.cut() ? UploadOutcome{408, late} : UploadOutcome{400, "request head refused: " + e.message()};
    } catch (const Poco::Exception&) {
        if (!ticket.cut())
            return false;  // the connection failed under it
        outcome = UploadOutcome{408, late};
    }

    // The body straight from the connection in large blocks (the HTTP layer's own
    // body stream reads 4 KiB per system call): what the session has buffered
    // first, then the socket. Without a request the rest is read to the end.
    Poco::Buffer<char> early(0);
    session.drainBuffer(early);
    const auto receive = [&socket, &ticket](char* p, int n) {
        const int got = socket.receiveBytes(p, n);
        if (got > 0)
            ticket.Count(static_cast<std::uint64_t>(got));
        return got;
    };
    RawBody raw(std::string(early.begin(), early.size()), receive, request && request->getChunkedTransferEncoding(),
                bodyLength);
    const BodySource body = [&raw](char* p, std::size_t n) { return raw.read(p, n); };

    bool continueSent = false;
    if (request && outcome.status == 200) {
        outcome = UploadHandler(config).Handle(*request, body, [&] {
            if (request->getExpectContinue()) {
                SendAll(socket, "HTTP/1.1 100 Continue\r\n\r\n");
                continueSent = true;
            }
            ticket.Enter(ConnectionWatch::Phase::Body);
        });
        if (ticket.cut() && outcome.status != 200) {
            outcome.status = 408;
            outcome.detail = "body slower than " + std::to_string(limits.minRateBytes) + " bytes in " +
                             std::to_string(Seconds(limits.minRateWindow)) + " s";
        }
    }

    if (watch.stopping() && outcome.status != 200) {
        outcome.status = 503;
        outcome.detail = "the server is stopping";
    }
    Log(config, client, request ? request->getMethod() : "-", request ? request->getURI() : "-", outcome);
    const bool keepOffered = outcome.status == 200 && !config.closeEach && request->getKeepAlive() &&
                             served + 1 < limits.maxRequests && !ticket.cut() && !watch.stopping();
    // TLS cut off under a read is broken for good; a plain connection can still answer.
    if (!(secure && ticket.cut()))
        Answer(socket, outcome, keepOffered, limits, served);

    // A client told to wait for "100 Continue" that never came sends no body.
    const bool bodyMayFollow = !(request && request->getExpectContinue() && !continueSent);
    if ((outcome.status != 200 || keepOffered) && !ticket.cut() && bodyMayFollow) {
        // After a refusal, the rest of what is coming; after a stored upload, what
        // may follow the closing boundary up to the body's end.
        ticket.Enter(ConnectionWatch::Phase::Linger);
        Discard(body);
    }
    // Kept only when this request ended cleanly where its body ends. Bytes already
    // read past it mean a next request sent before this answer: the HTTP layer
    // cannot be handed them, so the connection closes and the client sends it again.
    keep = keepOffered && raw.ended() && raw.pastTheEnd() == 0 && !ticket.cut() && !watch.stopping() &&
           !(secure && secure->available() > 0);
    return keep;
}
