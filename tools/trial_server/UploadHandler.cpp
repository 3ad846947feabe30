#include "UploadHandler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Buffer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "MultipartSink.h"

namespace {

const char* const kUploadPath = "/app/brindlemoor/upload";

struct Refusal {
    int status;
    std::string reason;
};

// Query parameters, each percent-decoded; "+" stays "+".
std::string QueryValue(const std::string& query, const std::string& name)
{
    std::istringstream pairs(query);
    std::string pair;
    while (std::getline(pairs, pair, '&')) {
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) != name) continue;
        std::string value;
        Poco::URI::decode(eq == std::string::npos ? "" : pair.substr(eq + 1), value);
        return value;
    }
    throw Refusal{400, "missing " + name};
}

std::string DecodeCredentials(const std::string& authorization)
{
    const std::string scheme = "velmor ";
    if (authorization.size() <= scheme.size() || Poco::icompare(authorization.substr(0, scheme.size()), scheme) != 0)
        return "";
    try {
        std::istringstream encoded(authorization.substr(scheme.size()));
        Poco::Base64Decoder decoder(encoded);
        std::ostringstream plain;
        Poco::StreamCopier::copyStream(decoder, plain);
        return plain.str();
    } catch (const Poco::Exception&) {
        return "";
    }
}

// The folder below ROOT that receives the file: "Share/a/b" from "Share//a/b/".
std::string TargetFolder(const std::string& dirname, const std::string& share)
{
    if (dirname.compare(0, share.size() + 1, share + "/") != 0) throw Refusal{400, "dirname outside the share"};
    std::string folder = share;
    std::istringstream parts(dirname.substr(share.size() + 1));
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        if (!IsSafeComponent(part)) throw Refusal{400, "unsafe dirname"};
        folder += "/" + part;
    }
    return folder;
}

