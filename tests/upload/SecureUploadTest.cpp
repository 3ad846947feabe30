// HTTPS uploads with real certificates made by scripts/make-test-pki, and the
// start-up set-up when the certificate files are missing or the pass phrase is wrong.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include <openssl/ssl.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "support/TestSupport.h"
#include "upload/SecureTransport.h"
#include "upload/UploadTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Drives uploads over TLS against servers whose certificates come from one test PKI and checks
// both what the upload reports and what reached the server's disk. The client set-up reads its
// files from the working directory and belongs to the whole process, so a test first enters a
// folder and runs SetupSecureTransport before it starts an HTTPS upload. The PKI is built once and
// shared by the fixture's tests, while sources and server roots live in a folder that is new for
// each test. Refusal tests check the error, and where a file could have been stored or a request
// counted, that none was.
class SecureUpload : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the certificates are generated a single
    // time. Tests must treat this folder as read-only; those that need a different mix of files
    // copy them into their own folder.
    static void SetUpTestSuite()
    {
        s_pki = std::make_unique<TempDir>("brm-pki");
        MakeTestPki(s_pki->path());
    }
    static void TearDownTestSuite() { s_pki.reset(); }

    // Valid only between SetUpTestSuite and TearDownTestSuite, because it dereferences s_pki
    // without a check.
    static std::string Pki(const std::string& name) { return *s_pki / name; }

    // A trial server with one of the PKI's server certificates ("server", "other-server", "wrongname").
    // clientCa set: the server asks for a client certificate from that CA.
    std::unique_ptr<TrialServer> Server(const std::string& certificate, const std::string& root,
                                        const std::string& clientCa = "")
    {
        TrialServer::Options options;
        options.root = root;
        options.accounts = kUploadAccounts;
        options.tlsCert = Pki(certificate + ".pem");
        options.tlsKey = Pki(certificate + ".key");
        options.tlsClientCa = clientCa;
        return std::make_unique<TrialServer>(options);
    }

    // Sources go below src/, apart from the server roots, so a source file is never counted among
    // the files a server stored.
    std::string Source(const std::string& name, const std::string& content)
    {
        WriteFile(m_dir / ("src/" + name), content);
        return m_dir / ("src/" + name);
    }

    static std::unique_ptr<TempDir> s_pki;
    TempDir m_dir{"brm-tls"};
};
std::unique_ptr<TempDir> SecureUpload::s_pki;

TEST_F(SecureUpload, UploadsOverHttpsByteForByte)
{
    {
        // The set-up looks for its certificate files in the current directory, hence the change of
        // folder. The inner block limits that change to the set-up; the uploads use full paths.
        WorkingDirectory cwd(s_pki->path());
        SetupSecureTransport();
    }
    // A failed set-up throws nothing by itself, so this asks for its outcome before an upload
    // depends on it.
    EXPECT_NO_THROW(RequireSecureTransport());
    auto server = Server("server", m_dir / "root");
    EXPECT_NE(server->firstLine().find("https"), std::string::npos);

    const std::string big = m_dir / "src/big.bin";
    WriteFile(big, "");
    // A sparse file of 209,715,200 bytes reads back as zeros without the test having to write them
    // all.
    MakeSparseFile(big, 200LL * 1024 * 1024);
    struct Case {
        std::string host, path, dirPart, stored;
    };
    // The same server certificate has to pass for an address and for a name. The files cover an
    // empty body, a blank and a non-ASCII letter in folder or name, and a body far larger than one
    // socket buffer.
    const Case cases[] = {
        {"127.0.0.1", Source("empty.txt", ""), "/", "Photos/empty.txt"},
        {"localhost", Source("my file \xC3\xA9.txt", "hello over TLS"), "x y/", "Photos/x y/my file \xC3\xA9.txt"},
        {"127.0.0.1", big, "/", "Photos/big.bin"},
    };
    for (const auto& c : cases) {
        UploadJob job;
        job.path = c.path;
        job.host = c.host;
        job.port = server->port();
        job.secure = true;
        job.dirPart = c.dirPart;
        EXPECT_EQ(RunUpload(job), "") << c.path;
        const std::string stored = m_dir / ("root/" + c.stored);
        ASSERT_TRUE(fs::exists(stored)) << stored;
        // Comparing digests keeps a mismatch in the 200 MiB case down to two short strings in the
        // test output.
        EXPECT_EQ(Sha256OfFile(stored), Sha256OfFile(c.path));
    }
}

