#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>

#include "core/JobOutcome.h"
class RatePacer;

// Display-free pieces of one upload request: the URI, the credentials, the body
// layout, the chunked writer, and the judging of the answer and of an error into
// the job's outcome.

// Handed to Poco::URI::encode as its reserved set.
extern const char* const kReservedCharacters;
// What a successful answer carries in its body.
extern const char* const kUploadOkMarker;
// How much of an answer's body is read; the rest is never looked at.
constexpr std::size_t kAnswerCap = 64 * 1024;

// Result texts of the job's own refusals.
extern const char* const kFileChangedResult;      // "Error: File changed during upload"
extern const char* const kFileNameRefusedResult;  // the name holds a control character
extern const char* const kFileMovedResult;        // "Error: Path leads elsewhere than when it was listed"

// Result texts of answers that tell more than their status.
extern const char* const kEarlyAnswerResult;     // a 200 that came before the whole body could go
extern const char* const kNoAnswerResult;        // the whole body went, the connection ended unanswered
extern const char* const kAnswerBrokeOffResult;  // the marker came, the rest of the answer never did

// How far the job had got when an exception ended it.
enum class UploadStage { Preparing, Connecting, Handshake, Exchange };

// Every byte outside the unreserved set (letters, digits, "-", ".", "_", "~") as
// "%" and two uppercase hexadecimal digits; "/" included.
std::string EncodeQueryValue(const std::string& value);

// "/app/brindlemoor/upload?directory=something&dirname=" + encoded directory +
// "&sharename=" + encoded share.
std::string BuildRequestUri(const std::string& directory, const std::string& share);

// Base64 of "user:password" on one line, whatever the length.
std::string EncodeCredentials(const std::string& user, const std::string& password);

// Empty for a port the job may use (1..65535), else "Error: Invalid port N".
std::string InvalidPortResult(int port);

// The outcome of a complete answer: the status first, then the body. A refused
// login or share (401, 403) refuses every further file; a 5xx is the server's.
JobOutcome JudgeAnswer(int status, const std::string& body);

// An answer as far as it came.
struct AnswerSeen {
    int status = 0;
    std::string body;           // its first kAnswerCap bytes at most
    bool requestWhole = true;   // the whole request body had gone out before the answer was read
    bool bodyBrokeOff = false;  // the body stopped before its end: a time-out, a reset, bad framing
};
// The outcome of an answer, complete or not. A body that could not be sent whole is
// never a success, whatever the answer says: a refusal still counts as one, a 200
// gets kEarlyAnswerResult. An answer whose body broke off after the marker gets
// kAnswerBrokeOffResult; nothing when only the error that broke it off can say what
// happened (a 200 whose marker had not come).
std::optional<JobOutcome> JudgeAnswer(const AnswerSeen& answer);

// An answer's status line and header fields from `head`, into `response`; returns the
// status as the number it is, whichever it is (POCO's own reading casts it to its
// enumeration of known codes). Throws Poco::Net::NoMessageException when `head` is
// empty and Poco::Net::MessageException for anything that is not an HTTP status line
// with a three-digit code, or for header fields POCO refuses.
int ReadAnswerHead(std::istream& head, Poco::Net::HTTPResponse& response);

// An interim answer, read and passed over on the way to the final one: every 1xx but
// 101, which would switch the connection to another protocol.
bool IsInterimStatus(int status);
// Whether an answer with this status carries a body (RFC 9112: never after a 1xx, 204 or 304).
bool StatusHasBody(int status);

// The outcome of a Poco::Exception that ended the transfer. `aborted` tells whether
// this job's transfer was cut off (UploadActivity::CutOff). The text comes
// from the name alone; the cause from the name first, and an SSL failure is a
// refusal when it came from the handshake or from an alert the server sent.
JobOutcome JudgeException(const std::string& exceptionName, const std::string& message, bool aborted,
                          UploadStage stage);

// The exceptions of a connection that the peer closed or reset.
bool ConnectionEnded(const Poco::Exception& e);

// What becomes of a request that `e` ended before any answer came.
enum class LostRequest {
    SendAgain,  // on a new connection, without a word: the server cannot have had it
    NoAnswer,   // kNoAnswerResult: the server may have had it all
    AsThrown,   // judged by JudgeException
};
// Only a request on a connection that waited idle for it (kept from an earlier
// answer, or opened ahead), which the server closed or reset before the request's
// body had gone out whole - its idle time-out met the request - goes once more.
// Once the whole body was written a connection that ends unanswered is NoAnswer:
// the server may have stored the file. Never after a cut-off, never once an answer began.
LostRequest JudgeLostRequest(const Poco::Exception& e, bool waitedIdle, bool cut, bool answerBegun, bool bodyWritten);

