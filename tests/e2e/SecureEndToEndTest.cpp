// The real program over HTTPS: build/brmclient under Xvfb, started from a working
// directory holding its client certificate, uploading to a trial server that
// refuses any client without a certificate from the test CA.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/AppProcess.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(SecureEndToEnd, F2UploadsOverHttpsWithTheClientCertificateByteForByte)
{
    TempDir home("brm-tls-e2e-home"), root("brm-tls-e2e-root"), pki("brm-tls-e2e-pki"), files("brm-tls-e2e-files");
    // The script's own result is not looked at here; the check for clientcert.pem below stops the
    // test when nothing was made.
    RunCommand(SourceDir() + "/scripts/make-test-pki", {pki.path()});
    ASSERT_TRUE(fs::exists(pki / "clientcert.pem")) << "make-test-pki failed";
    // Copied before the program starts, since the home is also its working directory; the server
    // keeps using its own files in pki.
    for (const char* name : {"clientcert.pem", "clientca.pem", "clientcert.pass"})
        fs::copy_file(pki / name, home / name);

    TrialServer::Options options(root.path());
    options.tlsCert = pki / "server.pem";
    options.tlsKey = pki / "server.key";
    options.tlsClientCa = pki / "ca.pem";
    TrialServer server(options);
    // Written after the server is up, because the port comes from it, and before the program
    // starts.
    WriteFile(home / "config/Brindlemoor.conf", "[Network]\nHost=127.0.0.1\nPort=" + std::to_string(server.port()) +
                                                    "\nHTTPS=1\n[User]\nUser=demo\nPassword=s3cret\nShare=Demo\n");

    // 5 << 20 is 5,242,880 bytes.
    const std::string bytes = RandomBytes(5 << 20, 7);
    WriteFile(files / "secret photo.jpg", bytes);
    AppProcess app(home.path(), {files / "secret photo.jpg"});
    ASSERT_TRUE(app.FocusWindow());
    app.Key("F2");

    const std::string stored = root / "Demo/secret photo.jpg";
    // fs::file_size throws on a missing file, so existence is tested first; the size test keeps a
    // half-written file from being compared.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(stored) && fs::file_size(stored) == bytes.size(); }, 60s))
        << "the file did not arrive";
    EXPECT_EQ(ReadFile(stored), bytes);
    ASSERT_TRUE(server.WaitForRequests(1));
    // The space after demo keeps a longer user name, such as demo2, from matching.
    EXPECT_NE(server.lines().at(0).find(" 200 user=demo "), std::string::npos) << server.lines().at(0);

    app.Key("alt+x");
    EXPECT_TRUE(WaitFor([&] { return !app.Running(); }, 10s));
    EXPECT_EQ(app.ExitCode(), 0);
}

}  // namespace
