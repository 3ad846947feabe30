// The settings store on a temporary XDG layout: defaults, round trips, values
// that cannot be read, expansion, permissions and failing saves.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <wx/confbase.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/sstream.h>

#include "config/ConfigTestSupport.h"
#include "config/ConnectionSettings.h"
#include "config/PasswordProtection.h"
#include "config/SettingsStore.h"
#include "config/SettingsText.h"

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

const char kFullFile[] = "[Network]\nHost=files.example.org\nPort=8080\nHTTPS=1\n"
                         "[User]\nUser=zoe\nPassword=\nShare=docs\n"
                         "[Other]\nKeep=this\n";

}  // namespace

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
    for (const char* key :
         {"/Network/Host", "/Network/Port", "/Network/HTTPS", "/User/User", "/User/Password", "/User/Share"})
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
        {"abc", "2", 10001, 2},          // not a number; a mode other than 0 or 1 kept as stored
        {"", "-1", 10001, -1},           // empty
        {"99999999999", "x", 10001, 0},  // beyond 32 bits
        {"12ab", "1.5", 10001, 0},       // trailing garbage, fractions
        {" 8080 ", " 1", 8080, 1},       // blanks around a number are fine
        {"-7", "0", -7, 0},              // the store keeps any 32-bit value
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
        EXPECT_FALSE(SaveConnectionSettings(s).ok);
        EXPECT_EQ(ReadFile(store.ConfigFile()), kFullFile);
        // Dropping the object writes nothing behind the save's back.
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

