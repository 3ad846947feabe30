/*
 * Builds the parts of an upload request, streams its body to the socket, and turns what comes
 * back, an answer or an exception, into a JobOutcome. The text helpers keep no state; the writer
 * collects head, chunk lines and body bytes in one buffer, and its sends end in SendAll. SendAll
 * and JudgeException depend on each other: the judging goes by exception names, so the sending
 * renames system errors whose bare name would read as a stopped job. The writer expects its body
 * through Write or WriteFromFile, up to the announced size, and then Finish.
 */
#include "upload/UploadRequest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/RandomStream.h>
#include <Poco/URI.h>

#include "upload/RatePacer.h"

const char* const kReservedCharacters = "#:?/\\$@!^&*()-;'><";
const char* const kUploadOkMarker = "FILE UPLOAD: OK";
const char* const kFileChangedResult = "Error: File changed during upload";
const char* const kFileNameRefusedResult = "Error: File name cannot be sent: it holds a control character";
const char* const kFileMovedResult = "Error: Path leads elsewhere than when it was listed";
const char* const kEarlyAnswerResult = "Error: Server answered before the whole file was sent";
const char* const kNoAnswerResult = "Error: Connection closed without an answer after the whole file was sent";
const char* const kAnswerBrokeOffResult = "Error: Server reported FILE UPLOAD: OK, but its answer never ended";

namespace {

// URI::encode leaves some printable characters alone ("+" and "=" among them);
// with these added to its reserved set it leaves only the unreserved ones.
const std::string kQueryReserved = std::string(kReservedCharacters) + "+=,\"%[]{}|`";

// Takes the byte as unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be negative
// and count as below 0x20.
bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The cause of an exception that ended a transfer, by its name: POCO's file
// exceptions are the file's, the secure set-up's and the certificate check's are
// refusals, the rest the network's.
JobCause CauseOfName(const std::string& name)
{
    // Names are compared whole and exactly, so each must be spelled as the library's name() gives
    // it; a near miss falls through to NetworkFailed. "I/O error" and the general SSL names are
    // settled by JudgeException before it looks here.
    static const struct {
        const char* name;
        JobCause cause;
    } causes[] = {
        {"File access error", JobCause::FileUnreadable},
        {"File exists", JobCause::FileUnreadable},
        {"File not found", JobCause::FileUnreadable},
        {"Path not found", JobCause::FileUnreadable},
        {"File is read-only", JobCause::FileUnreadable},
        {"Access to file denied", JobCause::FileUnreadable},
        {"Cannot create file", JobCause::FileUnreadable},
        {"Cannot open file", JobCause::FileUnreadable},
        {"Cannot write file", JobCause::FileUnreadable},
        {"Cannot read file", JobCause::FileUnreadable},
        {"Directory not empty", JobCause::FileUnreadable},
        {"Bad path syntax", JobCause::FileUnreadable},
        {"SSL context exception", JobCause::SecureSetupFailed},
        {"Certificate validation error", JobCause::PeerNotTrusted},
        {"Invalid certficate", JobCause::PeerNotTrusted},  // sic: POCO's own spelling
        {"Host not found", JobCause::HostNotFound},
        {"No address found", JobCause::HostNotFound},
        {"DNS error", JobCause::HostNotFound},
        {"Connection refused", JobCause::ConnectionRefused},
        {"Timeout", JobCause::TimedOut},
        {"Connection reset by peer", JobCause::ConnectionLost},
        {"Software caused connection abort", JobCause::ConnectionLost},
        {"No message received", JobCause::ConnectionLost},
    };
    for (const auto& known : causes)
        if (name == known.name)
            return known.cause;
    return JobCause::NetworkFailed;
}

}  // namespace

// "a+b/c" becomes "a%2Bb%2Fc". A plus left as it is could be read as a space by a server that
// decodes the query as form data.
std::string EncodeQueryValue(const std::string& value)
{
    std::string encoded;
    Poco::URI::encode(value, kQueryReserved, encoded);
    return encoded;
}

