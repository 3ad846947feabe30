#include "upload/UploadActivity.h"

#include <csignal>
#include <memory>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/FilePartSource.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLException.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>

#include "upload/SecureTransport.h"
#include "upload/UploadRequest.h"

namespace {

// The session of the upload in progress, guarded by one mutex. `g_aborted` records
// that abortCurrentUpload() cut that session off, so the job can tell a cut-off it
// asked for from a peer that hung up by itself.
std::mutex g_sessionMutex;
Poco::Net::HTTPClientSession* g_session = nullptr;
std::atomic<bool> g_aborted{false};

// An HTTPS session that also insists the server's certificate is issued for the
// host it connected to, before anything (credentials included) is sent. POCO's own
// check waves loopback hosts through in relaxed mode; this one has no exceptions.
class VerifiedHTTPSClientSession : public Poco::Net::HTTPSClientSession {
protected:
    void connect(const Poco::Net::SocketAddress& address) override
    {
        Poco::Net::HTTPSClientSession::connect(address);
        if (!CertificateMatchesHost(serverCertificate(), getHost()))
            throw Poco::Net::CertificateValidationException("Unacceptable certificate",
                                                            "not issued for " + getHost());
    }
};

void IgnoreBrokenPipe()
{
    // A server that hangs up mid-send must give an error, not end the process.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
    });
}

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

UploadActivity::UploadActivity(int row, const std::string& path, const std::string& user,
                               const std::string& password, const std::string& host, int port, bool secure,
                               const std::string& share, const std::string& directory)
    : m_activity(this, &UploadActivity::runActivity), m_row(row), m_path(path), m_user(user),
      m_password(password), m_host(host), m_port(port), m_secure(secure), m_share(share), m_directory(directory)
{
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    g_session = nullptr;
    g_aborted.store(false, std::memory_order_release);
}

UploadActivity::~UploadActivity() = default;

std::string UploadActivity::nextProgressDots()
{
    m_dots = (m_dots % 3) + 1;
    return std::string(static_cast<size_t>(m_dots), '.');
}

void UploadActivity::runActivity()
{
    {
        Poco::LogStream trace(Poco::Logger::get("UploadActivity"));
        trace.trace() << "UploadActivity Starting for " << m_path << std::endl;
    }
    IgnoreBrokenPipe();

    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    bool failed = false;
    try {
        if (m_secure) {
            RequireSecureTransport();
            session = std::make_unique<VerifiedHTTPSClientSession>();
        } else {
            session = std::make_unique<Poco::Net::HTTPClientSession>();
        }
        {
            std::lock_guard<std::mutex> lock(g_sessionMutex);
            g_session = session.get();
            g_aborted.store(false, std::memory_order_release);
        }
        session->setTimeout(Poco::Timespan(0, 1, 0, 0, 0));
        session->setHost(m_host);
        session->setPort(static_cast<Poco::UInt16>(m_port));

        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, BuildRequestUri(m_directory, m_share),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setCredentials("velmor", EncodeCredentials(m_user, m_password));

        // The form owns the part source; creating it opens the file (and fails if it cannot).
        Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
        auto* part = new Poco::Net::FilePartSource(m_path);
        form.addPart("attachment", part);
        form.prepareSubmit(request);  // multipart type with the form's boundary, chunked
        const MultipartEnvelope envelope = MakeMultipartEnvelope(form.boundary(), "attachment", *part);

        // The file's bytes go out in large chunks read straight from disk: POCO's
        // own form writer sends a few KiB per system call.
        FileDescriptor file;
        file.fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file.fd < 0) throw Poco::OpenFileException(m_path);
        ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

        session->sendRequest(request);  // connects, checks the peer, sends the head
        ChunkedSocketWriter body(session->socket(), &g_aborted);
        body.write(envelope.prefix.data(), envelope.prefix.size());
        body.writeFromFile(file.fd, m_path);
        body.write(envelope.suffix.data(), envelope.suffix.size());
        body.flush();

        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);  // ends the body with its last chunk
        std::ostringstream answer;
        Poco::StreamCopier::copyStream(in, answer, 8192);
        m_result = JudgeAnswer(static_cast<int>(response.getStatus()), answer.str());
    } catch (const Poco::Exception& e) {
        failed = true;
        m_result = ResultForException(e.name(), g_aborted.load(std::memory_order_acquire));
    } catch (...) {
        failed = true;
        m_result = "Unknown Exception When Uploading File";
    }

    {
        std::lock_guard<std::mutex> lock(g_sessionMutex);
        if (session) {
            if (failed) {
                // Send nothing more on a failed connection: drop it before the
                // session's teardown would try to end the body.
                try {
                    session->abort();
                } catch (...) {
                }
            }
            if (g_session == session.get()) g_session = nullptr;
            try {
                session.reset();
            } catch (...) {
            }
        }
    }
    m_finished.store(true, std::memory_order_release);
}

void abortCurrentUpload()
{
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    if (!g_session) return;
    g_aborted.store(true, std::memory_order_release);
    try {
        g_session->abort();
    } catch (...) {
        // Not connected yet: the job sees the flag before it sends anything.
    }
}
