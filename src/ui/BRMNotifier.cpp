#include "ui/BRMNotifier.h"

#include <cstdlib>
#include <string>

#include <gio/gio.h>
#include <wx/image.h>

#include "ui/res/velmor_256.xpm"

namespace {

const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kAppName[] = "Velmor Brindlemoor Uploader";
const char kIconName[] = "brmclient";  // the icon the package installs
constexpr int kIconSize = 64;

// The session bus is where DBUS_SESSION_BUS_ADDRESS says, or in the runtime folder.
// Without either there is none: the library would otherwise start a bus of its own
// for the display, which nobody listens on.
bool SessionBusKnown()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

// The program's icon as pixels ("image-data", iiibiiay): shown whether or not the
// program is installed where the desktop looks for icons.
GVariant* IconData()
{
    static const std::string pixels = [] {
        wxImage image(velmor_256_xpm);
        if (!image.HasAlpha())
            image.InitAlpha();  // the picture's transparent colour becomes alpha 0
        image = image.Scale(kIconSize, kIconSize, wxIMAGE_QUALITY_HIGH);
        std::string rgba;
        rgba.reserve(kIconSize * kIconSize * 4);
        const unsigned char* rgb = image.GetData();
        const unsigned char* alpha = image.GetAlpha();
        for (int i = 0; i < kIconSize * kIconSize; ++i) {
            rgba.append(reinterpret_cast<const char*>(rgb + 3 * i), 3);
            rgba += static_cast<char>(alpha ? alpha[i] : 255);
        }
        return rgba;
    }();
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.data(), pixels.size(), 1);
    return g_variant_new("(iiibii@ay)", kIconSize, kIconSize, kIconSize * 4, TRUE, 8, 4, bytes);
}

// The call went unanswered: nobody owns the service's name (and none could be
// started), the bus went away, or no answer came in time. Anything else is an answer,
// one that is an error.
bool NoneAnswered(const GError* error)
{
    if (error->domain == G_IO_ERROR)
        return error->code == G_IO_ERROR_TIMED_OUT || error->code == G_IO_ERROR_CLOSED ||
               error->code == G_IO_ERROR_NOT_CONNECTED || error->code == G_IO_ERROR_BROKEN_PIPE;
    if (error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
    default: return false;
    }
}

// The error a service answered with, as its message and its D-Bus name:
// "Too many notices (org.example.Error.Busy)".
wxString ErrorText(GError* error)
{
    gchar* name = g_dbus_error_is_remote_error(error) ? g_dbus_error_get_remote_error(error) : nullptr;
    if (name)
        g_dbus_error_strip_remote_error(error);
    wxString text = wxString::FromUTF8(error->message ? error->message : "");
    if (name) {
        text += (text.empty() ? "" : " ") + wxString("(") + wxString::FromUTF8(name) + ")";
        g_free(name);
    }
    return text;
}

}  // namespace

BRMNotifier::BRMNotifier(Log log) : m_log(std::move(log)), m_cancel(g_cancellable_new()) {}

BRMNotifier::~BRMNotifier()
{
    g_cancellable_cancel(m_cancel);
    g_object_unref(m_cancel);
    if (m_bus)
        g_object_unref(m_bus);
}

void BRMNotifier::Show(const Notice& notice)
{
    // A bus that has gone away (its daemon restarted) is reached afresh.
    if (m_bus && g_dbus_connection_is_closed(m_bus)) {
        g_object_unref(m_bus);
        m_bus = nullptr;
    }
    if (m_bus) {
        Send(notice);
        return;
    }
    if (!SessionBusKnown()) {
        Failed(notice.run);
        return;
    }
    // One notice waits for the bus: a newer one would replace it anyway.
    m_waiting = notice;
    if (m_connecting)
        return;
    m_connecting = true;
    g_bus_get(G_BUS_TYPE_SESSION, m_cancel, &BRMNotifier::OnBusReady, this);
}

void BRMNotifier::OnBusReady(GObject*, GAsyncResult* result, void* self)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);  // the notifier is gone
        return;
    }
    auto* notifier = static_cast<BRMNotifier*>(self);
    notifier->m_connecting = false;
    std::optional<Notice> waiting = std::move(notifier->m_waiting);
    notifier->m_waiting.reset();
    if (!bus) {
        g_error_free(error);
        if (waiting)
            notifier->Failed(waiting->run);
        return;
    }
    // The program goes on when the bus does not: the window is its own.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    notifier->m_bus = bus;
    if (waiting)
        notifier->Send(*waiting);
}

void BRMNotifier::Send(const Notice& notice)
{
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kIconName));
    g_variant_builder_add(&hints, "{sv}", "image-data", IconData());
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    const wxScopedCharBuffer title = notice.title.utf8_str();
    const wxScopedCharBuffer body = notice.body.utf8_str();
    // Each notice takes the place of the one before it; one that was closed meanwhile
    // is simply shown anew.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", kAppName, m_lastId, kIconName, title.data(), body.data(),
                                         &actions, &hints, -1);
    m_lastRun = notice.run;
    g_dbus_connection_call(m_bus, kService, kPath, kService, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, m_cancel, &BRMNotifier::OnAnswered, this);
}

void BRMNotifier::OnAnswered(GObject* source, GAsyncResult* result, void* self)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* notifier = static_cast<BRMNotifier*>(self);
    if (!reply) {
        if (NoneAnswered(error))
            notifier->Failed(notifier->m_lastRun);
        else
            notifier->Failed(notifier->m_lastRun, LogMsg::NotificationRefused, ErrorText(error));
        g_error_free(error);
        return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    notifier->m_lastId = id;
}

void BRMNotifier::Failed(unsigned run, LogMsg msg, const wxString& reason)
{
    if (run == m_toldRun)
        return;
    m_toldRun = run;
    if (m_log)
        m_log(msg, reason);
}
