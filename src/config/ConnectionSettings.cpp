#include "config/ConnectionSettings.h"

#include <cerrno>
#include <climits>
#include <string>

#include <sys/stat.h>

#include <wx/app.h>
#include <wx/confbase.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "config/PasswordProtection.h"

namespace {

const char kHostKey[] = "/Network/Host";
const char kPortKey[] = "/Network/Port";
const char kModeKey[] = "/Network/HTTPS";
const char kUserKey[] = "/User/User";
const char kPasswordKey[] = "/User/Password";
const char kShareKey[] = "/User/Share";

// The default configuration object, created on demand by the toolkit. Creating
// it reads the file; a damaged or unreadable file gives defaults, silently.
wxConfigBase* Store()
{
    wxLogNull quiet;
    wxConfigBase* config = wxConfigBase::Get();
    if (wxFileConfig* file = wxDynamicCast(config, wxFileConfig))
        file->SetUmask(0077);  // the file it writes is the user's alone
    return config;
}

// Reading never writes: a missing key must not be created by reading it.
class NoRecordedDefaults {
public:
    explicit NoRecordedDefaults(wxConfigBase& config) : m_config(config), m_was(config.IsRecordingDefaults())
    {
        m_config.SetRecordDefaults(false);
    }
    ~NoRecordedDefaults() { m_config.SetRecordDefaults(m_was); }

private:
    wxConfigBase& m_config;
    bool m_was;
};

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

void WriteStoredPassword(wxConfigBase& config, const wxString& password)
{
    wxString stored;
    // Nothing that could keep the password protected: the key stays as it was.
    if (ProtectPassword(password, &stored))
        config.Write(kPasswordKey, stored);
}

bool MakeFolders(const wxString& dir)
{
    if (dir.empty() || wxFileName::DirExists(dir))
        return true;
    return wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
}

// Writes buffered values out. The file's folder is made when missing (the XDG
// config folder need not exist yet) and the file is left readable by the user
// only. True when the file holds what the object holds.
bool FlushStore(wxConfigBase& config)
{
    wxLogNull quiet;
    wxFileConfig* file = wxDynamicCast(&config, wxFileConfig);
    wxString path;
    if (file && wxTheApp) {
        path = wxFileConfig::GetLocalFileName(wxTheApp->GetAppName());
        MakeFolders(wxFileName(path).GetPath());
    }
    const bool flushed = config.Flush();
    if (!path.empty()) {
        struct stat st;
        const wxScopedCharBuffer fn = path.fn_str();
        if (stat(fn.data(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
            chmod(fn.data(), st.st_mode & 0700);
    }
    return flushed;
}

} // namespace

void PrepareConfigStore()
{
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
}

ConnectionSettings LoadConnectionSettings(bool* ok)
{
    ConnectionSettings settings;
    wxConfigBase* config = Store();
    if (ok)
        *ok = config != nullptr;
    if (!config)
        return settings;
    NoRecordedDefaults noRecording(*config);
    const ConnectionSettings defaults;
    settings.host = config->Read(kHostKey, defaults.host);
    settings.port = ReadInt(*config, kPortKey, defaults.port);
    settings.commMode = ReadInt(*config, kModeKey, defaults.commMode);
    settings.user = config->Read(kUserKey, defaults.user);
    settings.password = UnprotectPassword(ReadStoredPassword(*config));
    settings.share = config->Read(kShareKey, defaults.share);
    return settings;
}

void SaveConnectionSettings(const ConnectionSettings& settings)
{
    wxConfigBase* config = Store();
    if (!config)
        return;
    // Each write's result is ignored: a failing one leaves its key as it was.
    config->Write(kModeKey, static_cast<long>(settings.commMode));
    config->Write(kHostKey, settings.host);
    config->Write(kPortKey, static_cast<long>(settings.port));
    config->Write(kUserKey, settings.user);
    WriteStoredPassword(*config, settings.password);
    config->Write(kShareKey, settings.share);
    // Keyring items of earlier saves go only once the file no longer refers to them.
    if (FlushStore(*config))
        ForgetUnusedPasswords(ReadStoredPassword(*config));
}

wxString ReadPassword()
{
    wxConfigBase* config = Store();
    if (!config)
        return wxString();
    NoRecordedDefaults noRecording(*config);
    return UnprotectPassword(ReadStoredPassword(*config));
}

void WritePassword(const wxString& password)
{
    wxConfigBase* config = Store();
    if (!config)
        return;
    WriteStoredPassword(*config, password);
}