namespace {

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Settings files and folders in every state that stands in the way: what start-up
// is told, what a save says, and that nothing is lost or left behind.
TEST(Store, BrokenSettingsFilesAreToldAndKept)
{
    const std::string garbage("\x93\x01[x\xff\nNo equals sign here\n\0\x7f\xfe", 30);
    const struct {
        const char* name;
        std::function<void(ScopedStore&)> make;
        const char* startUp;  // reason at start-up, "" for none
        bool damaged;
        const char* save;                // reason a save gives, "" for a save that works
        const char* keep;                // the path that must be left as it was
        const char* host = "127.0.0.1";  // what the store then reads
    } cases[] = {
        {"a file of random bytes", [&](ScopedStore& s) { s.WriteConfig(garbage); }, "Line 1 is not a setting", true, "",
         nullptr},
        {"a file that is a folder",
         [](ScopedStore& s) { std::filesystem::create_directories(s.ConfigFile() + "/inner"); }, "It is a folder",
         false, "It is a folder", "config/Brindlemoor.conf/inner"},
        {"a folder that is a file", [](ScopedStore& s) { WriteFile(s.ConfigDir(), "not a folder"); },
         "config is not a folder", false, "config is not a folder", "config"},
        {"a folder one may not write to",
         [](ScopedStore& s) {
             s.WriteConfig(kFullFile);
             chmod(s.ConfigDir().c_str(), 0500);
         },
         "", false, "Cannot make a file in ", "config/Brindlemoor.conf", "files.example.org"},
        {"a file one may not read",
         [](ScopedStore& s) {
             s.WriteConfig(kFullFile);
             chmod(s.ConfigFile().c_str(), 0);
         },
         "Permission denied", false, "Permission denied, so the file was left as it is", "config/Brindlemoor.conf"},
        {"a file that can no longer be read once the store holds it",
         [](ScopedStore& s) {
             s.WriteConfig(kFullFile);
             LoadConnectionSettings();
             chmod(s.ConfigFile().c_str(), 0);
         },
         "Permission denied", false, "Permission denied, so the file was left as it is", "config/Brindlemoor.conf",
         "files.example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedStore store;
        c.make(store);
        const std::string kept = c.keep ? store.Root() + "/" + c.keep : std::string();
        const std::string before = c.keep && std::filesystem::is_regular_file(kept) ? ReadFile(kept) : "";
        const std::vector<std::string> namesBefore = Names(store.ConfigDir());
        {
            PermissionsEnforced enforced;
            const SettingsProblem problem = SettingsFileProblem();
            EXPECT_EQ(problem.path, wxString::FromUTF8(store.ConfigFile()));
            EXPECT_NE(problem.reason.utf8_string().find(c.startUp), std::string::npos) << problem.reason;
            EXPECT_EQ(problem.reason.empty(), *c.startUp == '\0') << problem.reason;
            EXPECT_EQ(problem.damaged, c.damaged);

            // The store starts on what it can read: the file where it can, else the defaults.
            bool ok = false;
            EXPECT_EQ(LoadConnectionSettings(&ok).host, c.host);
            EXPECT_TRUE(ok);

            LogRecorder log;
            const SaveResult saved = SaveConnectionSettings(Sample());
            EXPECT_EQ(saved.ok, *c.save == '\0') << saved.reason;
            EXPECT_NE(saved.reason.utf8_string().find(c.save), std::string::npos) << saved.reason;
            EXPECT_EQ(saved.reason.empty(), *c.save == '\0') << saved.reason;
            EXPECT_EQ(saved.path, wxString::FromUTF8(store.ConfigFile()));
            // Until the program ends, what was saved is what is used.
            EXPECT_EQ(LoadConnectionSettings().host, Sample().host);
            // The object goes as at exit, and has nothing left to write or to say.
            delete wxConfigBase::Set(nullptr);
            EXPECT_EQ(log.text, "");
        }
        chmod(store.ConfigDir().c_str(), 0700);
        if (c.keep) {
            EXPECT_TRUE(Exists(kept));
            if (std::filesystem::is_regular_file(kept)) {
                chmod(kept.c_str(), 0600);
                EXPECT_EQ(ReadFile(kept), before);
            }
            EXPECT_EQ(Names(store.ConfigDir()), namesBefore) << "something was left in the folder";
        } else {
            // Saved: the values are there, and the lines that were not settings too.
            EXPECT_EQ(Names(store.ConfigDir()), std::vector<std::string>{"Brindlemoor.conf"});
            EXPECT_NE(ReadFile(store.ConfigFile()).find("No equals sign here"), std::string::npos);
            EXPECT_EQ(LoadConnectionSettings().share, Sample().share);
        }
    }
}

namespace {
std::string g_failedChecks;  // what the toolkit's checks said while a case was read
void NoteFailedCheck(const wxString&, int, const wxString&, const wxString& cond, const wxString&)
{
    g_failedChecks += cond.utf8_string() + "\n";
}
}  // namespace

// Which lines the toolkit drops from a settings file, or would fail a check of its own
// on, as start-up tells it; the toolkit's own reading of each text must agree.
TEST(Store, LinesThatAreNotSettingsAreFound)
{
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"; comment\n# comment\n\n  [Network]  ; note\nHost = x\r\nPort=1\n\tShare=a=b\n", ""},
        {"[Network\nHost=x\n", "Line 1 is not a setting"},
        {"[A]\r\nHost=x\r\nkey without value\r\n", "Line 3 is not a setting"},
        {"k\\=ey\n", "Line 1 is not a setting"},  // an escaped "=" is part of the key
        {"[A\\]]\nx\\ y=1\n", ""},
        {"Host=x\rnothing\r", "Line 2 is not a setting"},
        // A key without a name, also one of white space only.
        {"[User]\nUser=ann\n=u\n", "Line 3 is not a setting"},
        {"  \t= u\n", "Line 1 is not a setting"},
        {"\\ =u\n", "Line 1 is not a setting"},  // the key's trailing space goes before its escape is read
        {"\\x=u\n", ""},
        // A group whose header came before, as the toolkit names groups.
        {"[Network]\nHost=x\n[User]\nUser=u\n[Network]\nPort=1\n", "Line 5 is not a setting"},
        {"[network]\n[NETWORK]\n", "Line 2 is not a setting"},
        {"[a/b]\n[a/c/../b/]\n", "Line 2 is not a setting"},
        {"[x]\n[/x//]\n", "Line 2 is not a setting"},
        {"[a\\/b]\n[a/b]\n", "Line 2 is not a setting"},
        {"[a/b]\n[a/./b]\n", ""},  // the toolkit reads the second as a/.b
        {"[a/b]\n[a]\n[b]\n[a/c]\n", ""},
        {"x=1\n[]\ny=2\n[/]\nz=3\n", ""},  // the top has no header of its own
    };
    ScopedStore store;
    for (const auto& c : cases) {
        store.WriteConfig(c.text);
        const SettingsProblem problem = SettingsFileProblem();
        EXPECT_EQ(problem.reason, c.problem) << c.text;
        EXPECT_EQ(problem.damaged, *c.problem != '\0') << c.text;
        // The toolkit's own reading complains, or fails a check, exactly then.
        LogRecorder log;
        g_failedChecks.clear();
        const wxAssertHandler_t previous = wxSetAssertHandler(NoteFailedCheck);
        {
            wxStringInputStream in(wxString::FromUTF8(c.text));
            wxFileConfig toolkit(in);
        }
        wxSetAssertHandler(previous);
        EXPECT_EQ(log.text.empty() && g_failedChecks.empty(), *c.problem == '\0')
            << c.text << " -> " << log.text << g_failedChecks;
        // Ours never fails one.
        g_failedChecks.clear();
        wxSetAssertHandler(NoteFailedCheck);
        LoadConnectionSettings();
        wxSetAssertHandler(previous);
        EXPECT_EQ(g_failedChecks, "") << c.text;
    }
    // A NUL byte: the toolkit would read no further than it.
    const char nul[] = "[User]\nUser=a\0b\nShare=s\n";
    store.WriteConfig(std::string(nul, sizeof nul - 1));
    EXPECT_EQ(SettingsFileProblem().reason, "Line 2 is not a setting");
    EXPECT_EQ(LoadConnectionSettings().share, "s");
}

