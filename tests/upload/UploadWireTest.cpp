// The request as it goes on the wire and what the job makes of each answer, against
// a scripted peer on a real loopback socket.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

#include "support/TestSupport.h"
#include "upload/UploadActivity.h"
#include "upload/UploadRequest.h"
#include "upload/UploadTestSupport.h"

namespace {

using Poco::Net::StreamSocket;

// Reads the whole request, then answers with this status and body.
ScriptedPeer::Script Answering(int status, std::string body)
{
    // Both values are captured by copy, since the peer's thread runs this after Answering has
    // returned. If the client closes early, no answer goes out and the connection just closes.
    return [status, body](StreamSocket& socket, ScriptedPeer& peer) {
        if (peer.ReadWholeRequest(socket))
            ScriptedPeer::Answer(socket, status, body);
    };
}

class UploadWire : public ::testing::Test {
protected:
    std::string File(const std::string& name, const std::string& content)
    {
        WriteFile(m_dir / name, content);
        return m_dir / name;
    }
    TempDir m_dir{"brm-wire"};
};

// Checks the request down to the byte: target, header names in order, and body. The file's content
// holds a CRLF followed by two dashes, much like a real boundary line, and has to pass through
// unchanged. Each case needs a new peer, because a ScriptedPeer accepts a single connection.
TEST_F(UploadWire, RequestAsSent)
{
    const std::string content = "hello\r\n--boundary-looking line\r\nbytes";
    const std::string path = File("note.txt", content);
    struct Case {
        std::string share, dirPart, expectedDirname, expectedShare;
    };
    // The dirname is share, slash and dirPart, percent-encoded as one value: "Photos" and "/" make
    // "Photos//" and so Photos%2F%2F. A space goes as %20 and not as a plus, an & is encoded so
    // that it cannot split the query, and a UTF-8 letter goes byte by byte, an accented e as
    // %C3%A9. The sharename is encoded the same way, without the directory.
    const Case cases[] = {
        {"Photos", "/", "Photos%2F%2F", "Photos"},
        {"Photos", "2009/", "Photos%2F2009%2F", "Photos"},
        {"Photos", "a-b/", "Photos%2Fa-b%2F", "Photos"},
        {"Photos", "New Folder/", "Photos%2FNew%20Folder%2F", "Photos"},
        {"Photos", "Tom & Jerry/", "Photos%2FTom%20%26%20Jerry%2F", "Photos"},
        {"Photos", "\xC3\xA9t\xC3\xA9/", "Photos%2F%C3%A9t%C3%A9%2F", "Photos"},
        {"A&B", "x/", "A%26B%2Fx%2F", "A%26B"},
        {"My Photos", "x/", "My%20Photos%2Fx%2F", "My%20Photos"},
        {"50%off", "x/", "50%25off%2Fx%2F", "50%25off"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer(Answering(200, "FILE UPLOAD: OK"));
        UploadJob job;
        job.path = path;
        job.port = peer.port();
        job.share = c.share;
        job.dirPart = c.dirPart;
        job.user = "alice";
        job.password = "s3cr:et";
        ASSERT_EQ(RunUpload(job), "") << c.dirPart;

        // The recording is complete by now: the peer answers after it has read the last chunk, and
        // the job succeeded on that answer.
        const ParsedRequest request = ParseRequest(peer.received());
        EXPECT_EQ(request.requestLine, "POST /app/brindlemoor/upload?directory=something&dirname=" + c.expectedDirname +
                                           "&sharename=" + c.expectedShare + " HTTP/1.1");
        // A literal, so that the check does not rest on EncodeCredentials as VelmorAuthorization
        // does.
        EXPECT_EQ(request.Header("Authorization"), "velmor YWxpY2U6czNjcjpldA==");
        EXPECT_TRUE(request.chunked);
        EXPECT_TRUE(request.wellFormedChunks);
        EXPECT_EQ(request.HeaderCount("Content-Length"), 0);
        // HTTP/1.1 keeps the connection unless told otherwise: no "Connection" header,
        // so that a server that can keeps it for the next file.
        EXPECT_EQ(request.HeaderCount("Connection"), 0);
        std::vector<std::string> names;
        for (const auto& header : request.headers)
            names.push_back(header.first);
        // Compares the whole list, so an added header or a change of order fails too.
        EXPECT_EQ(names, std::vector<std::string>({"Authorization", "Content-Type", "Transfer-Encoding", "Host"}));

        const std::string type = request.Header("Content-Type");
        const std::string marker = "multipart/form-data; boundary=\"";
        ASSERT_EQ(type.rfind(marker, 0), 0u) << type;
        // The length leaves out the marker in front and the closing quote behind. The expected
        // body is then built around this boundary, so header and body have to agree on it.
        const std::string boundary = type.substr(marker.size(), type.size() - marker.size() - 1);
        EXPECT_EQ(request.body, "--" + boundary +
                                    "\r\nContent-Disposition: form-data; name=\"attachment\"; filename=\"note.txt\"\r\n"
                                    "Content-Type: application/octet-stream\r\n\r\n" +
                                    content + "\r\n--" + boundary + "--\r\n");
    }
}

// User, colon and password are 601 bytes, which Base64 turns into 804 characters, 811 with "velmor
// " in front. Poco's Base64 encoder breaks its output into lines unless told otherwise; a break
// inside the value would end the header early, and the size check below would fail.
TEST_F(UploadWire, LongCredentialsStayOnOneHeaderLine)
{
    ScriptedPeer peer(Answering(200, "FILE UPLOAD: OK"));
    UploadJob job;
    job.path = File("a.bin", "x");
    job.port = peer.port();
    job.user = std::string(200, 'u');
    job.password = std::string(400, 'p');
    ASSERT_EQ(RunUpload(job), "");
    const ParsedRequest request = ParseRequest(peer.received());
    EXPECT_EQ(request.HeaderCount("Authorization"), 1);
    const std::string value = request.Header("Authorization");
    EXPECT_EQ(value.rfind("velmor ", 0), 0u);
    EXPECT_GT(value.size(), 800u);  // all of it, in that one line
    EXPECT_EQ(request.body.find("velmor"), std::string::npos);
}

// The file is 9 MiB and 17 bytes, and the part's head and closing boundary come on top. Two chunks
// take 8 MiB, so the third holds a little over 1 MiB.
TEST_F(UploadWire, LargeFileArrivesWholeThroughManyChunks)
{
    const std::string path = m_dir / "big.bin";
    MakeSparseFile(path, 9 * 1024 * 1024 + 17);
    ScriptedPeer peer(Answering(200, "FILE UPLOAD: OK"));
    UploadJob job;
    job.path = path;
    job.port = peer.port();
    ASSERT_EQ(RunUpload(job), "");
    const ParsedRequest request = ParseRequest(peer.received());
    ASSERT_TRUE(request.wellFormedChunks);
    // Chunks of 4 MiB, the last one holding the rest.
    EXPECT_EQ(request.chunkSizes, (std::vector<std::size_t>{4u << 20, 4u << 20, request.body.size() - (8u << 20)}));
    const std::string content = ReadFile(path);
    ExpectBodyCarries(request, content);
}

// Feeds ChunkedSocketWriter directly, with sizes at a chunk's end and one byte to either side. A
// body of exactly one chunk must give one data chunk and then the closing one, since a chunk of
// size 0 is what ends the body.
TEST_F(UploadWire, ChunkedWriterFramesTheAnnouncedBodyExactly)
{
    const unsigned long long chunk = ChunkedSocketWriter::kChunkSize;
    struct Case {
        unsigned long long size;
        std::vector<std::size_t> chunks;
    };
    const Case cases[] = {
        {1, {1}},
        {chunk - 1, {chunk - 1}},
        {chunk, {chunk}},
        {chunk + 1, {chunk, 1}},
        {2 * chunk + ChunkedSocketWriter::kSendSize + 5, {chunk, chunk, ChunkedSocketWriter::kSendSize + 5}},
    };
    for (const auto& c : cases) {
        // The body: a few written bytes, then the rest from a file.
        const std::string head = "--prefix\r\n";
        const std::string path = m_dir / "body.bin";
        // The head is 10 bytes. A size of 1 leaves no file content and writes just the first dash;
        // a size of kChunkSize writes all 10 and takes the other kChunkSize - 10 from the file.
        // The two add up to c.size either way.
        std::string content(c.size - std::min<unsigned long long>(c.size, head.size()), 'b');
        // Puts a changing letter at every 4093rd byte, a step that does not line up with
        // power-of-two buffers, so that a lost, repeated or swapped block shows: offset 0 gets a,
        // 4093 gets l, 8186 gets w.
        for (std::size_t i = 0; i < content.size(); i += 4093)
            content[i] = static_cast<char>('a' + i % 26);
        WriteFile(path, content);
        const std::string written = head.substr(0, static_cast<std::size_t>(c.size - content.size()));

        Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
        StreamSocket client(listener.address());
        StreamSocket server = listener.acceptConnection();
        std::string received;
        // Has to run beside the writer: bodies of several MiB can outgrow the socket buffers, and
        // the writes would then block with no one reading. It ends when shutdownSend makes
        // receiveBytes return 0, and the test does not look at received before the join.
        std::thread reader([&] {
            char buffer[65536];
            for (int n; (n = server.receiveBytes(buffer, sizeof buffer)) > 0;)
                received.append(buffer, n);
        });
        unsigned long long lastProgress = 0;
        {
            ChunkedSocketWriter writer(client, c.size);
            writer.SetProgress([&](unsigned long long sent) { lastProgress = sent; });
            writer.Write(written.data(), written.size());
            const int fd = ::open(path.c_str(), O_RDONLY);
            EXPECT_EQ(writer.WriteFromFile(fd, content.size(), path), content.size());
            // All announced bytes are written by now, so one more is refused. The checks further
            // down show that the attempt left nothing on the wire and that Finish still works
            // after it.
            EXPECT_THROW(writer.Write("x", 1), Poco::IllegalStateException) << "more than announced";
            ::close(fd);
            writer.Finish();
        }
        client.shutdownSend();
        reader.join();

        // ParseRequest needs a head to learn that the body is chunked, so a minimal one goes in
        // front of the bare chunks.
        const ParsedRequest request = ParseRequest("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + received);
        EXPECT_TRUE(request.wellFormedChunks) << c.size;
        EXPECT_EQ(request.chunkSizes, c.chunks) << c.size;
        EXPECT_TRUE(request.body == written + content) << c.size;
        EXPECT_EQ(lastProgress, c.size);
    }
}

// A small file's request takes one write: the head, the body and its chunk lines,
// so one packet (one TLS record) carries it. Each record of a packet socket pair
// is one write.
TEST_F(UploadWire, TheHeadAndASmallBodyGoOutInOneWrite)
{
    const std::string head =
        "POST /x HTTP/1.1\r\nAuthorization: velmor " + std::string(300, 'c') + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{60000}}) {
        SCOPED_TRACE(size);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
        const int reader = pair[1];
        std::vector<std::string> records;
        {
            // No reader thread here: the records wait in the kernel until the block ends. Leaving
            // it destroys the writer and then the socket, which closes pair[0]; the recv loop
            // below relies on that to get 0 and stop.
            StreamSocket client(new Poco::Net::StreamSocketImpl(pair[0]));  // owns pair[0]
            const std::string body(size, 'b');
            ChunkedSocketWriter writer(client, size, nullptr, head);
            writer.Write(body.data(), body.size());
            writer.Finish();
        }
        // Larger than the biggest record, a little over 60000 bytes, since recv on a packet socket
        // drops what does not fit.
        std::vector<char> buffer(1 << 20);
        for (ssize_t n; (n = ::recv(reader, buffer.data(), buffer.size(), 0)) > 0;)
            records.emplace_back(buffer.data(), static_cast<std::size_t>(n));
        ::close(reader);

        ASSERT_EQ(records.size(), 1u);
        const ParsedRequest request = ParseRequest(records[0]);
        EXPECT_EQ(records[0].rfind(head, 0), 0u);
        EXPECT_TRUE(request.wellFormedChunks);
        EXPECT_EQ(request.body, std::string(size, 'b'));
    }
}

// A success takes status 200 and the text FILE UPLOAD: OK in the body, in capitals, with or
// without markup around it. The 401 and 500 rows carry that text and still fail, so the status is
// what decides there.
TEST_F(UploadWire, AnswersGiveTheirResultTexts)
{
    struct Case {
        int status;
        std::string body, expected;
        JobFailure failure;
    };
    using F = JobFailure;
    // One text can go with several kinds: 403, 500 and 404 all give Bad HTTP Status but count as
    // Refused, Server and File, so text and kind are both checked.
    const Case cases[] = {
        {200, "FILE UPLOAD: OK", "", F::None},
        {200, "<html><head><title>x</title></head><body><h1>FILE UPLOAD: OK</h1></body></html>", "", F::None},
        {200, "Upload accepted", "Error: Unknown Error Uploading File", F::File},
        {200, "file upload: ok", "Error: Unknown Error Uploading File", F::File},
        {401, "FILE UPLOAD: OK", "Error: Invalid Credentials", F::Refused},
        {403, "", "Error: Bad HTTP Status", F::Refused},
        {500, "FILE UPLOAD: OK", "Error: Bad HTTP Status", F::Server},
        {404, "", "Error: Bad HTTP Status", F::File},
    };
    const std::string path = File("a.txt", "abc");
    for (const auto& c : cases) {
        ScriptedPeer peer(Answering(c.status, c.body));
        UploadJob job;
        job.path = path;
        job.port = peer.port();
        const UploadEnd end = RunUploadFully(job);
        EXPECT_EQ(end.result, c.expected) << c.status << " " << c.body;
        EXPECT_EQ(end.failure, c.failure) << c.status << " " << c.body;
    }
}

// Interim answers before the final one, and final answers with codes of every kind,
// each written by the peer as it stands.
TEST_F(UploadWire, InterimAnswersArePassedOverAndEveryCodeIsReadAsANumber)
{
    // A complete success with its 15 bytes of body, put behind the interim answers. A client that
    // took the first status line as final would report a bad status instead.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nConnection: close\r\n\r\nFILE UPLOAD: OK";
    struct Case {
        const char* what;
        std::string answer;
        std::string expected;
        JobFailure failure;
    };
    using F = JobFailure;
    // The 101 row has the success answer behind it as well, so a client that skipped it would
    // succeed and fail the test. 937 fails although its body is right, because the status is not
    // 200. -99 is not taken as a number at all: it makes the message malformed, which is put down
    // to the server.
    const Case cases[] = {
        {"100 Continue", "HTTP/1.1 100 Continue\r\n\r\n" + ok, "", F::None},
        {"102 Processing", "HTTP/1.1 102 Processing\r\n\r\n" + ok, "", F::None},
        {"103 Early Hints with fields", "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" + ok, "",
         F::None},
        {"several interim answers",
         "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 199 Misc\r\n\r\n" + ok, "", F::None},
        {"101 is no interim answer", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + ok,
         "Error: Bad HTTP Status", F::File},
        {"a code no list knows",
         "HTTP/1.1 937 Whatever\r\nContent-Length: 15\r\nConnection: close\r\n\r\nFILE UPLOAD: OK",
         "Error: Bad HTTP Status", F::File},
        {"a signed code", "HTTP/1.1 -99 Odd\r\nConnection: close\r\n\r\n", "Error: Malformed message", F::Server},
    };
    const std::string path = File("a.txt", "abc");
    for (const auto& c : cases) {
        const std::string answer = c.answer;
        ScriptedPeer peer([answer](StreamSocket& socket, ScriptedPeer& peer) {
            if (peer.ReadWholeRequest(socket))
                socket.sendBytes(answer.data(), static_cast<int>(answer.size()));
        });
        UploadJob job;
        job.path = path;
        job.port = peer.port();
        // A job left waiting for a further answer shows up as "<timed out>" after 30 seconds
        // instead of the usual 120.
        const UploadEnd end = RunUploadFully(job, std::chrono::seconds(30));
        EXPECT_EQ(end.result, c.expected) << c.what;
        EXPECT_EQ(end.failure, c.failure) << c.what;
    }
}

TEST_F(UploadWire, FailuresBeforeAnyAnswer)
{
    // A port that was free a moment ago: nothing listens there now.
    int closedPort = 0;
    {
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        closedPort = probe.address().port();
    }
    const std::string path = File("a.txt", "abc");
    struct Case {
        std::string what, path, host;
        int port;
        std::string expected;
        JobFailure failure;
        JobCause cause;
    };
    const std::string unreadable = File("unreadable.txt", "abc");
    ::chmod(unreadable.c_str(), 0);
    const bool root = ::geteuid() == 0;  // reads whatever the mode says
    // The file rows point at the closed port: getting the file's error, and not Connection
    // refused, shows that the job looks at the file before it connects. Root can read a file of
    // mode 0, so for root that row gets as far as the refused connection.
    const Case cases[] = {
        {"refused", path, "127.0.0.1", closedPort, "Error: Connection refused", JobFailure::Server,
         JobCause::ConnectionRefused},
        // A reserved name that never resolves: "not found" from a name server that
        // answers, a DNS error from one that cannot be reached (an offline machine).
        {"unknown host", path, "brm-no-such-host.invalid", 80, "Error: Host not found|Error: DNS error",
         JobFailure::Server, JobCause::HostNotFound},
        {"missing file", m_dir / "missing.txt", "127.0.0.1", closedPort, "Error: File not found", JobFailure::File,
         JobCause::FileUnreadable},
        {"unreadable file", unreadable, "127.0.0.1", closedPort,
         root ? "Error: Connection refused" : "Error: Access to file denied",
         root ? JobFailure::Server : JobFailure::File, root ? JobCause::ConnectionRefused : JobCause::FileUnreadable},
        {"name with a line break", File("two\nlines.txt", "abc"), "127.0.0.1", closedPort,
         "Error: File name cannot be sent: it holds a control character", JobFailure::File, JobCause::FileNameRefused},
    };
    for (const auto& c : cases) {
        UploadJob job;
        job.path = c.path;
        job.host = c.host;
        job.port = c.port;
        const UploadEnd end = RunUploadFully(job);
        const std::string& expected = c.expected;
        // A bar separates two accepted texts, so the unknown host row takes either "Error: Host
        // not found" or "Error: DNS error". Kind and cause must be the same for both.
        const size_t bar = expected.find('|');
        if (bar == std::string::npos)
            EXPECT_EQ(end.result, expected) << c.what;
        else
            EXPECT_TRUE(end.result == expected.substr(0, bar) || end.result == expected.substr(bar + 1))
                << c.what << ": " << end.result;
        EXPECT_EQ(end.failure, c.failure) << c.what;
        EXPECT_EQ(end.cause, c.cause) << c.what;
    }
}

// The error text can differ with the moment the connection breaks, so just its prefix is checked.
// The kind has to be Server, not Aborted: the peer ended the upload, nobody called CutOff.
TEST_F(UploadWire, ServerThatHangsUpIsAFailureNotAStop)
{
    const std::string small = File("a.txt", "abc");
    const std::string big = m_dir / "big.bin";
    // 64 MiB is far more than the socket buffers usually hold, so the job is still sending when
    // the peer resets the connection after 256 KiB.
    MakeSparseFile(big, 64LL * 1024 * 1024);
    struct Case {
        std::string what, path;
        ScriptedPeer::Script script;
    };
    const Case cases[] = {
        {"after the request", small,
         [](StreamSocket& socket, ScriptedPeer& peer) {
             peer.ReadWholeRequest(socket);
             socket.close();
         }},
        {"in the middle of the body", big,
         [](StreamSocket& socket, ScriptedPeer& peer) {
             while (peer.receivedSize() < 256 * 1024)
                 if (peer.ReadSome(socket) <= 0)
                     return;
             socket.setLinger(true, 0);  // reset, with unread data behind
             socket.close();
         }},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer(c.script);
        UploadJob job;
        job.path = c.path;
        job.port = peer.port();
        const UploadEnd end = RunUploadFully(job);
        EXPECT_EQ(end.result.rfind("Error: ", 0), 0u) << c.what << ": " << end.result;
        EXPECT_EQ(end.failure, JobFailure::Server) << c.what << ": " << end.result;
    }
}

// CutOff is called where there is nothing to cut: on a job that is never started and on one that
// has ended. The first call must not disturb the second job, which shares the peer's port and
// needs its single connection; the later one must leave the stored result and failure kind as they
// were.
TEST_F(UploadWire, ACutOffReachesOnlyItsOwnJobAndNothingOnceItHasEnded)
{
    ScriptedPeer peer(Answering(200, "FILE UPLOAD: OK"));
    UploadActivity other(File("b.txt", "abc"), "alice", "s3cr:et", "127.0.0.1", peer.port(), false, "Photos",
                         "Photos//");
    other.CutOff();  // constructed, never started
    auto job = std::make_unique<UploadActivity>(File("a.txt", "abc"), "alice", "s3cr:et", "127.0.0.1", peer.port(),
                                                false, "Photos", "Photos//");
    EXPECT_EQ(job->RunToEnd().result, "");
    job->CutOff();  // after it has finished
    EXPECT_EQ(job->result(), "");
    EXPECT_EQ(job->Failure(), JobFailure::None);
}

}  // namespace
