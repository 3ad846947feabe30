#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "support/TrialServer.h"
#include "upload/UploadActivity.h"

// Runs scripts/make-test-pki into `dir` (throws if it fails).
void MakeTestPki(const std::string& dir);

// The accounts the upload tests' trial servers know (a password with a colon in it).
inline const char* const kUploadAccounts = "alice:s3cr:et:Photos\nbob:hunter2:Music\n";

// A peer on a free loopback port that accepts one connection and runs `script` on
// it; everything the script reads is recorded.
class ScriptedPeer {
public:
    using Script = std::function<void(Poco::Net::StreamSocket&, ScriptedPeer&)>;
    // `receiveBuffer`, when not 0, is the peer's receive buffer in bytes: how much of
    // what it has not read its side takes in (and acknowledges) at most.
    explicit ScriptedPeer(Script script, int receiveBuffer = 0);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return m_port; }
    std::string received() const;
    std::size_t receivedSize() const { return m_size.load(); }
    bool done() const { return m_done.load(); }

    // For scripts: reads once and records it; 0 when the client has closed.
    int ReadSome(Poco::Net::StreamSocket& socket);
    // Reads until a complete chunked request (head and last chunk) has arrived,
    // pausing this long between reads.
    bool ReadWholeRequest(Poco::Net::StreamSocket& socket, std::chrono::milliseconds pause = {});
    // Sends a whole HTTP answer with this status and body.
    static void Answer(Poco::Net::StreamSocket& socket, int status, const std::string& body);

    // Lets a script block until the test says so (or the client goes away).
    void Release() { m_released.store(true); }
    bool released() const { return m_released.load(); }

private:
    Poco::Net::ServerSocket m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::string m_received;
    std::atomic<std::size_t> m_size{0};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_released{false};
};

// A recorded request taken apart.
struct ParsedRequest {
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;                                          // de-chunked
    bool chunked = false;
    bool wellFormedChunks = false;
    std::vector<std::size_t> chunkSizes;                // each chunk's data length, in order
    std::string Header(const std::string& name) const;  // first match, case-insensitive
    int HeaderCount(const std::string& name) const;
};
ParsedRequest ParseRequest(const std::string& bytes);
// Checks that the de-chunked body carries `content` whole as its one part, after the
// part's head and before the closing boundary.
void ExpectBodyCarries(const ParsedRequest& request, const std::string& content);

// One upload through UploadActivity, waited for with a deadline; returns its result.
struct UploadJob {
    std::string path;
    std::string user = "alice";
    std::string password = "s3cr:et";
    std::string host = "127.0.0.1";
    int port = 0;
    bool secure = false;
    std::string share = "Photos";
    std::string dirPart = "/";
};
std::string RunUpload(const UploadJob& job, std::chrono::milliseconds timeout = std::chrono::seconds(120));
// The same, with the failure's kind and its cause beside the result.
struct UploadEnd {
    std::string result;
    JobFailure failure = JobFailure::None;
    JobCause cause = JobCause::None;
};
UploadEnd RunUploadFully(const UploadJob& job, std::chrono::milliseconds timeout = std::chrono::seconds(120));
// A started job, for tests that look at it while it runs.
// The job for `job`, not yet started.
std::unique_ptr<UploadActivity> MakeUpload(const UploadJob& job);
std::unique_ptr<UploadActivity> StartUpload(const UploadJob& job);
std::ostream& operator<<(std::ostream& out, JobFailure failure);

// A relay on a free loopback port to a server on `targetPort`: it passes one
// connection on both ways, and stops passing the client's bytes on once `holdAfter`
// of them have gone through, until Release(). The client going away (closed or
// reset) closes the server's side the same way.
class HeldRelay {
public:
    HeldRelay(int targetPort, std::size_t holdAfter);
    ~HeldRelay();
    HeldRelay(const HeldRelay&) = delete;
    HeldRelay& operator=(const HeldRelay&) = delete;

    int port() const { return m_port; }
    std::size_t forwarded() const { return m_forwarded.load(); }
    void Release() { m_released.store(true); }

private:
    void Run();

    Poco::Net::ServerSocket m_server;
    int m_port = 0;
    int m_targetPort;
    std::size_t m_holdAfter;
    std::thread m_thread;
    std::atomic<std::size_t> m_forwarded{0};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_quit{false};
};

// The process's peak resident size so far (VmHWM in /proc/self/status), in KiB.
long PeakResidentKib();

// Makes a sparse file of `size` bytes with a few written marks, so its digest
// depends on where every byte lands.
void MakeSparseFile(const std::string& path, long long size);

// The client's form of a part's file name: a quoted string in which a double quote
// goes as \" and a backslash as \\; every other byte as it is.
std::string QuotedFileName(const std::string& name);

// An upload written by hand, so that a test controls every byte of its query and
// of its part's Content-Disposition; sent with a Content-Length.
struct HandMadeUpload {
    std::string query;          // after "/app/brindlemoor/upload?"
    std::string authorization;  // the whole header value; empty: none
    std::string disposition;    // the part's Content-Disposition value
    std::string content = "data";
};
// "velmor " and the Base64 of user:password.
std::string VelmorAuthorization(const std::string& user, const std::string& password);
// "form-data; name=\"attachment\"; filename=" and the quoted name.
std::string AttachmentDisposition(const std::string& name);

struct ServerAnswer {
    int status = 0;
    std::string reason;
    std::string body;
};
ServerAnswer SendHandMade(int port, const HandMadeUpload& upload);

// Raises the soft limit on open files towards the hard one, so that a test can
// hold `needed` sockets; false if even the hard limit is too small.
bool EnsureOpenFileLimit(std::size_t needed);
