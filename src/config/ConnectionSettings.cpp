#include "config/ConnectionSettings.h"

// Placeholder until the configuration store lands: defaults only, nothing saved.
ConnectionSettings LoadConnectionSettings(bool* ok)
{
    if (ok)
        *ok = true;
    return ConnectionSettings();
}

void SaveConnectionSettings(const ConnectionSettings&) {}
wxString ReadPassword() { return wxString(); }
void WritePassword(const wxString&) {}
void PrepareConfigStore() {}