// A small upload is mostly its handshake: the next connection to the same host and
// port resumes the last exchange's session. One the server no longer knows (it was
// restarted) costs a full handshake, never the upload.
TEST_F(SecureUpload, LaterUploadsToTheSameHostAndPortResumeTheSession)
{
    {
        WorkingDirectory cwd(s_pki->path());
        SetupSecureTransport();
    }
    auto server = Server("server", m_dir / "root");
    const int port = server->port();
    struct Step {
        const char* what;
        std::string host;
        bool restartFirst;
        bool resumed;
    };
    // The order of the steps matters, since each one builds on the sessions left by those before
    // it. "localhost" starts afresh although the server is the same, because sessions are kept by
    // host name; the fourth step then shows that it did not displace the session of 127.0.0.1. The
    // sixth step shows that the full handshake after the restart left a new session to resume.
    const Step steps[] = {
        {"the first upload", "127.0.0.1", false, false},
        {"the second", "127.0.0.1", false, true},
        {"another host name for the same server", "localhost", false, false},
        {"the first again", "127.0.0.1", false, true},
        {"after the server restarted", "127.0.0.1", true, false},
        {"the next one", "127.0.0.1", false, true},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.restartFirst) {
            // The old server has to go first: assigning the new one directly would construct it
            // while the old one still held the port.
            server.reset();
            TrialServer::Options options;
            options.root = m_dir / "root";
            options.accounts = kUploadAccounts;
            options.tlsCert = Pki("server.pem");
            options.tlsKey = Pki("server.key");
            // The port stays the same so that the client still finds its old session and offers
            // it. On another port the step would report no resumption without testing a forgotten
            // session.
            options.port = port;
            server = std::make_unique<TrialServer>(options);
        }
        const std::string name = "f" + std::to_string(++n) + ".txt";
        UploadJob job;
        job.path = Source(name, "file " + name);
        job.host = step.host;
        job.port = port;
        job.secure = true;
        // Started by hand instead of through RunUpload, because the activity itself must be at
        // hand afterwards to tell whether the session was resumed.
        auto activity = StartUpload(job);
        ASSERT_TRUE(WaitFor([&] { return activity->isFinished(); }, std::chrono::seconds(60)));
        EXPECT_EQ(activity->result(), "");
        EXPECT_EQ(activity->ResumedSession(), step.resumed);
        EXPECT_EQ(ReadFile(m_dir / ("root/Photos/" + name)), "file " + name);
    }
}

// The groups a client's first message offers for the key exchange, in its order,
// read from its "supported groups" extension (0 when there is none).
std::vector<unsigned> OfferedGroups(SSL_CTX* context)
{
    SSL* ssl = SSL_new(context);
    // Memory buffers stand in for the network: the hello lands in `out`, and the empty `in` makes
    // the handshake call return instead of blocking.
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // From here on ssl owns both buffers, and SSL_free releases them with it.
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    SSL_do_handshake(ssl);  // writes the hello, then waits for an answer that never comes
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    // The data pointer leads into the buffer owned by ssl, so the bytes are copied before
    // SSL_free.
    const std::vector<unsigned char> hello(data, data + size);
    SSL_free(ssl);

    // Reads two bytes, high byte first, so 0x00 0x1d gives 29. Past the end it gives 0, so a
    // truncated hello yields short lengths instead of a read out of bounds.
    auto u16 = [&](std::size_t at) { return at + 1 < hello.size() ? (hello[at] << 8u) | hello[at + 1] : 0u; };
    // The sum is 43, the index of the session id's length byte. With a session id of 32 bytes the
    // next step moves to 43 + 1 + 32 = 76, where the length of the cipher suites stands.
    std::size_t at = 5 + 4 + 2 + 32;  // record head, message head, version, random
    if (at >= hello.size())
        return {};
    at += 1 + hello[at];  // session id
    at += 2 + u16(at);    // cipher suites
    if (at >= hello.size())
        return {};
    at += 1 + hello[at];  // compression methods
    // Here `at` stands on the total length of the extensions. The end is capped at the bytes
    // really present, whatever that length claims.
    const std::size_t end = std::min(hello.size(), at + 2 + u16(at));
    // Each extension is a type and a length of two bytes each, then the body, so the step is 4
    // plus the length. The condition makes sure that the four header bytes are there before they
    // are read.
    for (at += 2; at + 4 <= end; at += 4 + u16(at + 2)) {
        if (u16(at) != 0x000a)
            continue;
        std::vector<unsigned> groups;
        // The groups begin after type, length and the list's own byte count, six bytes in. With
        // the extension at 100 and a list of 4 bytes, g takes 106 and 108 and stops at 110.
        for (std::size_t g = at + 6; g + 1 < at + 6 + u16(at + 4) && g + 1 < end; g += 2)
            groups.push_back(u16(g));
        return groups;
    }
    return {};
}

