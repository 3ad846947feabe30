/*
 * Drives uploads over loopback and takes apart what arrived. A job passes from MakeUpload through
 * StartUpload to RunUploadFully, which waits for it under a deadline; the other end is a scripted
 * peer that records bytes for ParseRequest, or a relay that can stall the client's half of a
 * connection. Peer and relay each serve one connection on one background thread and share atomics
 * with the test, plus a mutex around the peer's recording; their destructors raise a flag and then
 * join. The rest makes test files, sends requests built by hand and reads or raises process
 * limits.
 */
#include "upload/UploadTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>

#include "support/TestSupport.h"
#include "upload/UploadActivity.h"
#include "upload/UploadRequest.h"

void MakeTestPki(const std::string& dir)
{
    Poco::ProcessHandle handle = Poco::Process::launch(SourceDir() + "/scripts/make-test-pki", {dir});
    if (handle.wait() != 0)
        throw std::runtime_error("make-test-pki failed");
}

ScriptedPeer::ScriptedPeer(Script script, int receiveBuffer) : m_server(Poco::Net::SocketAddress("127.0.0.1", 0))
{
    // Set before anyone connects, so that the window offered is this small from the start.
    if (receiveBuffer > 0)
        m_server.setReceiveBufferSize(receiveBuffer);
    m_port = m_server.address().port();
    // Started in the body, not the initializer list: m_thread is declared ahead of the mutex, the
    // recording and the flags the script uses, and here they are all constructed. The script is
    // captured by copy because the parameter is gone once the constructor returns.
    m_thread = std::thread([this, script] {
        try {
            Poco::Net::StreamSocket socket = m_server.acceptConnection();
            // A client silent for 60 seconds makes a read throw, so the thread ends instead of
            // hanging the destructor's join. The catch below matters too: an exception leaving a
            // std::thread ends the process.
            socket.setReceiveTimeout(Poco::Timespan(60, 0));
            script(socket, *this);
        } catch (...) {
        }
        m_done.store(true);
    });
}

ScriptedPeer::~ScriptedPeer()
{
    // Raised before the join, so that a script waiting on released() can end. If a client is
    // already being served, the wake-up connection below just stays in the listen queue; if it is
    // the one accepted, it closes at once and the script's read returns 0.
    m_released.store(true);
    if (!m_done.load()) {
        // Nobody connected: connect once ourselves so accept returns.
        try {
            Poco::Net::StreamSocket wake(Poco::Net::SocketAddress("127.0.0.1", m_port));
        } catch (...) {
        }
    }
    if (m_thread.joinable())
        m_thread.join();
}

std::string ScriptedPeer::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

// The blocking read happens outside the lock, so the test can call received() meanwhile. m_size
// lets receivedSize() be polled without locking or copying the recording.
int ScriptedPeer::ReadSome(Poco::Net::StreamSocket& socket)
{
    char buffer[65536];
    int n = socket.receiveBytes(buffer, sizeof buffer);
    if (n > 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(buffer, static_cast<std::size_t>(n));
        m_size.store(m_received.size());
    }
    return n;
}

bool ScriptedPeer::ReadWholeRequest(Poco::Net::StreamSocket& socket, std::chrono::milliseconds pause)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto headEnd = m_received.find("\r\n\r\n");
            // The length test guards the subtraction: with a recording of just the four bytes of a
            // blank line, size() - 5 would wrap round and compare would throw.
            if (headEnd != std::string::npos && m_received.size() >= 5 &&
                m_received.compare(m_received.size() - 5, 5, "0\r\n\r\n") == 0)
                return true;
        }
        if (ReadSome(socket) <= 0)
            return false;
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
    }
}

void ScriptedPeer::Answer(Poco::Net::StreamSocket& socket, int status, const std::string& body)
{
    std::ostringstream answer;
    answer << "HTTP/1.1 " << status << " Scripted\r\nContent-Type: text/html\r\nContent-Length: " << body.size()
           << "\r\nConnection: close\r\n\r\n"
           << body;
    const std::string bytes = answer.str();
    socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
}

std::string ParsedRequest::Header(const std::string& name) const
{
    for (const auto& h : headers)
        if (Poco::icompare(h.first, name) == 0)
            return h.second;
    return "";
}

int ParsedRequest::HeaderCount(const std::string& name) const
{
    int count = 0;
    for (const auto& h : headers)
        if (Poco::icompare(h.first, name) == 0)
            ++count;
    return count;
}