// Each value is encoded by itself before the parts are joined, so a directory "R&D" goes as
// "R%26D" and its ampersand cannot begin another parameter.
std::string BuildRequestUri(const std::string& directory, const std::string& share)
{
    return "/app/brindlemoor/upload?directory=something&dirname=" + EncodeQueryValue(directory) +
           "&sharename=" + EncodeQueryValue(share);
}

std::string EncodeCredentials(const std::string& user, const std::string& password)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);  // one line, however long the credentials
    encoder << user << ':' << password;
    // Base64 works in groups of three bytes, so an unfinished group is still held back until
    // close() writes it with its padding. "ab:c" gives "YWI6Yw=="; read before the close, the text
    // would lack its end.
    encoder.close();
    return out.str();
}

// As 16 bits 65616 would become port 80, so the check has to be made while the number is still an
// int.
std::string InvalidPortResult(int port)
{
    // A port is given to the socket as 16 bits: anything else would wrap to another port.
    if (port >= 1 && port <= 65535)
        return "";
    return "Error: Invalid port " + std::to_string(port);
}

JobOutcome JudgeAnswer(int status, const std::string& body)
{
    if (status == 401)
        return {"Error: Invalid Credentials", JobCause::LoginRefused};
    if (status == 403)
        return {"Error: Bad HTTP Status", JobCause::ShareRefused};
    if (status >= 500 && status <= 599)
        return {"Error: Bad HTTP Status", JobCause::ServerFailed};
    if (status != 200)
        return {"Error: Bad HTTP Status", JobCause::StatusRefused};
    // The marker may stand anywhere in the body, but must match letter for letter. A 200 without
    // it is not taken as success.
    if (body.find(kUploadOkMarker) == std::string::npos)
        return {"Error: Unknown Error Uploading File", JobCause::NotConfirmed};
    return {"", JobCause::None};
}

// The caller has to handle an empty result: it means a 200 whose body broke off before the marker
// came, so only the exception that stopped the body can name the cause.
std::optional<JobOutcome> JudgeAnswer(const AnswerSeen& answer)
{
    if (!answer.requestWhole) {
        // A refusal is a refusal however early it came; nothing else is believed.
        if (answer.status == 200)
            return JobOutcome{kEarlyAnswerResult, JobCause::EarlyAnswer};
        // The status is not 200 here, so the other overload decides before it would look at the
        // body; an empty one does.
        return JudgeAnswer(answer.status, std::string());
    }
    if (answer.status != 200 || !answer.bodyBrokeOff)
        return JudgeAnswer(answer.status, answer.body);
    // Not retried by itself: the server said it has the file.
    if (answer.body.find(kUploadOkMarker) != std::string::npos)
        return JobOutcome{kAnswerBrokeOffResult, JobCause::AnswerBrokeOff};
    return std::nullopt;
}