// The first group on offer is the one every handshake computes: X25519, as the
// library itself would offer, not the several times dearer X448.
TEST_F(SecureUpload, TheFirstKeyExchangeGroupOnOfferIsX25519)
{
    {
        WorkingDirectory cwd(s_pki->path());
        SetupSecureTransport();
    }
    const std::vector<unsigned> groups =
        OfferedGroups(Poco::Net::SSLManager::instance().defaultClientContext()->sslContext());
    // Has to be an ASSERT: front() on an empty vector is undefined, and the parser returns an
    // empty one when it finds no such extension.
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front(), 0x001du) << "X25519";
}

TEST_F(SecureUpload, RefusesServersItMustNotTrust)
{
    {
        WorkingDirectory cwd(s_pki->path());
        SetupSecureTransport();
    }
    struct Case {
        std::string what, certificate, host;
    };
    const Case cases[] = {
        {"certificate from an unrelated CA", "other-server", "127.0.0.1"},
        {"certificate for another host name (by address)", "wrongname", "127.0.0.1"},
        {"certificate for another host name (by name)", "wrongname", "localhost"},
    };
    const std::string path = Source("a.txt", "secret data");
    for (const auto& c : cases) {
        const std::string root = m_dir / ("root-" + c.certificate + "-" + c.host);
        auto server = Server(c.certificate, root);
        UploadJob job;
        job.path = path;
        job.host = c.host;
        job.port = server->port();
        job.secure = true;
        const UploadEnd end = RunUploadFully(job);
        EXPECT_EQ(end.result.rfind("Error: ", 0), 0u) << c.what << ": " << end.result;
        EXPECT_EQ(end.failure, JobFailure::Refused) << c.what << ": " << end.result;
        EXPECT_EQ(end.cause, JobCause::PeerNotTrusted) << c.what << ": " << end.result;
        EXPECT_TRUE(FilesBelow(root).empty()) << c.what;
        EXPECT_TRUE(server->lines().empty()) << c.what << ": the request must not have been sent";
    }
}

TEST_F(SecureUpload, BrokenSetupLeavesHttpWorkingAndFailsHttpsCleanly)
{
    // Each folder is a working directory the program could be started from.
    const std::string missing = m_dir / "no-certificates";
    const std::string wrongPass = m_dir / "wrong-pass";
    const std::string noPassFile = m_dir / "no-pass-file";
    const std::string noCa = m_dir / "no-ca";
    fs::create_directories(missing);
    for (const auto& dir : {wrongPass, noPassFile, noCa}) {
        fs::create_directories(dir);
        fs::copy_file(Pki("clientcert.pem"), dir + "/clientcert.pem");
    }
    fs::copy_file(Pki("clientca.pem"), wrongPass + "/clientca.pem");
    WriteFile(wrongPass + "/clientcert.pass", "not-the-pass-phrase\n");
    fs::copy_file(Pki("clientca.pem"), noPassFile + "/clientca.pem");
    fs::copy_file(Pki("clientcert.pass"), noCa + "/clientcert.pass");

    TrialServer::Options plain;
    plain.root = m_dir / "plain-root";
    plain.accounts = kUploadAccounts;
    TrialServer httpServer(plain);
    auto httpsServer = Server("server", m_dir / "tls-root");
    const std::string path = Source("a.txt", "abc");

    for (const auto& dir : {missing, wrongPass, noPassFile, noCa}) {
        {
            WorkingDirectory cwd(dir);
            EXPECT_NO_THROW(SetupSecureTransport()) << dir;
        }
        EXPECT_THROW(RequireSecureTransport(), Poco::Exception) << dir;

        UploadJob job;
        job.path = path;
        job.port = httpServer.port();
        EXPECT_EQ(RunUpload(job), "") << dir << ": HTTP must keep working";

        job.port = httpsServer->port();
        job.secure = true;
        const UploadEnd end = RunUploadFully(job);
        EXPECT_EQ(end.result, "Error: SSL context exception") << dir;
        EXPECT_EQ(end.failure, JobFailure::Refused) << dir;
        EXPECT_EQ(end.cause, JobCause::SecureSetupFailed) << dir;
    }
    EXPECT_TRUE(FilesBelow(m_dir / "tls-root").empty());

    // Starting again from a complete folder brings HTTPS back.
    {
        WorkingDirectory cwd(s_pki->path());
        SetupSecureTransport();
    }
    UploadJob job;
    job.path = path;
    job.port = httpsServer->port();
    job.secure = true;
    EXPECT_EQ(RunUpload(job), "");
}

