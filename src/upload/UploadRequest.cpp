#include "upload/UploadRequest.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StringPartSource.h>
#include <Poco/URI.h>

const char* const kReservedCharacters = "#:?/\\$@!^&*()-;'><";
const char* const kUploadOkMarker = "FILE UPLOAD: OK";

std::string BuildRequestUri(const std::string& directory, const std::string& share)
{
    std::string encoded;
    Poco::URI::encode(directory, kReservedCharacters, encoded);
    return "/app/brindlemoor/upload?directory=something&dirname=" + encoded + "&sharename=" + share;
}

std::string EncodeCredentials(const std::string& user, const std::string& password)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);  // one line, however long the credentials
    encoder << user << ':' << password;
    encoder.close();
    return out.str();
}

std::string JudgeAnswer(int status, const std::string& body)
{
    if (status == 401) return "Error: Invalid Credentials";
    if (status != 200) return "Error: Bad HTTP Status";
    if (body.find(kUploadOkMarker) == std::string::npos) return "Error: Unknown Error Uploading File";
    return "";
}

std::string ResultForException(const std::string& exceptionName, bool aborted)
{
    // POCO reports a cut-off connection under several names ("Invalid socket" while
    // sending, "No message received" while waiting); what counts is that we cut it.
    if (aborted || exceptionName == "I/O error" || exceptionName == "Assertion violation") return "STOPPED";
    return "Error: " + exceptionName;
}

MultipartEnvelope MakeMultipartEnvelope(const std::string& boundary, const std::string& name,
                                        const Poco::Net::PartSource& source)
{
    // Let HTMLForm lay out the same part with no content, then cut it at the
    // closing boundary: whatever POCO writes around a part, we write too.
    Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
    auto* empty = new Poco::Net::StringPartSource("", source.mediaType(), source.filename());
    for (const auto& header : source.headers()) empty->headers().set(header.first, header.second);
    form.addPart(name, empty);
    std::ostringstream out;
    form.write(out, boundary);
    const std::string whole = out.str();
    const std::string closing = "\r\n--" + boundary + "--\r\n";
    if (whole.size() < closing.size() || whole.compare(whole.size() - closing.size(), closing.size(), closing) != 0)
        throw Poco::IllegalStateException("unexpected multipart layout");
    return {whole.substr(0, whole.size() - closing.size()), closing};
}

ChunkedSocketWriter::ChunkedSocketWriter(Poco::Net::StreamSocket& socket, const std::atomic<bool>* cancel,
                                         std::size_t chunkSize)
    : m_socket(socket), m_cancel(cancel), m_chunkSize(chunkSize), m_buffer(kHeaderRoom + chunkSize + 2)
{
}

void ChunkedSocketWriter::write(const char* p, std::size_t length)
{
    while (length > 0) {
        std::size_t n = std::min(length, m_chunkSize - m_used);
        std::memcpy(data() + m_used, p, n);
        m_used += n;
        p += n;
        length -= n;
        if (m_used == m_chunkSize) flush();
    }
}

unsigned long long ChunkedSocketWriter::writeFromFile(int fd, const std::string& pathForErrors)
{
    unsigned long long total = 0;
    for (;;) {
        if (m_used == m_chunkSize) flush();
        ssize_t n = ::read(fd, data() + m_used, m_chunkSize - m_used);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Poco::ReadFileException(pathForErrors, std::strerror(errno));
        }
        if (n == 0) return total;
        m_used += static_cast<std::size_t>(n);
        total += static_cast<unsigned long long>(n);
    }
}

void ChunkedSocketWriter::flush()
{
    if (m_used == 0) return;  // an empty chunk would end the body
    char header[kHeaderRoom + 1];
    int headerLength = std::snprintf(header, sizeof(header), "%zX\r\n", m_used);
    char* start = data() - headerLength;
    std::memcpy(start, header, static_cast<std::size_t>(headerLength));
    data()[m_used] = '\r';
    data()[m_used + 1] = '\n';
    sendAll(start, static_cast<std::size_t>(headerLength) + m_used + 2);
    m_used = 0;
}

void ChunkedSocketWriter::sendAll(const char* p, std::size_t length)
{
    while (length > 0) {
        if (m_cancel && m_cancel->load(std::memory_order_acquire))
            throw Poco::Net::InvalidSocketException("upload cut off");
        int chunk = static_cast<int>(std::min<std::size_t>(length, 1u << 30));
        int sent = 0;
        try {
            sent = m_socket.sendBytes(p, chunk, MSG_NOSIGNAL);
        } catch (const Poco::IOException& e) {
            // A broken pipe means the server hung up; POCO calls it a bare "I/O error",
            // the name that otherwise stands for a transfer we cut off ourselves.
            if (e.code() == EPIPE && !(m_cancel && m_cancel->load(std::memory_order_acquire)))
                throw Poco::Net::ConnectionResetException("the server closed the connection", e.displayText(), EPIPE);
            throw;
        }
        if (sent <= 0) throw Poco::Net::ConnectionResetException("send failed");
        p += sent;
        length -= static_cast<std::size_t>(sent);
    }
}
