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

// Writes the six keys, the password protected, and makes them durable before it
// returns. Each failing write is ignored; without a configuration object nothing
// is written.
void SaveConnectionSettings(const ConnectionSettings& settings);

wxString ReadPassword();
void WritePassword(const wxString& password);

// Chooses where the default configuration object keeps its file (the XDG layout:
// $XDG_CONFIG_HOME/Brindlemoor.conf). Start-up calls it right after naming the
// vendor and the application, before anything reads a setting.
void PrepareConfigStore();