// Works with one character of look-ahead in `ch`, and each check relies on where the loop before
// it stopped. The status is only returned, not stored in `response`, so callers must use the
// returned number.
int ReadAnswerHead(std::istream& head, Poco::Net::HTTPResponse& response)
{
    // The status line as POCO's response reads it, the code kept as a number.
    constexpr std::size_t kMostVersion = 8;
    constexpr std::size_t kMostReason = 512;
    static const int eof = std::char_traits<char>::eof();
    const auto isSpace = [](int ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    const auto isDigit = [](int ch) { return ch >= '0' && ch <= '9'; };

    int ch = head.get();
    // A stream buffer that throws while reading sets the bad bit, and get() still returns end of
    // file. Testing this first keeps a read error from passing for an empty answer.
    if (head.bad())
        throw Poco::Net::NetException("Error reading HTTP response header");
    if (ch == eof)
        throw Poco::Net::NoMessageException();
    while (isSpace(ch))
        ch = head.get();
    std::string version;
    // "HTTP/1.1" is exactly eight characters. A longer word stops the loop on a character that is
    // not a space, and the next check refuses it.
    while (ch != eof && !isSpace(ch) && version.size() < kMostVersion) {
        version += static_cast<char>(ch);
        ch = head.get();
    }
    if (version.compare(0, 5, "HTTP/") != 0 || !isSpace(ch))
        throw Poco::Net::MessageException("Invalid HTTP version string");
    while (ch == ' ' || ch == '\t')
        ch = head.get();
    int status = 0;
    // Exactly three digits: "200" builds up as 2, 20, 200. In "2000" the fourth digit stands where
    // a space is required and is refused, while a line that ends right after the code passes,
    // since a line break counts as space.
    for (int digits = 0; digits < 3; ++digits) {
        if (!isDigit(ch))
            throw Poco::Net::MessageException("Invalid HTTP status code");
        status = status * 10 + (ch - '0');
        ch = head.get();
    }
    if (!isSpace(ch))
        throw Poco::Net::MessageException("Invalid HTTP status code");
    while (ch == ' ' || ch == '\t')
        ch = head.get();
    std::string reason;
    while (ch != eof && ch != '\r' && ch != '\n' && reason.size() < kMostReason) {
        reason += static_cast<char>(ch);
        ch = head.get();
    }
    // The carriage return is optional, so a bare line feed ends the line too. A reason longer than
    // kMostReason stops on an ordinary character and is refused below.
    if (ch == '\r')
        ch = head.get();
    if (ch != '\n')
        throw Poco::Net::MessageException("Unterminated HTTP response line");

    // Drops fields left from an earlier head read into the same object, such as an interim
    // answer's. The qualified read then parses header fields alone; HTTPResponse's own would look
    // for a status line, which is already consumed.
    response.clear();
    response.Poco::Net::MessageHeader::read(head);
    // The field reader stops at the empty line that ends the head. Reading through its line feed
    // leaves the stream at the body's first byte.
    do
        ch = head.get();
    while (ch != eof && ch != '\n');
    response.setVersion(version);
    response.setReason(reason);
    return status;
}

bool IsInterimStatus(int status)
{
    return status >= 100 && status <= 199 && status != 101;
}

bool StatusHasBody(int status)
{
    return !(status >= 100 && status <= 199) && status != 204 && status != 304;
}

// The order matters: a cut-off overrides whatever the exception says, and a bare "I/O error"
// counts as stopped too. SendAll therefore gives a broken pipe and a send time-out names of their
// own.
JobOutcome JudgeException(const std::string& exceptionName, const std::string& message, bool aborted, UploadStage stage)
{
    // POCO reports a cut-off connection under several names ("Invalid socket" while
    // sending, "No message received" while waiting); what counts is that we cut it.
    if (aborted || exceptionName == "I/O error" || exceptionName == "Assertion violation")
        return StoppedOutcome();
    const std::string result = "Error: " + exceptionName;
    // A handshake that fails fails again; after it, only an alert from the server
    // (our certificate refused, which TLS 1.3 reports after the handshake) does.
    if (exceptionName == "SSL Exception" || exceptionName == "SSL connection unexpectedly closed") {
        // Must come before the general handshake case, which would report an untrusted certificate
        // as HandshakeRefused.
        if (stage == UploadStage::Handshake && Contains(message, "certificate verify failed"))
            return {result, JobCause::PeerNotTrusted};
        // The same "SSL Exception" during Exchange is HandshakeRefused if its message mentions an
        // alert, and ConnectionLost if not.
        const bool refused = stage == UploadStage::Handshake || Contains(message, "alert");
        return {result, refused ? JobCause::HandshakeRefused : JobCause::ConnectionLost};
    }
    return {result, CauseOfName(exceptionName)};
}

// Goes by type, so derived exceptions count as well. A broken pipe is covered because SendAll
// throws it as a ConnectionResetException; a time-out is not, as it does not show that the peer
// ended the connection.
bool ConnectionEnded(const Poco::Exception& e)
{
    if (dynamic_cast<const Poco::Net::ConnectionResetException*>(&e) ||
        dynamic_cast<const Poco::Net::ConnectionAbortedException*>(&e) ||
        dynamic_cast<const Poco::Net::NoMessageException*>(&e) ||
        dynamic_cast<const Poco::Net::SSLConnectionUnexpectedlyClosedException*>(&e))
        return true;
    // The TLS layer's word for a peer that ended the connection without a close notice.
    return dynamic_cast<const Poco::Net::SSLException*>(&e) && Contains(e.message(), "unexpected eof");
}

LostRequest JudgeLostRequest(const Poco::Exception& e, bool waitedIdle, bool cut, bool answerBegun, bool bodyWritten)
{
    if (cut || answerBegun || !ConnectionEnded(e))
        return LostRequest::AsThrown;
    // Asked before `waitedIdle`: a connection that had waited idle but took the whole body gives
    // NoAnswer, since sending again could store the file twice.
    if (bodyWritten)
        return LostRequest::NoAnswer;
    return waitedIdle ? LostRequest::SendAgain : LostRequest::AsThrown;
}

bool FileNameSendable(const std::string& filename)
{
    return std::none_of(filename.begin(), filename.end(),
                        [](char c) { return IsControl(static_cast<unsigned char>(c)); });
}

// A name a"b\c goes out as "a\"b\\c". Control characters pass through unchanged, so
// FileNameSendable has to be asked first, as MakeMultipartEnvelope does; a line break would end
// the header line.
std::string QuoteFileName(const std::string& filename)
{
    std::string quoted = "\"";
    for (char c : filename) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

MultipartEnvelope MakeMultipartEnvelope(const std::string& boundary, const std::string& name,
                                        const std::string& filename)
{
    if (!FileNameSendable(filename) || !FileNameSendable(name))
        throw Poco::InvalidArgumentException("a part name holds a control character");
    // The layout of Poco::Net::HTMLForm's multipart writer, with the names quoted
    // so that a quote in them cannot end the parameter.
    MultipartEnvelope envelope;
    // The empty line at the end closes the part's headers, so the file's bytes must follow
    // directly. The line break that opens the suffix belongs to the boundary, not to the file.
    envelope.prefix = "--" + boundary + "\r\nContent-Disposition: form-data; name=" + QuoteFileName(name) +
                      "; filename=" + QuoteFileName(filename) + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    envelope.suffix = "\r\n--" + boundary + "--\r\n";
    return envelope;
}

std::string NewMultipartBoundary()
{
    // From the crypto library's generator, which reads the system's entropy only to
    // seed itself, not once a file.
    unsigned char bytes[8];
    // RAND_bytes returns 1 only on success; after anything else the bytes may not be used, and the
    // system's random stream fills them instead.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        Poco::RandomInputStream().read(reinterpret_cast<char*>(bytes), sizeof bytes);
    static const char kHex[] = "0123456789ABCDEF";
    std::string boundary = "MIME_boundary_";
    for (unsigned char byte : bytes) {
        // High half first: the byte 0xA7 becomes "A7", so eight bytes give sixteen digits.
        boundary += kHex[byte >> 4];
        boundary += kHex[byte & 0x0F];
    }
    return boundary;
}

// One call may take only part of the bytes, so the loop moves on by what was taken and looks at
// `cancel` again before the rest.
void SendAll(Poco::Net::StreamSocket& socket, const char* p, std::size_t length, const std::atomic<bool>* cancel)
{
    while (length > 0) {
        if (cancel && cancel->load(std::memory_order_acquire))
            throw Poco::Net::InvalidSocketException("upload cut off");
        // sendBytes takes its length as an int, which a larger size_t could overflow.
        int chunk = static_cast<int>(std::min<std::size_t>(length, 1u << 30));
        int sent = 0;
        try {
            sent = socket.sendBytes(p, chunk, MSG_NOSIGNAL);
        } catch (const Poco::IOException& e) {
            // A broken pipe means the server hung up; POCO calls it a bare "I/O error",
            // the name that otherwise stands for a transfer we cut off ourselves.
            const bool cut = cancel && cancel->load(std::memory_order_acquire);
            // The flag is read afresh because it may have been raised while the send was blocked.
            // When it is up, the exception goes on unchanged and the job counts as stopped.
            if (e.code() == EPIPE && !cut)
                throw Poco::Net::ConnectionResetException("the server closed the connection", e.displayText(), EPIPE);
            // The send time-out ran out with nothing sent: the peer stopped reading.
            if ((e.code() == EAGAIN || e.code() == EWOULDBLOCK) && !cut)
                throw Poco::TimeoutException("nothing could be sent", e.code());
            throw;
        }
        // A zero would repeat the loop without progress, and a negative count would turn into a
        // huge size_t in the subtraction below.
        if (sent <= 0)
            throw Poco::Net::ConnectionResetException("send failed");
        p += sent;
        length -= static_cast<std::size_t>(sent);
    }
}

namespace {

// Room for the head, a body of `bodySize` and its chunk lines, up to kSendSize: a
// small file gets a small buffer.
std::size_t BufferSizeFor(std::size_t headSize, unsigned long long bodySize, std::size_t sendSize)
{
    constexpr unsigned long long kChunkLines = 64;  // each chunk's size line, its end, the last chunk
    // One more than the full chunks, for a part chunk or an empty body. With a head of 300 bytes
    // and a body of 1000 the buffer gets 300 + 1000 + 64 = 1364 bytes, though the chunk lines need
    // just 12, so all of it fits in one send.
    const unsigned long long chunks = bodySize / ChunkedSocketWriter::kChunkSize + 1;
    const unsigned long long wanted = headSize + bodySize + chunks * kChunkLines;
    return static_cast<std::size_t>(std::min<unsigned long long>(wanted, sendSize));
}

}  // namespace

ChunkedSocketWriter::ChunkedSocketWriter(Poco::Net::StreamSocket& socket, unsigned long long bodySize,
                                         const std::atomic<bool>* cancel, const std::string& head, RatePacer* pacer)
    : m_socket(socket), m_cancel(cancel), m_pacer(pacer), m_buffer(BufferSizeFor(head.size(), bodySize, kSendSize)),
      m_left(bodySize)
{
    // Only buffered as long as the head fits, so the callbacks can still be set before the first
    // send. The head is not counted in m_dataInBuffer and so does not show in the progress.
    Put(head.data(), head.size());
}

// A body of 10 MiB is cut into chunks headed 400000, 400000 and 200000 in hexadecimal. The line
// break that ends a chunk is written when the next one begins, or by Finish for the last. The
// result is 0 only when no body is left, and the writing loops do not call it then.
std::size_t ChunkedSocketWriter::Room()
{
    if (m_chunkLeft == 0) {
        if (m_inChunk)
            Put("\r\n", 2);
        m_inChunk = m_left > 0;
        if (!m_inChunk)
            return 0;
        m_chunkLeft = std::min(m_left, kChunkSize);
        char head[24];
        const int length = std::snprintf(head, sizeof head, "%llX\r\n", m_chunkLeft);
        Put(head, static_cast<std::size_t>(length));
    }
    // Checked after the chunk line, which may have filled the buffer to its last byte. Without
    // this flush the room could be 0, and a read of 0 bytes would look like the end of the file.
    if (m_used == m_buffer.size())
        Send();
    return static_cast<std::size_t>(std::min<unsigned long long>(m_buffer.size() - m_used, m_chunkLeft));
}

void ChunkedSocketWriter::Put(const char* p, std::size_t length)
{
    while (length > 0) {
        // A full buffer is sent only when another byte needs room, so a last buffer that is
        // exactly full waits for Finish.
        if (m_used == m_buffer.size())
            Send();
        const std::size_t n = std::min(length, m_buffer.size() - m_used);
        std::memcpy(m_buffer.data() + m_used, p, n);
        m_used += n;
        p += n;
        length -= n;
    }
}

void ChunkedSocketWriter::Write(const char* p, std::size_t length)
{
    // Checked before anything is copied, so a refused call leaves the writer as it was.
    if (length > m_left)
        throw Poco::IllegalStateException("more body than announced");
    while (length > 0) {
        const std::size_t n = std::min(length, Room());
        std::memcpy(m_buffer.data() + m_used, p, n);
        m_used += n;
        m_dataInBuffer += n;
        m_chunkLeft -= n;
        m_left -= n;
        p += n;
        length -= n;
    }
}

// Reads from the descriptor's current position straight into the send buffer. If the file ends
// early, the short count tells the caller, and Finish refuses to end the body while bytes are
// owed.
unsigned long long ChunkedSocketWriter::WriteFromFile(int fd, unsigned long long count,
                                                      const std::string& pathForErrors)
{
    if (count > m_left)
        throw Poco::IllegalStateException("more body than announced");
    unsigned long long total = 0;
    while (total < count) {
        // Room() may send the buffer and write a chunk line, which moves m_used, so it has to run
        // before the read address is worked out.
        const std::size_t want = static_cast<std::size_t>(std::min<unsigned long long>(Room(), count - total));
        ssize_t n = ::read(fd, m_buffer.data() + m_used, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Poco::ReadFileException(pathForErrors, std::strerror(errno));
        }
        if (n == 0)
            break;
        const auto got = static_cast<std::size_t>(n);
        m_used += got;
        m_dataInBuffer += got;
        m_chunkLeft -= got;
        m_left -= got;
        total += got;
    }
    return total;
}

void ChunkedSocketWriter::Finish()
{
    if (m_left > 0)
        throw Poco::IllegalStateException("body shorter than announced");
    // An empty body began no chunk and gets just the closing one. Otherwise the last data chunk
    // still lacks its line break, because Room() was not called after it filled.
    if (m_inChunk)
        Put("\r\n", 2);
    m_inChunk = false;
    Put("0\r\n\r\n", 5);
    Send();
}

void ChunkedSocketWriter::SendPiece(const char* p, std::size_t length)
{
    if (!m_started) {
        if (m_beforeFirstSend) {
            // Moved out and cleared before the call, so it runs once even if it throws. In that
            // case m_started stays false, and Started() still tells that no byte went out.
            const std::function<void()> check = std::move(m_beforeFirstSend);
            m_beforeFirstSend = nullptr;
            check();
        }
        m_started = true;
    }
    SendAll(m_socket, p, length, m_cancel);
}

void ChunkedSocketWriter::Send()
{
    if (m_pacer && m_pacer->Limited())
        SendPaced();
    else
        SendPiece(m_buffer.data(), m_used);
    // Reached only when the whole buffer has gone. Of a first full buffer of 262144 bytes with a
    // 300-byte head and an 8-byte chunk line, 261836 are reported as progress.
    m_used = 0;
    m_sent += m_dataInBuffer;
    m_dataInBuffer = 0;
    if (m_progress)
        m_progress(m_sent);
}

void ChunkedSocketWriter::SendPaced()
{
    const char* p = m_buffer.data();
    std::size_t done = 0;
    while (done < m_used) {
        const std::size_t piece = m_pacer->Take(m_used - done, m_cancel);
        // A grant of nothing is taken as a cut-off; going on with it would loop without moving
        // `done`.
        if (piece == 0)
            throw Poco::Net::InvalidSocketException("upload cut off");
        SendPiece(p + done, piece);
        // The minimum keeps the figure from passing the buffer's body bytes, so it does not drop
        // back when Send() reports the exact total. The last piece is left to that report, or it
        // would be told twice.
        done += piece;
        // The buffer's body bytes are told as they go; its chunk lines are few beside them.
        if (m_progress && done < m_used)
            m_progress(m_sent + std::min(done, m_dataInBuffer));
    }
}
