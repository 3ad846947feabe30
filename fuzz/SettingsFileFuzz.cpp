// A settings file as the program meets it at start: the check that says why it cannot
// be used, then every setting read through the toolkit's configuration object from a
// fresh object, environment references expanded. A toolkit assertion is a fault here
// like any crash: the shipped program must never show one for a file it reads.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <wx/app.h>
#include <wx/confbase.h>
#include <wx/init.h>
#include <wx/log.h>

#include "FuzzSupport.h"
#include "config/ConnectionSettings.h"
#include "config/RunSettings.h"

namespace {

void AssertionIsACrash(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    std::fprintf(stderr, "toolkit assertion at %s:%d in %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
                 static_cast<const char*>(msg.utf8_str()));
    std::abort();
}

std::string g_file;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const std::string dir = FuzzFolder();
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    // No keyring to ask: a stored reference simply does not open.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brm-no-bus", 1);
    unsetenv("XDG_RUNTIME_DIR");
    setenv("BRM_FUZZ_NAME", "fuzz", 1);  // a reference the file may expand
    static wxInitializer initializer(*argc, *argv);
    if (!initializer.IsOk())
        std::abort();
    wxSetAssertHandler(AssertionIsACrash);
    wxLog::EnableLogging(false);  // the toolkit's complaints are its own
    wxAppConsole::GetInstance()->SetVendorName("Quorvanta");
    wxAppConsole::GetInstance()->SetAppName("Brindlemoor");
    PrepareConfigStore();
    std::filesystem::create_directories(dir + "/config");
    g_file = std::string(SettingsFilePath().utf8_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    delete wxConfigBase::Set(nullptr);  // the next read makes a new object from the file
    WriteInput(g_file, data, size);
    SettingsFileProblem();
    bool ok = false;
    const ConnectionSettings connection = LoadConnectionSettings(&ok);
    if (!ok)
        std::abort();
    LoadTransferSettings();
    LoadDesktopSettings();
    LoadQueueSettings();
    (void)connection;
    return 0;
}
