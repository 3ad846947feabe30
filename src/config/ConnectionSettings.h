#pragma once

#include <wx/string.h>

class wxConfigBase;

// The six connection settings, in memory; the password in plain form only here.
struct ConnectionSettings {
    wxString host = "127.0.0.1";
    int port = 10001;
    int commMode = 0;  // exactly as stored: 1 means HTTPS, anything else HTTP
    wxString user;
    wxString password;
    wxString share;
};

// Reads the six keys afresh from the toolkit's default configuration object. The
// flag is false only when no configuration object can be had; the record then
// holds the defaults. Reading never writes.
ConnectionSettings LoadConnectionSettings(bool* ok = nullptr);
// The same without the password, which may cost the keyring a round trip: where files
// go (the mode, host, port and share, and the user), for what needs no login.
ConnectionSettings LoadServerSettings(bool* ok = nullptr);

// Counts the saves of this process (SaveConnectionSettings, WritePassword), whatever
// became of them: settings loaded at one count still hold while the count stays the
// same. The store is written nowhere else.
unsigned SettingsSaveCount();

// What became of a save. When it failed, `reason` says why ("Permission denied") and
// `path` names the settings file it was meant for.
struct SaveResult {
    bool ok = true;
    wxString path;
    wxString reason;
};

// Writes the six keys, the password protected, and makes them durable before it
// returns: the whole file is written beside the old one and renamed over it, so a
// failure leaves the old file as it was. The values stay in the configuration object
// either way, and apply until the program ends. A settings file that exists but cannot
// be read is never overwritten. Without a configuration object nothing is written.
SaveResult SaveConnectionSettings(const ConnectionSettings& settings);

struct TransferSettings;
struct DesktopSettings;
struct QueueSettings;
struct WatchSettings;
// The same save for everything the Preferences dialog shows: the six keys as above,
// then the transfer, desktop and queue settings (config/RunSettings.h) and, when given,
// the watched folders (config/WatchSettings.h), in one file written whole.
SaveResult SaveSettings(const ConnectionSettings& connection, const TransferSettings& transfer,
                        const DesktopSettings& desktop, const QueueSettings& queue,
                        const WatchSettings* watch = nullptr);

// A settings file (or its folder) that exists but cannot be read, or holds lines that
// are not settings. Empty `reason` when the file is fine or simply not there yet.
struct SettingsProblem {
    wxString path;
    wxString reason;
    bool damaged = false;  // read, but some lines were dropped: the rest is used
};

// Looks at the settings file as it is on disk, without the configuration object:
// start-up calls it to say why the defaults are used.
SettingsProblem SettingsFileProblem();

// The settings file of the default configuration object.
wxString SettingsFilePath();

// A port a connection can use: 1 to 65535.
inline bool IsValidPort(int port)
{
    return port >= 1 && port <= 65535;
}

wxString ReadPassword();
void WritePassword(const wxString& password);

// Chooses where the default configuration object keeps its file (the XDG layout:
// $XDG_CONFIG_HOME/Brindlemoor.conf). Start-up calls it right after naming the
// vendor and the application, before anything reads a setting.
void PrepareConfigStore();
