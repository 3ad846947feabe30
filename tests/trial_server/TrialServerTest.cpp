// The trial server binary over real sockets: what it stores, what it refuses, and
// that nothing lands outside its root.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include <Poco/Net/FilePartSource.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StringPartSource.h>
#include <Poco/StreamCopier.h>

#include <iterator>

#include "support/TestSupport.h"
#include "upload/UploadActivity.h"
#include "upload/UploadRequest.h"
#include "upload/UploadTestSupport.h"

namespace fs = std::filesystem;

namespace {

class TrialServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TrialServer::Options options;
        options.root = m_dir / "root";
        options.accounts = kUploadAccounts;
        m_server = std::make_unique<TrialServer>(options);
    }
    std::string Root() const { return m_dir / "root"; }

    // A hand-made upload, so that the test controls every name in it.
    int Post(const std::string& query, const std::string& filename, const std::string& authorization,
             const std::string& content = "data")
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(m_server->port()));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/app/brindlemoor/upload?" + query,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        if (!authorization.empty())
            request.set("Authorization", authorization);
        Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
        form.addPart("attachment", new Poco::Net::StringPartSource(content, "application/octet-stream", filename));
        form.prepareSubmit(request);
        form.write(session.sendRequest(request));
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        std::string body;
        Poco::StreamCopier::copyToString(in, body);
        return static_cast<int>(response.getStatus());
    }
    static std::string Alice() { return "velmor " + EncodeCredentials("alice", "s3cr:et"); }

    TempDir m_dir{"brm-trial"};
    std::unique_ptr<TrialServer> m_server;
};

TEST_F(TrialServerTest, ReportsWhereItListens)
{
    EXPECT_EQ(m_server->firstLine().rfind("listening on 127.0.0.1:", 0), 0u) << m_server->firstLine();
    EXPECT_GT(m_server->port(), 0);
}

TEST_F(TrialServerTest, StoresUploadsByteForByte)
{
    struct Case {
        std::string name, dirPart, stored;
        long long size;  // < 0: small text file
    };
    const Case cases[] = {
        {"empty.txt", "/", "Photos/empty.txt", 0},
        {"holiday photo \xC3\xA4\xC3\xB6 \xE6\x97\xA5.jpg", "/",
         "Photos/holiday photo \xC3\xA4\xC3\xB6 \xE6\x97\xA5.jpg", -1},
        {"nested.txt", "2009/summer trip/", "Photos/2009/summer trip/nested.txt", -1},
        {"big.bin", "/", "Photos/big.bin", 200LL * 1024 * 1024},
    };
    for (const auto& c : cases) {
        const std::string source = m_dir / ("src/" + c.name);
        if (c.size < 0)
            WriteFile(source, "content of " + c.name + "\n\r\n--x\r\n");
        else {
            WriteFile(source, "");
            MakeSparseFile(source, c.size);
        }
        UploadJob job;
        job.path = source;
        job.port = m_server->port();
        job.dirPart = c.dirPart;
        EXPECT_EQ(RunUpload(job), "") << c.name;
        const std::string stored = Root() + "/" + c.stored;
        ASSERT_TRUE(fs::exists(stored)) << stored;
        EXPECT_EQ(Sha256OfFile(stored), Sha256OfFile(source)) << c.name;
        fs::remove(stored);
    }
    EXPECT_TRUE(FilesBelow(Root()).empty());  // no temporary file left behind
}