// Lines that are not settings are passed over, as the toolkit passes over one it cannot
// read (what stands below a group's second header belongs to the group above it), and
// go back into the file unchanged, byte for byte, where they stood.
TEST(Store, LinesThatAreNotSettingsAreNotReadAndGoBackAsTheyWere)
{
    const std::string notSettings[] = {
        "=u",
        "[network]",
        "bad\xFF line",
        std::string("k\0ey=1", 6),
    };
    const std::string text = "; top\n\n[Network]\r\nHost=first.example.org\n" + notSettings[0] +
                             "\n[User]\nUser=ann\n" + notSettings[1] + "\nPort=9\n" + notSettings[2] + "\n" +
                             notSettings[3] + "\n\n[Other]\nKeep=this\n";
    ScopedStore store;
    store.WriteConfig(text);
    EXPECT_EQ(SettingsFileProblem().reason, "Line 5 is not a setting");
    const ConnectionSettings read = LoadConnectionSettings();
    EXPECT_EQ(read.host, "first.example.org");
    EXPECT_EQ(read.port, 10001) << "the port below the second [Network] header is not the network's";
    EXPECT_EQ(read.user, "ann");
    EXPECT_EQ(RawValue("/User/Port"), "9");
    EXPECT_EQ(RawValue("/Other/Keep"), "this");

    ASSERT_TRUE(SaveConnectionSettings(Sample()).ok);
    const std::string saved = ReadFile(store.ConfigFile());
    EXPECT_EQ(saved.compare(0, 8, "; top\n\n["), 0) << "blank lines stay" << saved;
    size_t at = 0;
    for (const std::string& line : notSettings) {
        const size_t found = saved.find("\n" + line + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << saved;
        at = found + 1;
    }
    EXPECT_EQ(saved.find(";brm"), std::string::npos) << saved;
    ScopedStore::Reopen();
    EXPECT_EQ(LoadConnectionSettings().share, Sample().share);
    EXPECT_EQ(RawValue("/Other/Keep"), "this");
    EXPECT_EQ(ReadFile(store.ConfigFile()), saved) << "reading changes nothing";
}

// Without such lines, the file is written exactly as the toolkit's own object, read
// from the file itself, would write it.
TEST(Store, AFileOfSettingsIsWrittenAsTheToolkitWritesIt)
{
    const std::string texts[] = {
        "",
        kFullFile,
        "# comment\n\n\n[Network]\r\nHost = spaced \r\n  Port=1\n[A/B]\nx=\\ y\n[A]\nz=\"q\"\n\n",
        "top=1\n[Network]\nHost=\xC3\xA9t\xC3\xA9\n",
    };
    TempDir dir("brm-store-same");
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        WriteFile(dir / "toolkit.conf", text);
        wxFileConfig toolkit("Brindlemoor", wxString(), wxString::FromUTF8(dir / "toolkit.conf"), wxString(),
                             wxCONFIG_USE_LOCAL_FILE);
        std::unique_ptr<BRMFileConfig> ours(BRMFileConfig::FromText(text));
        for (wxFileConfig* config : {static_cast<wxFileConfig*>(&toolkit), static_cast<wxFileConfig*>(ours.get())}) {
            config->DisableAutoSave();
            config->Write("/Network/Host", "changed");
            config->Write("/New/Key", "new");
            config->Write("/A/B/w", 7L);
        }
        wxMemoryOutputStream out;
        toolkit.Save(out, wxConvUTF8);
        const std::string expected(static_cast<const char*>(out.GetOutputStreamBuffer()->GetBufferStart()),
                                   out.GetSize());
        EXPECT_EQ(ours->Bytes(), expected);
    }
}

