#include "ui/MainLoopWake.h"

#include <glib.h>

#include <wx/app.h>

void HandOutQueuedCallsSoon()
{
    // Above drawing (G_PRIORITY_HIGH_IDLE + 20) and text layout, below input and timers.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer) -> gboolean {
            if (wxTheApp)
                wxTheApp->ProcessPendingEvents();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}
