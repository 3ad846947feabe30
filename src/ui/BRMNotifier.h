#pragma once

#include <functional>
#include <optional>

#include <wx/string.h>

#include "core/RunNotices.h"

typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;
typedef struct _GCancellable GCancellable;
typedef struct _GDBusConnection GDBusConnection;

// Hands notices to the desktop's notification service (org.freedesktop.Notifications
// on the session bus) under the program's name and icon. Every call is asynchronous,
// answered on the main loop: a service that is slow or gone never holds the window
// up. Each notice replaces the one shown before it. When no service answers, or the
// service answers with an error, the notice is dropped and `log` hears of it once a
// run: which of the two it was, and for an error, the error (`reason`).
class BRMNotifier {
public:
    static constexpr int kCallTimeoutMs = 5000;
    using Log = std::function<void(LogMsg msg, const wxString& reason)>;

    explicit BRMNotifier(Log log);
    ~BRMNotifier();  // calls still under way are cancelled; their answers go nowhere
    BRMNotifier(const BRMNotifier&) = delete;
    BRMNotifier& operator=(const BRMNotifier&) = delete;

    void Show(const Notice& notice);

private:
    static void OnBusReady(GObject* source, GAsyncResult* result, void* self);
    static void OnAnswered(GObject* source, GAsyncResult* result, void* self);
    void Send(const Notice& notice);
    void Failed(unsigned run, LogMsg msg = LogMsg::NoNotificationService, const wxString& reason = wxString());

    Log m_log;
    GCancellable* m_cancel;
    GDBusConnection* m_bus = nullptr;
    bool m_connecting = false;
    std::optional<Notice> m_waiting;  // the newest notice while the bus is being reached
    unsigned m_lastId = 0;            // the service's number of the notice shown last
    unsigned m_lastRun = 0;           // the run of the notice sent last
    unsigned m_toldRun = 0;           // the run whose failure the log has been told of
};