TEST_F(TrialServerTest, RefusesBadCredentialsAndOtherShares)
{
    struct Case {
        std::string what, query, authorization;
        int status;
    };
    const std::string photos = "directory=something&dirname=Photos%2F%2F&sharename=Photos";
    const Case cases[] = {
        {"no header", photos, "", 401},
        {"wrong password", photos, "velmor " + EncodeCredentials("alice", "s3cr"), 401},
        {"unknown user", photos, "velmor " + EncodeCredentials("mallory", "s3cr:et"), 401},
        {"other scheme", photos, "Basic " + EncodeCredentials("alice", "s3cr:et"), 401},
        {"not Base64", photos, "velmor !!!", 401},
        {"someone else's share", "directory=something&dirname=Music%2F%2F&sharename=Music", Alice(), 403},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Post(c.query, "a.txt", c.authorization), c.status) << c.what;
    EXPECT_TRUE(FilesBelow(Root()).empty());
    // The account that owns Music may use it.
    EXPECT_EQ(Post("directory=something&dirname=Music%2F%2F&sharename=Music", "a.txt",
                   "velmor " + EncodeCredentials("bob", "hunter2")),
              200);
}

TEST_F(TrialServerTest, RefusesUnsafeNamesAndWritesNothingOutsideRoot)
{
    struct Case {
        std::string what, dirname, filename;
    };
    const Case cases[] = {
        {"parent in dirname", "Photos%2F..%2F..%2F", "a.txt"},
        {"parent at the end", "Photos%2F..", "a.txt"},
        {"absolute dirname", "%2Fetc%2F", "a.txt"},
        {"other share in dirname", "Music%2F", "a.txt"},
        {"dirname without slash", "Photos", "a.txt"},
        {"backslash in dirname", "Photos%2F..%5C..%5C", "a.txt"},
        {"NUL in dirname", "Photos%2Fa%00b%2F", "a.txt"},
        {"control character in dirname", "Photos%2Fa%0Ab%2F", "a.txt"},
        {"parent as file name", "Photos%2F", ".."},
        {"path in file name", "Photos%2F", "../../escape.txt"},
        {"backslash in file name", "Photos%2F", "..\\escape.txt"},
        {"control character in file name", "Photos%2F", "a\x01.txt"},
        {"empty file name", "Photos%2F", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Post("directory=something&dirname=" + c.dirname + "&sharename=Photos", c.filename, Alice()), 400)
            << c.what;
    }
    EXPECT_TRUE(FilesBelow(Root()).empty());
    // Nothing outside the root either: the accounts file lives in the server helper's own folder.
    std::vector<std::string> outside;
    for (const auto& file : FilesBelow(m_dir.path()))
        if (file.rfind("root/", 0) != 0)
            outside.push_back(file);
    EXPECT_EQ(outside, std::vector<std::string>{});
}

