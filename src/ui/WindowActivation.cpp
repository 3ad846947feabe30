#include "ui/WindowActivation.h"

#include <cstdlib>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <wx/toplevel.h>

namespace {
// Long enough for a window manager to have handed the focus over.
constexpr int kFocusCheckMs = 1000;
// Paths that come within this time of each other are one batch.
constexpr auto kBatchGap = std::chrono::seconds(2);
}  // namespace

std::uint32_t StartupIdTime(const std::string& id)
{
    const std::string::size_type at = id.rfind("_TIME");
    if (at == std::string::npos || at + 5 >= id.size())
        return 0;
    std::uint64_t time = 0;
    for (std::string::size_type i = at + 5; i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9')
            return 0;
        time = time * 10 + static_cast<unsigned>(id[i] - '0');
        if (time > 0xFFFFFFFFu)
            return 0;
    }
    return static_cast<std::uint32_t>(time);
}

WindowActivation::WindowActivation(wxTopLevelWindow& window) : m_window(window)
{
    m_check.Bind(wxEVT_TIMER, &WindowActivation::OnCheck, this);
}

WindowActivation::~WindowActivation()
{
    m_check.Stop();
}

void WindowActivation::Request(const std::string& token)
{
    if (!token.empty())
        m_token = token;
    if (m_due)
        return;
    m_due = true;
    // The window's own queue: the call goes with the window, should it go first.
    m_window.CallAfter([this] { Activate(); });
}

void WindowActivation::RequestForPath()
{
    // A start asks first and then hands its paths over one request each; one that
    // does not ask (an older one, another program) brings the window forward with its
    // first path, and the paths that follow it closely are the same batch.
    if (m_due || (m_activations > 0 && Clock::now() - m_lastActivation < kBatchGap))
        return;
    Request(std::string());
}

void WindowActivation::Activate()
{
    m_due = false;
    const std::string token = std::move(m_token);
    m_token.clear();
    m_triedToken = !token.empty();
    Present(token);
}

void WindowActivation::Present(const std::string& token)
{
    ++m_activations;
    m_lastActivation = Clock::now();
    if (m_window.IsIconized())
        m_window.Iconize(false);
    if (!m_window.IsShown())
        m_window.Show();
    GtkWidget* widget = m_window.GetHandle();
    if (!widget || !GTK_IS_WINDOW(widget)) {
        m_window.Raise();
        return;
    }
    GtkWindow* gtkWindow = GTK_WINDOW(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // The compositor lets a window take the focus with a token from the start the
        // user made; without one, GTK asks for a token of its own, which a compositor
        // may honour or turn into a request for attention.
        if (!token.empty())
            gdk_wayland_display_set_startup_notification_id(display, token.c_str());
        gtk_window_present(gtkWindow);
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        // The id names the startup the launcher is showing as busy: the window takes
        // it over (and so ends it), and its time is that of the user's action, which
        // a window manager preventing focus stealing compares with the focused one's.
        std::uint32_t time = StartupIdTime(token);
        if (!token.empty())
            gtk_window_set_startup_id(gtkWindow, token.c_str());
        GdkWindow* gdkWindow = gtk_widget_get_window(widget);
        if (!time && gdkWindow)
            time = gdk_x11_get_server_time(gdkWindow);
        gtk_window_present_with_time(gtkWindow, time);
    }
#endif
    (void)display;
    m_check.StartOnce(kFocusCheckMs);
}

void WindowActivation::OnCheck(wxTimerEvent&)
{
    if (m_window.IsActive())
        return;
    // A token the desktop did not take (one that has expired, or came from elsewhere)
    // is worth no more than none: once more without it, and the toolkit asks for a
    // token of its own.
    if (m_triedToken) {
        m_triedToken = false;
        Present(std::string());
        return;
    }
    // The desktop keeps the focus elsewhere (focus-stealing prevention): the window
    // asks for attention, as the taskbar or the window list shows it.
    m_window.RequestUserAttention();
}
