#include "upload/UploadActivity.h"

#include <exception>
#include <memory>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NetException.h>
#include <openssl/crypto.h>

#include "upload/RatePacer.h"
#include "upload/SecureTransport.h"
#include "upload/UploadSource.h"

std::atomic<int> UploadActivity::s_stallTimeoutMs{2 * 60 * 1000};

namespace {

// The peer closed or reset the connection while the body was going out: it may
// have answered first.
bool LostConnection(const Poco::Exception& e)
{
    return dynamic_cast<const Poco::Net::ConnectionResetException*>(&e) != nullptr ||
           dynamic_cast<const Poco::Net::ConnectionAbortedException*>(&e) != nullptr;
}

}  // namespace

UploadActivity::UploadActivity(const std::string& path, const std::string& user, const std::string& password,
                               const std::string& host, int port, bool secure, const std::string& share,
                               const std::string& directory)
    : m_path(path), m_user(user), m_password(password), m_host(host), m_port(port), m_secure(secure), m_share(share),
      m_directory(directory), m_activity([this] { runActivity(); })
{
}

UploadActivity::~UploadActivity()
{
    // Nobody will read this job's result: a transfer still running is cut off, so
    // that waiting for the worker takes no longer than that.
    m_cutOff.Cut();
    m_activity.stop();
    m_activity.wait();
    // The job's copy of the password is overwritten before its memory goes back.
    if (!m_password.empty())
        OPENSSL_cleanse(&m_password[0], m_password.size());
}

JobOutcome UploadActivity::RunToEnd()
{
    Start();
    Wait();
    return m_outcome;
}

void UploadActivity::SetConnectionPool(std::shared_ptr<ConnectionPool> pool)
{
    m_claim.reset();
    m_pool = std::move(pool);
    if (!m_pool || !InvalidPortResult(m_port).empty())
        return;
    m_claim = m_pool->ClaimFor(ConnectionTarget{m_host, static_cast<Poco::UInt16>(m_port), m_secure});
}

bool UploadActivity::OpenedFile(struct stat* opened) const
{
    if (!isFinished() || !m_wasOpened)
        return false;
    *opened = m_opened;
    return true;
}

void UploadActivity::SetFileBytesSent(unsigned long long bodyBytes, std::size_t before)
{
    const unsigned long long total = m_bytesTotal.load(std::memory_order_relaxed);
    const unsigned long long file = bodyBytes > before ? bodyBytes - before : 0;
    m_bytesSent.store(file < total ? file : total, std::memory_order_relaxed);
}

void UploadActivity::Upload(UploadStage& stage)
{
    const std::string badPort = InvalidPortResult(m_port);
    if (!badPort.empty())
        throw UploadRefusal{{badPort, JobCause::PortInvalid}};
    if (m_secure)
        RequireSecureTransport();
    if (!FileNameSendable(FileNameOf(m_path)))
        throw UploadRefusal{{kFileNameRefusedResult, JobCause::FileNameRefused}};

    UploadSource source(m_path, m_foundAt);
    m_bytesTotal.store(source.Size(), std::memory_order_relaxed);
    m_opened = source.Opened();
    m_wasOpened = true;

    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, BuildRequestUri(m_directory, m_share),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setCredentials("velmor", EncodeCredentials(m_user, m_password));
    // The head POCO's form gives a multipart submission: its type with the boundary, chunked.
    const std::string boundary = NewMultipartBoundary();
    request.setContentType(std::string(Poco::Net::HTMLForm::ENCODING_MULTIPART) + "; boundary=\"" + boundary + "\"");
    request.setChunkedTransferEncoding(true);
    // HTTP/1.1 keeps the connection open unless a side says otherwise: no
    // "Connection" header, so that a server that can keeps it for the next file.
    const auto port = static_cast<Poco::UInt16>(m_port);
    request.setHost(m_host, port);
    std::ostringstream headStream;
    request.write(headStream);
    const std::string head = headStream.str();
    const MultipartEnvelope envelope = MakeMultipartEnvelope(boundary, "attachment", source.FileName());

    const Poco::Timespan stall(static_cast<Poco::Timespan::TimeDiff>(StallTimeoutMs()) * 1000);
    // A connection the server kept open, or one opened ahead while the last file
    // went out, if the pool has one; else one of our own.
    std::unique_ptr<UploadConnection> connection;
    if (m_claim) {
        stage = UploadStage::Connecting;
        connection = m_pool->Take(*m_claim, m_cutOff);
    }
    bool reused = connection != nullptr;
    for (;;) {
        if (!connection) {
            connection = std::make_unique<UploadConnection>(m_cutOff, stall);
            connection->Open(m_host, port, m_secure, stage);
        }
        m_resumedSession = connection->Resumed();
        stage = UploadStage::Exchange;
        bool bodyWritten = false;
        try {
            const bool open = Exchange(*connection, source, head, envelope, reused, bodyWritten, stage);
            if (m_claim) {
                if (open)
                    m_pool->Keep(*m_claim, std::move(connection));
                else
                    m_pool->Closed(*m_claim);
            }
            return;
        } catch (const Poco::Exception& e) {
            switch (JudgeLostRequest(e, reused, m_cutOff.IsCut(), connection->AnswerBegun(), bodyWritten)) {
            case LostRequest::AsThrown: throw;
            case LostRequest::NoAnswer: throw UploadRefusal{{kNoAnswerResult, JobCause::NoAnswer}};
            case LostRequest::SendAgain:
                // A connection that waited idle was closed by the server before the
                // request had gone out (its idle time-out): the server cannot have
                // had the file, so it goes once more, on a new connection.
                break;
            }
        }
        connection->Drop();
        connection.reset();
        reused = false;
        source.Rewind();
        m_bytesSent.store(0, std::memory_order_relaxed);
    }
}