TEST_F(SecureUpload, ServerAskingForAClientCertificateTakesOnlyOneFromItsCa)
{
    auto server = Server("server", m_dir / "root", Pki("ca.pem"));
    const std::string path = Source("a.txt", "for certified clients only");
    UploadJob job;
    job.path = path;
    job.port = server->port();
    job.secure = true;

    {
        WorkingDirectory cwd(s_pki->path());
        SetupSecureTransport();
    }
    EXPECT_EQ(RunUpload(job), "");
    EXPECT_EQ(ReadFile(m_dir / "root/Photos/a.txt"), "for certified clients only");

    // A working directory like the program's, whose client certificate comes from another CA.
    const std::string otherCa = m_dir / "other-ca-client";
    fs::create_directories(otherCa);
    // Only the client certificate is exchanged. The CA file stays the usual one, so the client
    // still accepts the server and the refusal has to come from the server's side.
    fs::copy_file(Pki("other-clientcert.pem"), otherCa + "/clientcert.pem");
    fs::copy_file(Pki("clientca.pem"), otherCa + "/clientca.pem");
    fs::copy_file(Pki("clientcert.pass"), otherCa + "/clientcert.pass");
    struct Case {
        std::string what;
        std::function<void()> setUp;
    };
    const Case cases[] = {
        {"certificate from another CA",
         [&] {
             WorkingDirectory cwd(otherCa);
             SetupSecureTransport();
             RequireSecureTransport();  // the client side itself is complete
         }},
        {"no certificate at all",
         [&] {
             // Empty key and certificate paths leave the client with nothing to present, while the
             // CA file still lets it verify the server.
             Poco::Net::Context::Ptr context(new Poco::Net::Context(
                 Poco::Net::Context::CLIENT_USE, "", "", Pki("clientca.pem"), Poco::Net::Context::VERIFY_RELAXED));
             // Bypasses SetupSecureTransport and installs the context directly as the process's
             // client default. No pass phrase handler is needed without a private key; the manager
             // takes over the certificate handler.
             Poco::Net::SSLManager::instance().initializeClient(nullptr, new VelmorCertificateHandler(), context);
         }},
    };
    for (const auto& c : cases) {
        c.setUp();
        // A folder of its own makes a wrongly accepted upload visible: Photos/refused would then
        // exist, whereas a.txt in Photos is already there from the accepted upload.
        job.dirPart = "refused/";
        // Under TLS 1.3 the client learns of the refusal only when it reads after its
        // handshake, so the engine may see a reset or an I/O error: anything but success.
        EXPECT_NE(RunUpload(job), "") << c.what;
    }
    EXPECT_FALSE(fs::exists(m_dir / "root/Photos/refused"));
    EXPECT_EQ(server->lines().size(), 1u) << "only the certified upload reached the server as a request";
}

TEST_F(SecureUpload, ThousandIdleConnectionsDoNotHoldUpHttps)
{
    // Nothing of a handshake happens before a connection's first bytes arrive.
    if (!EnsureOpenFileLimit(1200))
        GTEST_SKIP() << "the hard limit on open files is too low";
    {
        WorkingDirectory cwd(s_pki->path());
        SetupSecureTransport();
    }
    auto server = Server("server", m_dir / "root");
    // The vector keeps the connections open until the test ends, and none of them sends a byte. A
    // server that waited for each handshake in turn would not get to the upload behind them.
    std::vector<Poco::Net::StreamSocket> idle;
    for (int i = 0; i < 1000; ++i)
        idle.emplace_back(Poco::Net::SocketAddress("127.0.0.1", server->port()));
    UploadJob job;
    job.path = Source("past-the-idle.txt", "over TLS");
    job.port = server->port();
    job.secure = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunUpload(job, std::chrono::seconds(60)), "");
    std::printf("HTTPS upload past 1000 idle connections: %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(ReadFile(m_dir / "root/Photos/past-the-idle.txt"), "over TLS");
}