// Gives back what it had parsed when the input breaks off: with no blank line an empty request,
// with a bad chunk the chunks before it. wellFormedChunks is set in one place, at the last chunk,
// so it tells a complete chunked body from a partial one.
ParsedRequest ParseRequest(const std::string& bytes)
{
    ParsedRequest request;
    const auto headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return request;
    std::istringstream head(bytes.substr(0, headEnd + 2));
    std::string line;
    std::getline(head, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    request.requestLine = line;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const auto colon = line.find(':');
        request.headers.emplace_back(line.substr(0, colon), Poco::trim(line.substr(colon + 1)));
    }
    request.chunked = Poco::icompare(request.Header("Transfer-Encoding"), "chunked") == 0;
    std::size_t pos = headEnd + 4;
    if (!request.chunked) {
        request.body = bytes.substr(pos);
        return request;
    }
    // De-chunk strictly: every chunk "HEX\r\nDATA\r\n", then "0\r\n\r\n" and nothing after.
    for (;;) {
        // Counted from the start of the body, "5\r\nhello\r\n0\r\n\r\n" has its first size line
        // end at 1, its data at 3 and the data's CRLF at 8, so pos moves to 10; the next size is 0
        // and exactly one CRLF is left, which makes it well formed.
        const auto lineEnd = bytes.find("\r\n", pos);
        if (lineEnd == std::string::npos)
            return request;
        const std::string hex = bytes.substr(pos, lineEnd - pos);
        std::size_t size = 0;
        try {
            size = std::stoul(hex, nullptr, 16);
        } catch (...) {
            return request;
        }
        pos = lineEnd + 2;
        if (size == 0) {
            // Compares all that is left, so a trailer field or the first bytes of another request
            // also leave the flag false.
            request.wellFormedChunks = bytes.compare(pos, std::string::npos, "\r\n") == 0;
            return request;
        }
        if (pos + size + 2 > bytes.size() || bytes.compare(pos + size, 2, "\r\n") != 0)
            return request;
        request.body.append(bytes, pos, size);
        request.chunkSizes.push_back(size);
        pos += size + 2;
    }
}

std::unique_ptr<UploadActivity> MakeUpload(const UploadJob& job)
{
    return std::make_unique<UploadActivity>(job.path, job.user, job.password, job.host, job.port, job.secure,
                                            job.share, job.share + "/" + job.dirPart);
}

std::unique_ptr<UploadActivity> StartUpload(const UploadJob& job)
{
    auto activity = MakeUpload(job);
    activity->Start();
    return activity;
}

UploadEnd RunUploadFully(const UploadJob& job, std::chrono::milliseconds timeout)
{
    auto activity = StartUpload(job);
    if (!WaitFor([&] { return activity->isFinished(); }, timeout)) {
        // A job over its deadline is cut off and given up to 30 seconds more to finish before it
        // goes out of scope. The failure kind is None in this case too, so a caller has to look at
        // the result text to tell a timeout from a success.
        activity->CutOff();
        WaitFor([&] { return activity->isFinished(); }, std::chrono::seconds(30));
        return {"<timed out>", JobFailure::None};
    }
    return {activity->result(), activity->Failure(), activity->Cause()};
}

std::string RunUpload(const UploadJob& job, std::chrono::milliseconds timeout)
{
    return RunUploadFully(job, timeout).result;
}

std::ostream& operator<<(std::ostream& out, JobFailure failure)
{
    // Lets gtest print a kind by name. The enumerator's number is the index, so this list has to
    // keep the enum's order and length.
    static const char* const names[] = {"None", "File", "Server", "Refused", "Aborted"};
    return out << names[static_cast<int>(failure)];
}

HeldRelay::HeldRelay(int targetPort, std::size_t holdAfter)
    : m_server(Poco::Net::SocketAddress("127.0.0.1", 0)), m_targetPort(targetPort), m_holdAfter(holdAfter)
{
    m_port = m_server.address().port();
    m_thread = std::thread([this] {
        try {
            Run();
        } catch (...) {
        }
    });
}