bool UploadActivity::Exchange(UploadConnection& connection, UploadSource& source, const std::string& head,
                              const MultipartEnvelope& envelope, bool waitedIdle, bool& bodyWritten, UploadStage stage)
{
    // The file's bytes go out in large chunks read straight from disk, exactly as
    // many as the file had when it was opened. The body is ended only once the file
    // is known to be unchanged: a server never sees a complete body made of two files.
    ChunkedSocketWriter body(connection.Socket(), envelope.prefix.size() + source.Size() + envelope.suffix.size(),
                             m_cutOff.Flag(), head, &UploadRatePacer());
    if (waitedIdle) {
        // Looked at again as the first byte is about to go, which the rate limit may
        // have held back: what came on it meanwhile was asked for by nobody, and
        // would be taken for this request's answer.
        body.SetBeforeFirstSend([&connection] {
            if (!connection.StillOpen())
                throw Poco::Net::ConnectionResetException(
                    "the idle connection was closed, or carries what nobody asked for");
        });
    }
    AnswerSeen answer;
    try {
        const std::size_t before = envelope.prefix.size();
        body.SetProgress([this, before](unsigned long long sent) { SetFileBytesSent(sent, before); });
        body.Write(envelope.prefix.data(), envelope.prefix.size());
        const unsigned long long read = body.WriteFromFile(source.Fd(), source.Size(), m_path);
        if (read != source.Size() || !source.Unchanged()) {
            connection.Drop();
            throw UploadRefusal{{kFileChangedResult, JobCause::FileChanged}};
        }
        body.Write(envelope.suffix.data(), envelope.suffix.size());
        body.Finish();
        bodyWritten = true;
    } catch (const Poco::Exception& e) {
        // A server that refuses early (bad credentials, our certificate) answers and
        // hangs up while the body is still going out: its answer says more than the
        // broken pipe. Only a refusal, though: the file did not get through.
        if (m_cutOff.IsCut() || !LostConnection(e) || !body.Started())
            throw;
        const std::exception_ptr lost = std::current_exception();
        answer.requestWhole = false;
        std::unique_ptr<Poco::Exception> brokeOff;
        try {
            connection.ReadAnswer(answer, brokeOff);
        } catch (const Poco::Exception& readError) {
            // An alert (our certificate refused) says more than the reset after it.
            if (JudgeException(readError.name(), readError.message(), false, stage).Kind() == JobFailure::Refused)
                throw;
            std::rethrow_exception(lost);
        } catch (...) {
            std::rethrow_exception(lost);
        }
        m_outcome = *JudgeAnswer(answer);  // always judged: the status decides
        connection.Drop();                 // the body was cut short: nothing more can follow it
        return false;
    }

    std::unique_ptr<Poco::Exception> brokeOff;
    const bool open = connection.ReadAnswer(answer, brokeOff);
    const std::optional<JobOutcome> outcome = JudgeAnswer(answer);
    if (!outcome)
        brokeOff->rethrow();
    m_outcome = *outcome;
    return open;
}

void UploadActivity::runActivity()
{
    static Poco::Logger& logger = Poco::Logger::get("UploadActivity");
    if (logger.trace()) {
        Poco::LogStream trace(logger);
        trace.trace() << "UploadActivity Starting for " << m_path << std::endl;
    }
    UploadStage stage = UploadStage::Preparing;
    try {
        Upload(stage);
    } catch (const UploadRefusal& refusal) {
        m_outcome = refusal.outcome;
    } catch (const Poco::Exception& e) {
        m_outcome = JudgeException(e.name(), e.message(), m_cutOff.IsCut(), stage);
    } catch (...) {
        m_outcome = {"Unknown Exception When Uploading File", JobCause::Unknown};
    }

    m_cutOff.Detach();
    // The claim goes before the main thread can learn of the end, so that the next
    // job's reservation and the look for a connection to open ahead see it gone.
    m_claim.reset();
    // The callback is taken before finished is raised: from then on the main thread
    // may destroy the job.
    const std::function<void()> callback = m_finishedCallback;
    m_finished.store(true, std::memory_order_release);
    if (callback)
        callback();
}