// The body streams into a temporary file beside the target; only a complete part is
// renamed into place. Whatever else happens, the temporary file goes away.
class StagedFile {
public:
    explicit StagedFile(const std::string& folder)
    {
        m_path = folder + "/.brm-upload-XXXXXX.part";
        std::vector<char> name(m_path.begin(), m_path.end());
        name.push_back('\0');
        m_fd = ::mkstemps(name.data(), 5);
        if (m_fd < 0) throw Poco::CreateFileException(folder, std::strerror(errno));
        ::fchmod(m_fd, 0644);  // mkstemp makes it private; a stored upload is an ordinary file
        m_path.assign(name.data());
    }
    ~StagedFile()
    {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_committed) ::unlink(m_path.c_str());
    }
    void write(const char* p, std::size_t n)
    {
        while (n > 0) {
            ssize_t w = ::write(m_fd, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                throw Poco::WriteFileException(m_path, std::strerror(errno));
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    void commit(const std::string& target)
    {
        if (::close(m_fd) != 0) {
            m_fd = -1;
            throw Poco::WriteFileException(m_path, std::strerror(errno));
        }
        m_fd = -1;
        if (::rename(m_path.c_str(), target.c_str()) != 0) throw Poco::WriteFileException(target, std::strerror(errno));
        m_committed = true;
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_committed = false;
};

// The URI's path for the log, without the query.
std::string PathOf(const std::string& uri)
{
    return uri.substr(0, uri.find('?'));
}

void Drain(const BodySource& body)
{
    try {
        std::vector<char> sink(256 * 1024);
        while (body(sink.data(), sink.size()) > 0) {
        }
    } catch (...) {
    }
}

}  // namespace

void UploadHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    int status = 200;
    std::string detail;
    std::string user = "-";
    unsigned long long stored = 0;
    // The body is read straight from the connection in large blocks; the HTTP
    // layer's own body stream reads 4 KiB per system call.
    auto& impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl&>(request);
    Poco::Buffer<char> early(0);
    impl.session().drainBuffer(early);
    Poco::Net::StreamSocket& socket = impl.socket();
    RawBody raw(std::string(early.begin(), early.size()),
                [&socket](char* p, int n) { return socket.receiveBytes(p, n); },
                request.getChunkedTransferEncoding(),
                request.hasContentLength() ? request.getContentLength64() : 0);
    const BodySource body = [&raw](char* p, std::size_t n) { return raw.read(p, n); };

    try {
        Poco::URI uri;
        try {
            uri = Poco::URI(request.getURI());
        } catch (const Poco::SyntaxException&) {
            throw Refusal{400, "malformed request URI"};
        }
        if (request.getMethod() != "POST" || uri.getPath() != kUploadPath) throw Refusal{404, "no such resource"};

        const Account* account = m_config.accounts.Match(DecodeCredentials(request.get("Authorization", "")));
        if (!account) throw Refusal{401, "bad credentials"};
        user = account->user;

        const std::string query = uri.getRawQuery();
        if (QueryValue(query, "sharename") != account->share) throw Refusal{403, "not this account's share"};
        const std::string folder = TargetFolder(QueryValue(query, "dirname"), account->share);

        std::string mediaType;
        Poco::Net::NameValueCollection params;
        Poco::Net::MessageHeader::splitParameters(request.getContentType(), mediaType, params);
        if (Poco::icompare(mediaType, "multipart/form-data") != 0) throw Refusal{400, "not a multipart form"};

        std::unique_ptr<StagedFile> staged;
        std::string target;
        ReadSinglePart(
            body, params.get("boundary", ""),
            [&](const Poco::Net::MessageHeader& header) {
                const std::string rawDisposition = header.get("Content-Disposition", "");
                // Quoted-string unescaping drops a backslash ("..\\x" becomes "..x"): refuse it raw.
                if (rawDisposition.find('\\') != std::string::npos) throw BadRequest("backslash in file name");
                std::string disposition;
                Poco::Net::NameValueCollection dispositionParams;
                Poco::Net::MessageHeader::splitParameters(rawDisposition, disposition, dispositionParams);
                if (dispositionParams.get("name", "") != "attachment") throw BadRequest("no attachment part");
                const std::string filename = dispositionParams.get("filename", "");
                if (!IsSafeComponent(filename)) throw BadRequest("unsafe file name");
                Poco::File(m_config.root + "/" + folder).createDirectories();
                staged = std::make_unique<StagedFile>(m_config.root + "/" + folder);
                target = folder + "/" + filename;
            },
            [&](const char* p, std::size_t n) {
                staged->write(p, n);
                stored += n;
            });
        staged->commit(m_config.root + "/" + target);
        detail = "stored " + target;
    } catch (const Refusal& refusal) {
        status = refusal.status;
        detail = refusal.reason;
    } catch (const BadRequest& e) {
        status = 400;
        detail = e.what();
    } catch (const IncompleteBody& e) {
        status = 400;
        detail = std::string("incomplete: ") + e.what();
    } catch (const Poco::Exception& e) {
        status = 500;
        detail = e.displayText();
    } catch (const std::exception& e) {
        status = 500;
        detail = e.what();
    }

    // Read the rest of the body so the client sees the answer instead of a reset.
    if (status != 200) Drain(body);

    {
        std::lock_guard<std::mutex> lock(*m_config.logMutex);
        *m_config.log << request.clientAddress().toString() << ' ' << request.getMethod() << ' '
                      << PathOf(request.getURI()) << ' ' << status << " user=" << user
                      << " bytes=" << stored << ' ' << detail << std::endl;
    }

    try {
        response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
        response.setContentType("text/plain");
        response.setKeepAlive(false);  // the body was read past the HTTP layer's back
        std::string text = status == 200 ? "FILE UPLOAD: OK\n" : "FILE UPLOAD: FAILED " + detail + "\n";
        response.sendBuffer(text.data(), text.size());
    } catch (...) {
        // The client has gone; nothing to answer.
    }
}
