// The real program with its password stored protected, as Preferences leaves it: in
// the desktop keyring of a private session (the keyring build of this test), or
// sealed with the key file where no keyring answers. The upload goes through, and
// the password is nowhere in clear: not in the settings file or any other file of
// the program's, not in its output, not in the trial server's log.
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include <wx/config.h>
#include <wx/log.h>

#include "config/ConfigTestSupport.h"
#include "config/ConnectionSettings.h"
#include "support/AppProcess.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"

using namespace std::chrono_literals;

namespace {

#ifdef BRM_EXPECT_KEYRING
constexpr const char* kStoredTag = "{brm-keyring}";
#else
constexpr const char* kStoredTag = "{brm-aes256gcm}";
#endif

std::string FreshPassword()
{
    std::random_device random;
    return "pw-" + std::to_string(random()) + "-" + std::to_string(random());
}

TEST(ProtectedPasswordEndToEnd, UploadsAndThePasswordIsNowhereInClear)
{
    TempDir home("brm-pw-home"), root("brm-pw-root"), files("brm-pw-files");
    const std::string password = FreshPassword();
    TrialServer::Options options(root.path());
    options.accounts = "demo:" + password + ":Demo\n";
    TrialServer server(options);

    // Stored into the program's own home as OK in Preferences stores it.
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ScopedStore::Reopen();
    ConnectionSettings settings;
    settings.host = "127.0.0.1";
    settings.port = server.port();
    settings.user = "demo";
    settings.password = wxString::FromUTF8(password);
    settings.share = "Demo";
    const SaveResult saved = SaveConnectionSettings(settings);
    ASSERT_TRUE(saved.ok) << saved.reason;
    ScopedStore::Reopen();
    const std::string conf = ReadFile(home / "config/Brindlemoor.conf");
    EXPECT_NE(conf.find(std::string("Password=") + kStoredTag), std::string::npos) << conf;

    WriteFile(files / "secret.txt", "payload");
    Poco::Process::Env env;
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        env["DBUS_SESSION_BUS_ADDRESS"] = bus;  // the private session with its keyring, or none at all
    const std::vector<std::string> capture = {"/bin/sh", "-c", "exec \"$@\" >\"$BRM_OUT\" 2>\"$BRM_ERR\"", "sh"};
    env["BRM_OUT"] = home / "stdout.txt";
    env["BRM_ERR"] = home / "stderr.txt";
    {
        AppProcess app(home.path(), {files / "secret.txt"}, 0, capture, env);
        ASSERT_TRUE(app.FocusWindow(60s));
        app.Key("F2");
        ASSERT_TRUE(WaitFor([&] { return server.Stored().size() == 1; }, 30s)) << ReadFile(home / "stderr.txt");
        EXPECT_EQ(ReadFile(root / "Demo/secret.txt"), "payload");
        app.Key("alt+x");
        ASSERT_TRUE(WaitFor([&] { return !app.Running(); }, 10s));
        EXPECT_EQ(app.ExitCode(), 0);
    }

    EXPECT_FALSE(AnyFileContains(home.path(), password)) << "a file of the program's holds the password";
    for (const std::string& line : server.lines())
        EXPECT_EQ(line.find(password), std::string::npos) << line;
    // The checks above can see it: the server's accounts file and the settings value
    // before protection are where the password is known to be.
    WriteFile(home / "control.txt", "x" + password + "x");
    EXPECT_TRUE(AnyFileContains(home.path(), password));
}

}  // namespace
