// Loaded into the real program (LD_PRELOAD) by the test of what a failed check of
// the toolkit does there: once the event loop runs, it makes the toolkit's own code
// fail a check, twice at one place on the main thread and once at another on a thread
// of its own, as a damaged settings text does when the toolkit reads it.
#include <thread>

#include <glib.h>

#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/sstream.h>

namespace {

void ReadSettingsText(const char* text)
{
    wxLogNull quiet;
    wxStringInputStream in(wxString::FromUTF8(text));
    wxFileConfig config(in);
}

gboolean FailChecks(gpointer)
{
    ReadSettingsText("=no key\n");  // an entry without a name
    ReadSettingsText("=no key\n");
    std::thread([] { ReadSettingsText("[Twice]\n[Twice]\n"); }).join();
    return G_SOURCE_REMOVE;
}

__attribute__((constructor)) void Arm()
{
    g_timeout_add(500, FailChecks, nullptr);
}

}  // namespace
