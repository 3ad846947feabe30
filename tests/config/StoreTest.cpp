// The settings store on a temporary XDG layout: defaults, round trips, values
// that cannot be read, expansion, permissions and failing saves.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>

#include <gtest/gtest.h>
#include <wx/confbase.h>

#include "config/ConfigTestSupport.h"
#include "config/ConnectionSettings.h"
#include "config/PasswordProtection.h"

namespace {

void ExpectDefaults(const ConnectionSettings& s)
{
    EXPECT_EQ(s.host, "127.0.0.1");
    EXPECT_EQ(s.port, 10001);
    EXPECT_EQ(s.commMode, 0);
    EXPECT_EQ(s.user, "");
    EXPECT_EQ(s.password, "");
    EXPECT_EQ(s.share, "");
}

ConnectionSettings Sample()
{
    ConnectionSettings s;
    s.host = "  files.example.org ";
    s.port = 65535;
    s.commMode = 1;
    s.user = wxString::FromUTF8("Zoë Quill");
    s.password = wxString::FromUTF8("p@ss wörd=;#\"\\");
    s.share = " Team Share ";
    return s;
}

const char kFullFile[] =
    "[Network]\nHost=files.example.org\nPort=8080\nHTTPS=1\n"
    "[User]\nUser=zoe\nPassword=\nShare=docs\n"
    "[Other]\nKeep=this\n";

} // namespace

TEST(Store, EmptyStoreGivesDefaultsAndReadingCreatesNothing)
{
    ScopedStore store;
    bool ok = false;
    ExpectDefaults(LoadConnectionSettings(&ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadPassword(), "");

    wxConfigBase* config = wxConfigBase::Get();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->GetNumberOfEntries(true), 0u);
    for (const char* key : {"/Network/Host", "/Network/Port", "/Network/HTTPS", "/User/User", "/User/Password",
                            "/User/Share"})
        EXPECT_FALSE(config->HasEntry(key)) << key;
    // Dropping the object would write out anything reading had added.
    ScopedStore::Reopen();
    EXPECT_FALSE(Exists(store.ConfigFile()));
    EXPECT_FALSE(Exists(store.DataDir()));
}