// A file that could not be read when the store was made, mended while the program
// runs: the next save reads it afresh and keeps what it holds beside the six.
TEST(Store, SaveAfterAnUnreadableFileIsMendedKeepsItsOtherKeys)
{
    ScopedStore store;
    store.WriteConfig(kFullFile);
    chmod(store.ConfigFile().c_str(), 0);
    {
        PermissionsEnforced enforced;
        EXPECT_EQ(LoadConnectionSettings().host, "127.0.0.1");
        EXPECT_FALSE(SaveConnectionSettings(Sample()).ok);
    }
    chmod(store.ConfigFile().c_str(), 0600);
    const SaveResult saved = SaveConnectionSettings(Sample());
    EXPECT_TRUE(saved.ok) << saved.reason;
    ScopedStore::Reopen();
    EXPECT_EQ(RawValue("/Other/Keep"), "this");
    EXPECT_EQ(LoadConnectionSettings().share, Sample().share);
}

// A write that breaks off half way (a full disk; here a file size limit) leaves the old
// file whole and nothing beside it.
TEST(Store, WriteThatBreaksOffLeavesTheOldFileWhole)
{
    ScopedStore store;
    store.WriteConfig(kFullFile);
    ConnectionSettings s = Sample();
    s.password.clear();  // no key file to write
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 16;
    const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const SaveResult saved = SaveConnectionSettings(s);
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.reason, "File too large");
    EXPECT_EQ(ReadFile(store.ConfigFile()), kFullFile);
    EXPECT_EQ(Names(store.ConfigDir()), std::vector<std::string>{"Brindlemoor.conf"});
    // Written again once it can be.
    EXPECT_TRUE(SaveConnectionSettings(s).ok);
    ScopedStore::Reopen();
    EXPECT_EQ(LoadConnectionSettings().host, s.host);
    EXPECT_EQ(RawValue("/Other/Keep"), "this");
}

// No keyring answers and the key file cannot be made: the other five are saved, and the
// save says that the password was not.
TEST(Store, APasswordThatCannotBeProtectedIsToldAndTheRestSaved)
{
    ScopedStore store;
    store.WriteConfig("[User]\nPassword=\n");
    WriteFile(store.DataDir(), "not a folder");
    const SaveResult saved = SaveConnectionSettings(Sample());
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.reason, "The password could not be kept protected, so it was not saved; the other settings were");
    ScopedStore::Reopen();
    EXPECT_EQ(LoadConnectionSettings().share, Sample().share);
    EXPECT_EQ(RawValue("/User/Password"), "");
    EXPECT_FALSE(AnyFileContains(store.Root(), Sample().password.utf8_string()));
}

// Run in a child process: creation on demand, once switched off, stays off.
TEST(Store, WithoutConfigurationObjectLoadFailsAndNothingIsWritten)
{
    ScopedStore store;
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // libsecret's threads may be running
    EXPECT_EXIT(
        {
            AllowSettingsStore(false);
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
            const SaveResult saved = SaveConnectionSettings(Sample());
            if (saved.ok || saved.reason.empty())
                failures += "the save reported success; ";
            WritePassword("never-kept");
            if (!ReadPassword().empty())
                failures += "a password came back; ";
            if (wxConfigBase::Get(false) != nullptr)
                failures += "an object was created; ";
            fprintf(stderr, "%s", failures.c_str());
            fflush(stderr);
            _exit(failures.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
    EXPECT_FALSE(Exists(store.ConfigFile()));
    EXPECT_FALSE(Exists(store.DataDir()));
}
