// Saves the settings once, as Preferences does, then times reading them back: what a
// run would pay on the window's thread for every file if it read them once a file.
// Prints "settings_load_<how>_us: N" for the way the password ended up kept.
#include <chrono>
#include <cstdio>

#include <wx/app.h>
#include <wx/init.h>

#include "config/ConnectionSettings.h"

int main(int argc, char** argv)
{
    wxInitializer init(argc, argv);
    if (!init.IsOk())
        return 1;
    wxAppConsole::GetInstance()->SetVendorName("Quorvanta");
    wxAppConsole::GetInstance()->SetAppName("Brindlemoor");
    PrepareConfigStore();

    ConnectionSettings settings;
    settings.user = "bench";
    settings.password = "b3nch-pass";
    settings.share = "Bench";
    if (!SaveConnectionSettings(settings).ok) {
        std::fprintf(stderr, "the settings could not be saved\n");
        return 1;
    }
    const ConnectionSettings first = LoadConnectionSettings();
    if (first.password != settings.password) {
        std::fprintf(stderr, "the password did not come back\n");
        return 1;
    }
    const int reads = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reads; ++i)
        if (LoadConnectionSettings().password.empty())
            return 1;
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const char* how = argc > 1 ? argv[1] : "unnamed";
    std::printf("settings_load_%s_us: %.1f\n", how, us / reads);
    return 0;
}