TEST(Store, SaveThenLoadThroughNewObjectGivesBackAllSix)
{
    ScopedStore store;
    ASSERT_FALSE(Exists(store.ConfigDir()));  // the folder is made by the save
    const ConnectionSettings saved = Sample();
    SaveConnectionSettings(saved);
    // Durable without dropping the object: the save flushed.
    ASSERT_TRUE(Exists(store.ConfigFile()));
    const std::string text = ReadFile(store.ConfigFile());
    for (const char* key : {"Host=", "Port=65535", "HTTPS=1", "User=", "Password=", "Share="})
        EXPECT_NE(text.find(key), std::string::npos) << key;

    ScopedStore::Reopen();
    bool ok = false;
    const ConnectionSettings loaded = LoadConnectionSettings(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(loaded.host, saved.host);
    EXPECT_EQ(loaded.port, saved.port);
    EXPECT_EQ(loaded.commMode, saved.commMode);
    EXPECT_EQ(loaded.user, saved.user);
    EXPECT_EQ(loaded.password, saved.password);
    EXPECT_EQ(loaded.share, saved.share);
}

TEST(Store, FileAndFoldersAreTheUsersAlone)
{
    ScopedStore store;
    SaveConnectionSettings(Sample());
    EXPECT_EQ(ModeOf(store.ConfigFile()), 0600u);
    EXPECT_EQ(ModeOf(store.ConfigDir()) & 077, 0u);

    // A file left readable by others is tightened by the next save.
    chmod(store.ConfigFile().c_str(), 0644);
    ConnectionSettings changed = Sample();
    changed.port = 1;
    SaveConnectionSettings(changed);
    EXPECT_EQ(ModeOf(store.ConfigFile()), 0600u);
}

TEST(Store, UnreadableValuesGiveDefaultsAndModeIsKeptAsStored)
{
    const struct {
        const char* port;
        const char* mode;
        int wantPort;
        int wantMode;
    } cases[] = {
        {"abc", "2", 10001, 2},         // not a number; a mode other than 0 or 1 kept as stored
        {"", "-1", 10001, -1},          // empty
        {"99999999999", "x", 10001, 0}, // beyond 32 bits
        {"12ab", "1.5", 10001, 0},      // trailing garbage, fractions
        {" 8080 ", " 1", 8080, 1},      // blanks around a number are fine
        {"-7", "0", -7, 0},             // the store keeps any 32-bit value
    };
    ScopedStore store;
    for (const auto& c : cases) {
        store.WriteConfig(std::string("[Network]\nPort=") + c.port + "\nHTTPS=" + c.mode + "\n");
        bool ok = false;
        const ConnectionSettings s = LoadConnectionSettings(&ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(s.port, c.wantPort) << "Port=" << c.port;
        EXPECT_EQ(s.commMode, c.wantMode) << "HTTPS=" << c.mode;
        EXPECT_EQ(s.host, "127.0.0.1");
    }
}

TEST(Store, EnvironmentReferencesExpandInTextsButNeverInThePassword)
{
    ScopedStore store;
    setenv("BRM_TEST_SERVER", "upload.example.net", 1);
    setenv("BRM_TEST_SHARE", "projects", 1);
    store.WriteConfig("[Network]\nHost=$BRM_TEST_SERVER\n"
                      "[User]\nUser=${BRM_TEST_SHARE}-bot\nPassword=$BRM_TEST_SERVER\nShare=${BRM_TEST_SHARE}\n");
    ConnectionSettings s = LoadConnectionSettings();
    EXPECT_EQ(s.host, "upload.example.net");
    EXPECT_EQ(s.user, "projects-bot");
    EXPECT_EQ(s.share, "projects");
    EXPECT_EQ(s.password, "$BRM_TEST_SERVER");

    // Protected and read back, the reference is still the literal text.
    SaveConnectionSettings(s);
    ScopedStore::Reopen();
    EXPECT_EQ(ReadPassword(), "$BRM_TEST_SERVER");
    unsetenv("BRM_TEST_SERVER");
    unsetenv("BRM_TEST_SHARE");
}

TEST(Store, PlainPasswordIsReadUnchangedThenStoredProtected)
{
    ScopedStore store;
    const std::string original = "[User]\nPassword=plain-Secret-42\n";
    store.WriteConfig(original);
    EXPECT_EQ(ReadPassword(), "plain-Secret-42");
    ConnectionSettings s = LoadConnectionSettings();
    EXPECT_EQ(s.password, "plain-Secret-42");
    ScopedStore::Reopen();
    EXPECT_EQ(ReadFile(store.ConfigFile()), original);  // reading changed nothing

    SaveConnectionSettings(s);
    EXPECT_FALSE(AnyFileContains(store.Root(), "plain-Secret-42"));
    EXPECT_TRUE(IsProtectedPassword(wxString::FromUTF8(RawValue("/User/Password"))));
    ScopedStore::Reopen();
    EXPECT_EQ(LoadConnectionSettings().password, "plain-Secret-42");
}

TEST(Store, WritePasswordStoresProtected)
{
    ScopedStore store;
    WritePassword("only-the-password");
    const std::string raw = RawValue("/User/Password");
    EXPECT_TRUE(IsProtectedPassword(wxString::FromUTF8(raw))) << raw;
    EXPECT_EQ(raw.find("only-the-password"), std::string::npos);
    EXPECT_EQ(ReadPassword(), "only-the-password");
}

TEST(Store, FailingSaveLosesNoKeyAndCrashesNothing)
{
    ScopedStore store;
    store.WriteConfig(kFullFile);
    chmod(store.ConfigDir().c_str(), 0500);
    {
        PermissionsEnforced enforced;
        // The folder must really refuse new files, or this test shows nothing.
        std::ofstream probe(store.ConfigDir() + "/probe");
        ASSERT_FALSE(probe.is_open()) << "the config folder is still writable";

        ConnectionSettings s = Sample();
        SaveConnectionSettings(s);
        EXPECT_EQ(ReadFile(store.ConfigFile()), kFullFile);
        // Dropping the object retries the write, and fails quietly too.
        ScopedStore::Reopen();
        EXPECT_EQ(ReadFile(store.ConfigFile()), kFullFile);
    }
    chmod(store.ConfigDir().c_str(), 0700);
    const ConnectionSettings s = LoadConnectionSettings();
    EXPECT_EQ(s.host, "files.example.org");
    EXPECT_EQ(s.port, 8080);
    EXPECT_EQ(RawValue("/Other/Keep"), "this");
}

TEST(Store, SaveKeepsKeysItDoesNotOwn)
{
    ScopedStore store;
    store.WriteConfig(kFullFile);
    SaveConnectionSettings(Sample());
    ScopedStore::Reopen();
    EXPECT_EQ(RawValue("/Other/Keep"), "this");
    EXPECT_EQ(LoadConnectionSettings().share, Sample().share);
}

// Run in a child process: creation on demand, once switched off, stays off.
TEST(Store, WithoutConfigurationObjectLoadFailsAndNothingIsWritten)
{
    ScopedStore store;
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // libsecret's threads may be running
    EXPECT_EXIT(
        {
            wxConfigBase::DontCreateOnDemand();
            delete wxConfigBase::Set(nullptr);
            std::string failures;
            bool ok = true;
            const ConnectionSettings s = LoadConnectionSettings(&ok);
            if (ok)
                failures += "load reported success; ";
            const ConnectionSettings d;
            if (s.host != d.host || s.port != d.port || s.commMode != d.commMode || !s.user.empty() ||
                !s.password.empty() || !s.share.empty())
                failures += "not the defaults; ";
            SaveConnectionSettings(Sample());
            WritePassword("never-kept");
            if (!ReadPassword().empty())
                failures += "a password came back; ";
            if (wxConfigBase::Get() != nullptr)
                failures += "an object was created; ";
            fprintf(stderr, "%s", failures.c_str());
            fflush(stderr);
            _exit(failures.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
    EXPECT_FALSE(Exists(store.ConfigFile()));
    EXPECT_FALSE(Exists(store.DataDir()));
}
