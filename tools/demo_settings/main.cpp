// brm-demo-settings HOST PORT USER SHARE < password
//
// Writes the connection settings of the demo that ./scripts/run starts, with the
// program's own store code, so the password is kept protected exactly as the
// uploader keeps it. The caller points XDG_CONFIG_HOME and XDG_DATA_HOME at the
// demo's folder: the user's own settings are never touched. The password comes on
// standard input, never on the command line, where other users could see it.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <wx/app.h>
#include <wx/init.h>

#include "config/ConnectionSettings.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HOST PORT USER SHARE < password\n", argv[0]);
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);

    wxInitializer initializer;
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "cannot start the toolkit's base library\n");
        return 1;
    }
    wxAppConsole::GetInstance()->SetVendorName("Quorvanta");
    wxAppConsole::GetInstance()->SetAppName("Brindlemoor");
    PrepareConfigStore();

    ConnectionSettings settings;
    settings.host = wxString::FromUTF8(argv[1]);
    settings.port = std::atoi(argv[2]);
    settings.commMode = 0;
    settings.user = wxString::FromUTF8(argv[3]);
    settings.password = wxString::FromUTF8(password);
    settings.share = wxString::FromUTF8(argv[4]);
    const SaveResult saved = SaveConnectionSettings(settings);
    for (auto& c : password)
        c = '\0';
    if (!saved.ok) {
        std::fprintf(stderr, "cannot save %s: %s\n", saved.path.utf8_str().data(), saved.reason.utf8_str().data());
        return 1;
    }
    return 0;
}
