#include "config/ConnectionSettings.h"
#include "config/WatchSettings.h"

#include <wx/translation.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include <wx/app.h>
#include <wx/confbase.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/stdpaths.h>

#include "config/PasswordProtection.h"
#include "config/RunSettings.h"
#include "config/SettingsFile.h"
#include "config/SettingsStore.h"
#include "config/SettingsText.h"
#include "core/NarrowText.h"

namespace {

const char kHostKey[] = "/Network/Host";
const char kPortKey[] = "/Network/Port";
const char kModeKey[] = "/Network/HTTPS";
const char kUserKey[] = "/User/User";
const char kPasswordKey[] = "/User/Password";
const char kShareKey[] = "/User/Share";

// The default object reads its file once, when it is made. One made while the file
// could not be read holds none of it, and the toolkit then never writes that file: a
// save would quietly go nowhere. Noted here, so that a save can read the file afresh
// once it can be read, and keep what the file holds.
bool g_fileMissedAtCreation = false;

unsigned g_saves = 0;

bool g_noStore = false;

// The default configuration object, made here on first use from what the settings
// file holds (BRMFileConfig): the toolkit's own object would read the file itself and
// fail checks of its own on lines that are not settings. What stands in the way of
// reading it is told at start-up (SettingsFileProblem), so the toolkit's own
// complaints are not shown. It never writes on its own: every save writes the file at
// once and reports how that went, and nothing is left to be written (and to fail
// unseen) when the object is deleted on the way out.
wxConfigBase* Store()
{
    wxLogNull quiet;
    if (!wxConfigBase::Get(false) && !g_noStore) {
        const std::string path = ToNarrow(SettingsFilePath());
        g_fileMissedAtCreation = ExistsButCannotBeRead(path);
        wxConfigBase::Set(BRMFileConfig::FromText(SettingsFileText(path)));
    }
    wxConfigBase* config = wxConfigBase::Get(false);
    if (wxFileConfig* file = wxDynamicCast(config, wxFileConfig))
        file->DisableAutoSave();
    return config;
}

wxString ReadStoredPassword(wxConfigBase& config)
{
    // The password is taken exactly as saved: no environment-variable expansion.
    const bool expanding = config.IsExpandingEnvVars();
    config.SetExpandEnvVars(false);
    wxString stored;
    config.Read(kPasswordKey, &stored, wxString());
    config.SetExpandEnvVars(expanding);
    return stored;
}

// A value that is not a 32-bit integer counts as missing.
int ReadInt(const wxConfigBase& config, const char* key, int fallback)
{
    long value = 0;
    if (!config.Read(key, &value) || value < INT_MIN || value > INT_MAX)
        return fallback;
    return static_cast<int>(value);
}

bool WriteStoredPassword(wxConfigBase& config, const wxString& password)
{
    wxString stored;
    // Nothing that could keep the password protected: the key stays as it was.
    if (!ProtectPassword(password, &stored))
        return false;
    config.Write(kPasswordKey, stored);
    return true;
}

// Makes what the object holds durable; empty on success, else why not.
wxString Persist(wxConfigBase& config)
{
    wxFileConfig* file = wxDynamicCast(&config, wxFileConfig);
    if (!file) {
        wxLogNull quiet;
        return config.Flush() ? wxString() : wxString(_("The settings store refused them"));
    }
    const std::string path = ToNarrow(SettingsFilePath());
    // What cannot be read cannot be kept: better left for the user to mend. The reason
    // is the one this look met: asked again, a passing failure would give none.
    int error = 0;
    if (ExistsButCannotBeRead(path, &error))
        return wxString::Format(_("%s, so the file was left as it is"), wxString::FromUTF8(std::strerror(error)));
    std::string bytes;
    {
        wxLogNull quiet;
        if (BRMFileConfig* ours = dynamic_cast<BRMFileConfig*>(file)) {
            bytes = ours->Bytes();
        } else {
            wxMemoryOutputStream out;
            file->Save(out, wxConvUTF8);
            const wxStreamBuffer* buffer = out.GetOutputStreamBuffer();
            bytes.assign(static_cast<const char*>(buffer->GetBufferStart()), out.GetSize());
        }
    }
    return WriteWholeFile(path, bytes);
}

// Writes what `write` puts into the object and makes the whole file durable: one save
// for every setting the Preferences dialog shows. `write` tells whether the password
// could be kept protected.
SaveResult Save(const std::function<bool(wxConfigBase&)>& write)
{
    ++g_saves;
    SaveResult result;
    wxConfigBase* config = Store();
    if (!config) {
        result.ok = false;
        result.reason = _("No settings store could be had");
        return result;
    }
    result.path = SettingsFilePath();
    if (g_fileMissedAtCreation && !ExistsButCannotBeRead(ToNarrow(result.path))) {
        // Readable again: take a new object that holds what the file holds.
        {
            wxLogNull quiet;
            delete wxConfigBase::Set(nullptr);
        }
        config = Store();
    }
    // Each single write's result is ignored: a failing one leaves its key as it was.
    const bool passwordKept = write(*config);

    result.reason = Persist(*config);
    if (result.reason.empty()) {
        // Keyring items of earlier saves go only once the file no longer refers to them.
        ForgetUnusedPasswords(ReadStoredPassword(*config));
        if (!passwordKept)
            result.reason = _("The password could not be kept protected, so it was not saved; the other settings were");
    }
    result.ok = result.reason.empty();
    return result;
}

// The six keys in their order; false when the password could not be kept protected.
bool WriteConnection(wxConfigBase& config, const ConnectionSettings& settings)
{
    config.Write(kModeKey, static_cast<long>(settings.commMode));
    config.Write(kHostKey, settings.host);
    config.Write(kPortKey, static_cast<long>(settings.port));
    config.Write(kUserKey, settings.user);
    const bool passwordKept = WriteStoredPassword(config, settings.password);
    config.Write(kShareKey, settings.share);
    return passwordKept;
}

}  // namespace