TEST_F(SecureUpload, ServerThatRefusesOurCertificateRefusesEveryFile)
{
    {
        WorkingDirectory cwd(s_pki->path());
        SetupSecureTransport();
    }
    // A TLS server that takes client certificates from the unrelated CA only. Under
    // TLS 1.3 the client learns of the refusal only after its side of the handshake,
    // as an alert, while it sends or while it waits for the answer.
    Poco::Net::Context::Ptr context(new Poco::Net::Context(Poco::Net::Context::SERVER_USE, Pki("server.key"),
                                                           Pki("server.pem"), Pki("other-ca.pem"),
                                                           Poco::Net::Context::VERIFY_STRICT));
    Poco::Net::SecureServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0), 64, context);
    std::atomic<bool> quit{false};
    std::atomic<int> requests{0};
    std::thread serve([&] {
        while (!quit) {
            if (!server.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                continue;
            try {
                Poco::Net::SecureStreamSocket connection = server.acceptConnection();
                connection.completeHandshake();
                ++requests;  // not reached: the handshake refuses the client
            } catch (...) {
            }
        }
    });
    struct Case {
        std::string what;
        long long size;
    };
    const Case cases[] = {{"small file", 100}, {"file larger than the socket buffers", 32LL << 20}};
    for (const auto& c : cases) {
        const std::string path = m_dir / ("src/client-cert-" + std::to_string(c.size));
        WriteFile(path, "");
        MakeSparseFile(path, c.size);
        UploadJob job;
        job.path = path;
        job.port = server.address().port();
        job.secure = true;
        const UploadEnd end = RunUploadFully(job);
        EXPECT_EQ(end.result.rfind("Error: SSL", 0), 0u) << c.what << ": " << end.result;
        EXPECT_EQ(end.failure, JobFailure::Refused) << c.what << ": " << end.result;
        EXPECT_EQ(end.cause, JobCause::HandshakeRefused) << c.what << ": " << end.result;
    }
    quit = true;
    serve.join();
    EXPECT_EQ(requests.load(), 0);
}

// A client context built where an earlier one stood (the allocator hands a freed
// object's place back at once) is another context all the same: it never resumes
// the earlier one's sessions. The earlier one had a client certificate and the new
// one has none, so a session resumed across them would carry an upload past a
// server that asks for a certificate.
TEST_F(SecureUpload, AContextBuiltWhereAnEarlierOneStoodNeverResumesItsSessions)
{
    auto server = Server("server", m_dir / "root", Pki("ca.pem"));
    UploadJob job;
    job.port = server->port();
    job.secure = true;
    {
        WorkingDirectory cwd(s_pki->path());
        SetupSecureTransport();
    }
    job.path = Source("a.txt", "certified");
    ASSERT_EQ(RunUpload(job), "");
    const Poco::Net::Context* earlier = Poco::Net::SSLManager::instance().defaultClientContext().get();

    // The manager lets its contexts go; new ones are built until one stands where
    // the earlier stood, or it is plain that none will (something still holds it).
    Poco::Net::SSLManager::instance().shutdown();
    std::vector<Poco::Net::Context::Ptr> built;
    bool sameAddress = false;
    for (int i = 0; i < 16 && !sameAddress; ++i) {
        built.emplace_back(new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", Pki("clientca.pem"),
                                                  Poco::Net::Context::VERIFY_RELAXED));
        sameAddress = built.back().get() == earlier;
    }
    Poco::Net::SSLManager::instance().initializeClient(nullptr, new VelmorCertificateHandler(), built.back());
    std::printf("uncertified context built at the certified one's address: %s\n", sameAddress ? "yes" : "no");

    job.path = Source("b.txt", "uncertified");
    job.dirPart = "refused/";
    EXPECT_NE(RunUpload(job), "");
    EXPECT_FALSE(fs::exists(m_dir / "root/Photos/refused"));
    EXPECT_EQ(server->lines().size(), 1u) << "only the certified upload reached the server as a request";
}

TEST(CertificateMatchesHost, ComparesNamesAndAddressesExactly)
{
    // Makes its own PKI because this test runs outside the fixture, where s_pki is not set.
    TempDir pki("brm-pki-names");
    MakeTestPki(pki.path());
    const Poco::Net::X509Certificate server(pki / "server.pem");
    const Poco::Net::X509Certificate wrong(pki / "wrongname.pem");
    struct Case {
        const Poco::Net::X509Certificate* certificate;
        std::string host;
        bool matches;
    };
    const Case cases[] = {
        {&server, "localhost", true},    {&server, "127.0.0.1", true}, {&server, "LOCALHOST", true},
        {&server, "127.0.0.2", false},   {&server, "other", false},    {&server, "", false},
        {&wrong, "wrong.invalid", true}, {&wrong, "localhost", false}, {&wrong, "127.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CertificateMatchesHost(*c.certificate, c.host), c.matches) << c.host;
}

}  // namespace
