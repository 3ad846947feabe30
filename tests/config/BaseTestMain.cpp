// main() for the display-free configuration tests: the toolkit's base library
// with the application's names, and the store laid out as at start-up.
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "config/ConnectionSettings.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifndef BRM_EXPECT_KEYRING
    // No Secret Service within reach: the password takes the key-file path.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brm-no-bus", 1);
    unsetenv("XDG_RUNTIME_DIR");
#endif
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        fprintf(stderr, "cannot start the toolkit's base library\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxAppConsole::GetInstance()->SetVendorName("Quorvanta");
    wxAppConsole::GetInstance()->SetAppName("Brindlemoor");
    PrepareConfigStore();
    return RUN_ALL_TESTS();
}