wxConfigBase* SettingsStore()
{
    return Store();
}

void AllowSettingsStore(bool allowed)
{
    g_noStore = !allowed;
}

void PrepareConfigStore()
{
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
}

namespace {

ConnectionSettings LoadSettings(bool* ok, bool withPassword)
{
    ConnectionSettings settings;
    wxConfigBase* config = Store();
    if (ok)
        *ok = config != nullptr;
    if (!config)
        return settings;
    ReadingStore noRecording(*config);  // reading never writes
    const ConnectionSettings defaults;
    settings.host = config->Read(kHostKey, defaults.host);
    settings.port = ReadInt(*config, kPortKey, defaults.port);
    settings.commMode = ReadInt(*config, kModeKey, defaults.commMode);
    settings.user = config->Read(kUserKey, defaults.user);
    if (withPassword)
        settings.password = UnprotectPassword(ReadStoredPassword(*config));
    settings.share = config->Read(kShareKey, defaults.share);
    return settings;
}

}  // namespace

ConnectionSettings LoadConnectionSettings(bool* ok)
{
    return LoadSettings(ok, true);
}

ConnectionSettings LoadServerSettings(bool* ok)
{
    return LoadSettings(ok, false);
}

unsigned SettingsSaveCount()
{
    return g_saves;
}

SaveResult SaveConnectionSettings(const ConnectionSettings& settings)
{
    return Save([&](wxConfigBase& config) { return WriteConnection(config, settings); });
}

SaveResult SaveSettings(const ConnectionSettings& connection, const TransferSettings& transfer,
                        const DesktopSettings& desktop, const QueueSettings& queue, const WatchSettings* watch)
{
    return Save([&](wxConfigBase& config) {
        const bool passwordKept = WriteConnection(config, connection);
        WriteRunSettings(config, transfer, desktop, queue);
        if (watch)
            WriteWatchSettings(config, *watch);
        return passwordKept;
    });
}

SettingsProblem SettingsFileProblem()
{
    SettingsProblem problem;
    problem.path = SettingsFilePath();
    problem.reason = ReadProblemOf(ToNarrow(problem.path), &problem.damaged);
    return problem;
}

wxString SettingsFilePath()
{
    // The base library's application object: a program without windows has no wxApp.
    const wxAppConsole* app = wxAppConsole::GetInstance();
    return wxFileConfig::GetLocalFileName(app ? app->GetAppName() : wxString("Brindlemoor"));
}

wxString ReadPassword()
{
    wxConfigBase* config = Store();
    if (!config)
        return wxString();
    ReadingStore noRecording(*config);  // reading never writes
    return UnprotectPassword(ReadStoredPassword(*config));
}

void WritePassword(const wxString& password)
{
    ++g_saves;
    wxConfigBase* config = Store();
    if (config && WriteStoredPassword(*config, password))
        Persist(*config);
}