// The file name as an HTTP quoted-string: '"' and '\' go as quoted pairs, every
// other byte (UTF-8 included) as it is. A name with a control character (0x00 to
// 0x1F, 0x7F) cannot be sent: FileNameSendable() is false for it.
bool FileNameSendable(const std::string& filename);
std::string QuoteFileName(const std::string& filename);

// The multipart body around the file's bytes: one part `name` with this file name,
// laid out as Poco::Net::HTMLForm lays out a form with one file part. Throws
// Poco::InvalidArgumentException for a name that is not sendable.
struct MultipartEnvelope {
    std::string prefix;  // boundary line, part headers, empty line
    std::string suffix;  // line break, closing boundary
};
MultipartEnvelope MakeMultipartEnvelope(const std::string& boundary, const std::string& name,
                                        const std::string& filename);

// A new random boundary, shaped as POCO's multipart writer shapes one:
// "MIME_boundary_" and 16 hexadecimal digits.
std::string NewMultipartBoundary();

// Sends all the bytes, checking `cancel` before each send. A broken pipe that
// nobody asked for is reported as a connection reset.
void SendAll(Poco::Net::StreamSocket& socket, const char* p, std::size_t length, const std::atomic<bool>* cancel);

// Writes a body of a length known before its first byte, chunked transfer-encoded,
// straight to the socket. The bytes on the wire (chunk heads, data, line breaks)
// go out in sends of exactly kSendSize, the last one excepted: over TLS every send
// is whole records, with no short record between them (a short record costs the
// receiver as much as a full one). Chunks are large, so that the receiver's work
// per chunk stays small beside the data, and bounded, for a receiver that holds a
// chunk whole. Each send first checks `cancel`; `progress`, when set, is told the
// body bytes handed to the socket so far after each send. With a `pacer` that has a
// limit, each send goes out in the pieces the pacer grants, and `progress` hears of
// every piece: a slow upload's figures move as smoothly as its bytes.
class ChunkedSocketWriter {
public:
    static constexpr std::size_t kSendSize = 256 * 1024;
    static constexpr unsigned long long kChunkSize = 4 * 1024 * 1024;

    // `head`, the request's head, goes out in front of the body's first bytes: a
    // small file then takes one write and one packet (one TLS record) in all.
    ChunkedSocketWriter(Poco::Net::StreamSocket& socket, unsigned long long bodySize,
                        const std::atomic<bool>* cancel = nullptr, const std::string& head = std::string(),
                        RatePacer* pacer = nullptr);

    void SetProgress(std::function<void(unsigned long long)> progress) { m_progress = std::move(progress); }
    // Runs once, just before the first byte goes to the socket (after the pacer has
    // let it go): the last moment at which a kept connection can be found unfit
    // without a byte of the request on it. What it throws leaves the writer.
    void SetBeforeFirstSend(std::function<void()> check) { m_beforeFirstSend = std::move(check); }
    // Whether any byte has been handed to the socket.
    bool Started() const { return m_started; }

    // Body bytes; more than the body's size in all throws Poco::IllegalStateException.
    void Write(const char* data, std::size_t length);
    // Reads up to `count` bytes of the file descriptor into the body; returns the
    // bytes read, fewer only when the file ended first.
    unsigned long long WriteFromFile(int fd, unsigned long long count, const std::string& pathForErrors);
    // Once the whole body is written: sends the rest and the last chunk that ends it.
    void Finish();

private:
    // Makes room for body bytes: ends a full chunk, begins the next; returns how
    // many may follow in the buffer.
    std::size_t Room();
    void Put(const char* p, std::size_t length);  // wire bytes
    void Send();
    void SendPaced();
    void SendPiece(const char* p, std::size_t length);

    Poco::Net::StreamSocket& m_socket;
    const std::atomic<bool>* m_cancel;
    RatePacer* m_pacer;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
    std::size_t m_dataInBuffer = 0;  // body bytes among the buffered ones
    unsigned long long m_left;       // body bytes not yet written
    unsigned long long m_chunkLeft = 0;
    bool m_inChunk = false;
    unsigned long long m_sent = 0;
    std::function<void(unsigned long long)> m_progress;
    std::function<void()> m_beforeFirstSend;
    bool m_started = false;
};

// Thrown inside the job for a failure that has a result text of its own.
struct UploadRefusal {
    JobOutcome outcome;
};