HeldRelay::~HeldRelay()
{
    m_quit.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

void HeldRelay::Run()
{
    const Poco::Timespan tick(0, 10 * 1000);
    while (!m_server.poll(tick, Poco::Net::Socket::SELECT_READ))
        if (m_quit.load())
            return;
    Poco::Net::StreamSocket client = m_server.acceptConnection();
    Poco::Net::StreamSocket server(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(m_targetPort)));
    std::vector<char> buffer(256 * 1024);
    bool clientOpen = true;
    while (!m_quit.load()) {
        // The client's bytes, up to the hold.
        const bool held = !m_released.load() && m_forwarded.load() >= m_holdAfter;
        if (clientOpen && !held && client.poll(tick, Poco::Net::Socket::SELECT_READ)) {
            std::size_t room = buffer.size();
            // Keeps the count from passing the hold: with m_holdAfter at 1000 and 600 forwarded,
            // at most 400 bytes are read. The difference is at least 1, because getting here
            // unreleased means the count was below the hold, and m_released never goes back to
            // false.
            if (!m_released.load())
                room = std::min(room, m_holdAfter - m_forwarded.load());
            int n = 0;
            try {
                n = client.receiveBytes(buffer.data(), static_cast<int>(room));
            } catch (...) {
                n = -1;  // reset
            }
            if (n <= 0) {
                // Gone, before or after the end of its request: the server sees it end there.
                clientOpen = false;
                if (n < 0)
                    server.setLinger(true, 0);
                server.shutdownSend();
            } else {
                for (int sent = 0; sent < n;)
                    sent += server.sendBytes(buffer.data() + sent, n - sent);
                m_forwarded.fetch_add(static_cast<std::size_t>(n));
            }
        } else if (held) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The server's answer, whenever it comes.
        if (server.poll(clientOpen ? Poco::Timespan(0) : tick, Poco::Net::Socket::SELECT_READ)) {
            int n = 0;
            try {
                n = server.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
            } catch (...) {
                n = -1;
            }
            if (n <= 0)
                return;  // the server is done: both sides close
            try {
                for (int sent = 0; sent < n;)
                    sent += client.sendBytes(buffer.data() + sent, n - sent);
            } catch (...) {
            }
        }
    }
}

long PeakResidentKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void MakeSparseFile(const std::string& path, long long size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    const char mark[] = "brm-sparse-mark";
    // The mark is 16 bytes with its terminating zero. For 9437201 bytes the marks go to 0,
    // 3145733, 4730945 and 9437185, the last ending exactly at the file's end. Places that do not
    // fit are skipped, so a file under 16 bytes holds zeros alone.
    for (long long at : {0LL, size / 3, size / 2 + 12345, size - static_cast<long long>(sizeof mark)}) {
        if (at >= 0 && at + static_cast<long long>(sizeof mark) <= size)
            if (::pwrite(fd, mark, sizeof mark, at) < 0)
                throw std::runtime_error("cannot write " + path);
    }
    if (::ftruncate(fd, size) != 0)
        throw std::runtime_error("cannot size " + path);
    ::close(fd);
}

std::string QuotedFileName(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string VelmorAuthorization(const std::string& user, const std::string& password)
{
    return "velmor " + EncodeCredentials(user, password);
}

std::string AttachmentDisposition(const std::string& name)
{
    return "form-data; name=\"attachment\"; filename=" + QuotedFileName(name);
}

ServerAnswer SendHandMade(int port, const HandMadeUpload& upload)
{
    // The boundary is fixed, so the content must not hold a line starting with --B. Nothing is
    // escaped here: malformed values go out as the test gave them.
    const std::string body = "--B\r\nContent-Disposition: " + upload.disposition +
                             "\r\nContent-Type: application/octet-stream\r\n\r\n" + upload.content + "\r\n--B--\r\n";
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    session.setTimeout(Poco::Timespan(60, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/app/brindlemoor/upload?" + upload.query,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    if (!upload.authorization.empty())
        request.set("Authorization", upload.authorization);
    request.setContentType("multipart/form-data; boundary=\"B\"");
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    ServerAnswer answer;
    answer.status = static_cast<int>(response.getStatus());
    answer.reason = response.getReason();
    Poco::StreamCopier::copyToString(in, answer.body);
    return answer;
}

bool EnsureOpenFileLimit(std::size_t needed)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= needed)
        return true;
    if (limit.rlim_max < needed)
        return false;
    // Goes up to the hard limit, not just to the number needed, and stays in force for the rest of
    // the process.
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A failed ASSERT here returns from this function, not from the calling test. The content is
// compared inside EXPECT_TRUE, so a mismatch does not print megabytes.
void ExpectBodyCarries(const ParsedRequest& request, const std::string& content)
{
    const auto start = request.body.find("\r\n\r\n") + 4;
    ASSERT_GE(request.body.size(), start + content.size());
    EXPECT_TRUE(request.body.compare(start, content.size(), content) == 0);
    const std::string rest = request.body.substr(start + content.size());
    EXPECT_EQ(rest.rfind("\r\n--", 0), 0u);
    EXPECT_EQ(rest.substr(rest.size() - 4), "--\r\n");
}
