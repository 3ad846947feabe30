#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include <Poco/Net/PartSource.h>
#include <Poco/Net/StreamSocket.h>

// Display-free pieces of one upload request: the URI, the credentials, the body
// layout, the chunked writer and the judging of the answer.

// Handed to Poco::URI::encode as its reserved set.
extern const char* const kReservedCharacters;
// What a successful answer carries in its body.
extern const char* const kUploadOkMarker;

// "/app/brindlemoor/upload?directory=something&dirname=" + encoded directory +
// "&sharename=" + share (the share goes in as it is).
std::string BuildRequestUri(const std::string& directory, const std::string& share);

// Base64 of "user:password" on one line, whatever the length.
std::string EncodeCredentials(const std::string& user, const std::string& password);

// The result text for a complete answer: status first, then the body.
std::string JudgeAnswer(int status, const std::string& body);

// The result text for a Poco::Exception that ended the transfer. `aborted` tells
// whether this job's session was cut off through abortCurrentUpload().
std::string ResultForException(const std::string& exceptionName, bool aborted);

// The multipart body around the file's bytes, exactly as Poco::Net::HTMLForm
// writes a form with the single part `name` for this part source.
struct MultipartEnvelope {
    std::string prefix;  // boundary line, part headers, empty line
    std::string suffix;  // line break, closing boundary
};
MultipartEnvelope MakeMultipartEnvelope(const std::string& boundary, const std::string& name,
                                        const Poco::Net::PartSource& source);

// Writes a chunked transfer-encoded body straight to the socket in large chunks
// (one send per chunk). It writes no terminating chunk: the session's own request
// stream ends the body when the response is read. Each send first checks `cancel`.
class ChunkedSocketWriter {
public:
    static constexpr std::size_t kDefaultChunkSize = 256 * 1024;

    ChunkedSocketWriter(Poco::Net::StreamSocket& socket, const std::atomic<bool>* cancel = nullptr,
                        std::size_t chunkSize = kDefaultChunkSize);

    void write(const char* data, std::size_t length);
    // Reads the whole file descriptor into the body; returns the bytes read.
    unsigned long long writeFromFile(int fd, const std::string& pathForErrors);
    // Sends what is buffered as one chunk.
    void flush();

private:
    static constexpr std::size_t kHeaderRoom = 18;  // hex length (16 digits at most) + CRLF
    char* data() { return m_buffer.data() + kHeaderRoom; }
    void sendAll(const char* p, std::size_t length);

    Poco::Net::StreamSocket& m_socket;
    const std::atomic<bool>* m_cancel;
    std::size_t m_chunkSize;
    std::vector<char> m_buffer;  // header room, chunk data, CRLF
    std::size_t m_used = 0;
};