TEST_F(TrialServerTest, NeverWritesThroughSymbolicLinks)
{
    // Every link below the root is refused, also one that stays inside it.
    const std::string outside = m_dir / "outside";
    WriteFile(outside + "/victim.txt", "original");
    fs::create_directories(Root() + "/Photos/real");
    fs::create_directory_symlink(outside, Root() + "/Photos/link");
    fs::create_directory_symlink(outside, Root() + "/Photos/mid");
    fs::create_symlink(outside + "/victim.txt", Root() + "/Photos/victim.txt");
    fs::create_directory_symlink(Root() + "/Photos/real", Root() + "/Photos/inside");
    fs::create_directory_symlink(outside, Root() + "/Music");  // a share folder that is a link
    struct Case {
        std::string what, query, filename, authorization;
    };
    const std::string bob = VelmorAuthorization("bob", "hunter2");
    const Case cases[] = {
        {"link to a folder outside", "dirname=Photos%2Flink%2F&sharename=Photos", "new.txt", Alice()},
        {"link to a file outside as the target name", "dirname=Photos%2F%2F&sharename=Photos", "victim.txt", Alice()},
        {"link in the middle of the directory part", "dirname=Photos%2Fmid%2Fdeeper%2F&sharename=Photos", "new.txt",
         Alice()},
        {"link that stays inside the root", "dirname=Photos%2Finside%2F&sharename=Photos", "new.txt", Alice()},
        {"share folder that is a link", "dirname=Music%2F%2F&sharename=Music", "new.txt", bob},
    };
    for (const auto& c : cases) {
        const auto answer = SendHandMade(m_server->port(), {"directory=something&" + c.query, c.authorization,
                                                            AttachmentDisposition(c.filename), "overwritten"});
        EXPECT_EQ(answer.status, 400) << c.what << ": " << answer.body;
    }
    EXPECT_EQ(FilesBelow(outside), std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(ReadFile(outside + "/victim.txt"), "original");
    EXPECT_TRUE(fs::is_symlink(Root() + "/Photos/victim.txt"));
    EXPECT_TRUE(fs::is_empty(Root() + "/Photos/real"));
    // The same names without links are fine.
    EXPECT_EQ(SendHandMade(m_server->port(), {"directory=something&dirname=Photos%2Freal%2Fdeeper%2F&sharename=Photos",
                                              Alice(), AttachmentDisposition("new.txt")})
                  .status,
              200);
    EXPECT_EQ(ReadFile(Root() + "/Photos/real/deeper/new.txt"), "data");
}

TEST_F(TrialServerTest, StoresFileNamesExactlyAsQuoted)
{
    const std::string names[] = {
        "two  blanks and a trailing one ",
        " leading blank.txt",
        "say \"hi\".txt",
        "a;b=c; d=e.txt",
        "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt",
        "-leading-dash.txt",
        "100%25 done %41.txt",
        "back\\slash\\.txt",
        "holiday\"; filename=\"victim.txt",
        "trailing backslash\\",
    };
    for (const auto& name : names) {
        const std::string content = "content of " + name;
        const auto answer = SendHandMade(m_server->port(), {"directory=something&dirname=Photos%2F%2F&sharename=Photos",
                                                            Alice(), AttachmentDisposition(name), content});
        EXPECT_EQ(answer.status, 200) << name << ": " << answer.body;
        ASSERT_TRUE(fs::exists(Root() + "/Photos/" + name)) << name;
        EXPECT_EQ(ReadFile(Root() + "/Photos/" + name), content);
    }
    EXPECT_EQ(FilesBelow(Root()).size(), std::size(names));
    EXPECT_FALSE(fs::exists(Root() + "/Photos/holiday"));
    EXPECT_FALSE(fs::exists(Root() + "/Photos/victim.txt"));
    // The log shows a backslash escaped, so every line reads back one way.
    ASSERT_TRUE(m_server->WaitForRequests(std::size(names)));
    EXPECT_NE(m_server->lines().at(7).find("stored Photos/back\\x5Cslash\\x5C.txt"), std::string::npos)
        << m_server->lines().at(7);
}

TEST_F(TrialServerTest, RefusesFileNamesThatReadMoreThanOneWay)
{
    struct Case {
        std::string what, disposition;
    };
    const std::string attachment = "form-data; name=\"attachment\"; ";
    const Case cases[] = {
        {"the injection unquoted", attachment + "filename=\"holiday\"; filename=\"victim.txt\""},
        {"a backslash before another byte", attachment + "filename=\"..\\escape.txt\""},
        {"an unclosed quote", attachment + "filename=\"open.txt"},
        {"text after the closing quote", attachment + "filename=\"a\"b.txt"},
        {"a control character", attachment + "filename=" + QuotedFileName("bell\x07.txt")},
        {"a slash", attachment + "filename=" + QuotedFileName("a/b.txt")},
        {"the parent folder", attachment + "filename=" + QuotedFileName("..")},
        {"an empty name", attachment + "filename=\"\""},
        {"no file name", attachment.substr(0, attachment.size() - 2)},
        {"another part name", "form-data; name=\"other\"; filename=\"a.txt\""},
    };
    for (const auto& c : cases) {
        const auto answer = SendHandMade(
            m_server->port(), {"directory=something&dirname=Photos%2F%2F&sharename=Photos", Alice(), c.disposition});
        EXPECT_EQ(answer.status, 400) << c.what << ": " << answer.body;
    }
    EXPECT_TRUE(FilesBelow(Root()).empty());
    // A control character reaches the log escaped, never raw.
    ASSERT_TRUE(m_server->WaitForRequests(std::size(cases)));
    const std::string line = m_server->lines().at(4);
    EXPECT_NE(line.find("bell\\x07.txt"), std::string::npos) << line;
    EXPECT_EQ(line.find('\x07'), std::string::npos);
}

TEST(TrialServerShares, PercentEncodedShareNamesWorkEndToEnd)
{
    TempDir dir("brm-trial-shares");
    struct Share {
        std::string user, name, encoded;
    };
    const Share shares[] = {
        {"space", "Family Photos", "Family%20Photos"},
        {"amp", "Tom & Jerry", "Tom%20%26%20Jerry"},
        {"percent", "100%", "100%25"},
        {"hash", "#1", "%231"},
        {"plus", "a+b", "a%2Bb"},
        {"accent", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5", "%C3%A9t%C3%A9%20%E6%97%A5"},
    };
    TrialServer::Options options(dir / "root");
    options.accounts.clear();
    for (const auto& share : shares)
        options.accounts += share.user + ":pass:word:" + share.name + "\n";
    TrialServer server(options);
    for (const auto& share : shares) {
        const std::string query =
            "directory=something&dirname=" + share.encoded + "%2Fsub%20dir%2F&sharename=" + share.encoded;
        const auto answer = SendHandMade(server.port(), {query, VelmorAuthorization(share.user, "pass:word"),
                                                         AttachmentDisposition("a.txt"), share.user});
        EXPECT_EQ(answer.status, 200) << share.name << ": " << answer.body;
        EXPECT_EQ(ReadFile(dir / ("root/" + share.name + "/sub dir/a.txt")), share.user) << share.name;
    }
    // "+" is a plus sign, not a blank.
    EXPECT_EQ(SendHandMade(server.port(), {"directory=something&dirname=a+b%2F&sharename=a+b",
                                           VelmorAuthorization("plus", "pass:word"), AttachmentDisposition("raw.txt")})
                  .status,
              200);
    EXPECT_TRUE(fs::exists(dir / "root/a+b/raw.txt"));

    struct Refused {
        std::string what, query;
        int status;
    };
    const Refused refused[] = {
        {"bad escape in sharename", "dirname=100%25%2F&sharename=100%zz", 400},
        {"cut escape in sharename", "dirname=100%25%2F&sharename=100%2", 400},
        {"bad escape in dirname", "dirname=100%25%2F%G1%2F&sharename=100%25", 400},
        {"escape at the end of dirname", "dirname=100%25%2F%&sharename=100%25", 400},
        {"share with a slash", "dirname=100%25%2Fx%2F&sharename=100%25%2Fx", 403},
    };
    for (const auto& r : refused) {
        const auto answer =
            SendHandMade(server.port(), {"directory=something&" + r.query, VelmorAuthorization("percent", "pass:word"),
                                         AttachmentDisposition("no.txt")});
        EXPECT_EQ(answer.status, r.status) << r.what << ": " << answer.body;
    }
    EXPECT_FALSE(fs::exists(dir / "root/100%/no.txt"));
}

TEST(TrialServerShares, AccountsFileWithAShareThatIsNoFolderNameIsRefusedAtStart)
{
    TempDir dir("brm-trial-shares");
    for (const std::string share : {"a/b", "..", "back\\slash"}) {
        TrialServer::Options options(dir / "root");
        options.accounts = "dave:pw:" + share + "\n";
        EXPECT_THROW(TrialServer server(options), std::runtime_error) << share;
    }
}

TEST_F(TrialServerTest, ClientCutOffMidBodyLeavesNoFile)
{
    {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", m_server->port()));
        const std::string body = "--B\r\nContent-Disposition: form-data; name=\"attachment\"; filename=\"cut.bin\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n" +
                                 std::string(100000, 'x');
        std::ostringstream request;
        request << "POST /app/brindlemoor/upload?directory=something&dirname=Photos%2F%2F&sharename=Photos HTTP/1.1\r\n"
                << "Host: 127.0.0.1\r\nAuthorization: " << Alice()
                << "\r\nContent-Type: multipart/form-data; boundary=\"B\"\r\nTransfer-Encoding: chunked\r\n\r\n"
                << std::hex << body.size() << "\r\n"
                << body << "\r\n";
        const std::string bytes = request.str();
        socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
        // Gone before the closing boundary.
    }
    ASSERT_TRUE(m_server->WaitForRequests(1));
    EXPECT_NE(m_server->lines().at(0).find(" 400 "), std::string::npos) << m_server->lines().at(0);
    EXPECT_TRUE(FilesBelow(Root()).empty());
}

TEST_F(TrialServerTest, StalledClientDoesNotHoldUpOthers)
{
    // One client sends half a request and then stalls.
    Poco::Net::StreamSocket stalled(Poco::Net::SocketAddress("127.0.0.1", m_server->port()));
    const std::string head =
        "POST /app/brindlemoor/upload?directory=something&dirname=Photos%2F%2F&sharename=Photos HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\nAuthorization: " +
        Alice() + "\r\nContent-Type: multipart/form-data; boundary=\"B\"\r\nTransfer-Encoding: chunked\r\n\r\n";
    stalled.sendBytes(head.data(), static_cast<int>(head.size()));

    // Two uploads at once while it stalls: the engine's and a second client's.
    const std::string first = m_dir / "src/first.bin";
    const std::string second = m_dir / "src/second.bin";
    WriteFile(first, "");
    WriteFile(second, "");
    MakeSparseFile(first, 48LL * 1024 * 1024);
    MakeSparseFile(second, 40LL * 1024 * 1024 + 3);
    int secondStatus = 0;
    std::thread other([&] {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(m_server->port()));
        Poco::Net::HTTPRequest request(
            Poco::Net::HTTPRequest::HTTP_POST,
            "/app/brindlemoor/upload?directory=something&dirname=Photos%2Fb%2F&sharename=Photos",
            Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Authorization", Alice());
        Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
        form.addPart("attachment", new Poco::Net::FilePartSource(second));
        form.prepareSubmit(request);
        form.write(session.sendRequest(request));
        Poco::Net::HTTPResponse response;
        session.receiveResponse(response);
        secondStatus = static_cast<int>(response.getStatus());
    });
    UploadJob job;
    job.path = first;
    job.port = m_server->port();
    job.dirPart = "a/";
    EXPECT_EQ(RunUpload(job), "");
    other.join();
    EXPECT_EQ(secondStatus, 200);
    EXPECT_EQ(Sha256OfFile(Root() + "/Photos/a/first.bin"), Sha256OfFile(first));
    EXPECT_EQ(Sha256OfFile(Root() + "/Photos/b/second.bin"), Sha256OfFile(second));

    stalled.close();
    ASSERT_TRUE(m_server->WaitForRequests(3));
    EXPECT_EQ(FilesBelow(Root()).size(), 2u);
}

TEST_F(TrialServerTest, LogHasOneLinePerRequestAndNoSecrets)
{
    UploadJob job;
    job.path = m_dir / "src/a.txt";
    WriteFile(job.path, "abc");
    job.port = m_server->port();
    EXPECT_EQ(RunUpload(job), "");
    job.password = "wrong-pass";
    EXPECT_EQ(RunUpload(job), "Error: Invalid Credentials");
    ASSERT_TRUE(m_server->WaitForRequests(2));
    const auto lines = m_server->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" 200 "), std::string::npos);
    EXPECT_NE(lines[1].find(" 401 "), std::string::npos);
    for (const auto& line : lines) {
        for (const std::string& secret :
             std::vector<std::string>{"s3cr:et", "wrong-pass", EncodeCredentials("alice", "s3cr:et"),
                                      EncodeCredentials("alice", "wrong-pass"), "velmor"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

}  // namespace
