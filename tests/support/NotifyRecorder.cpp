// A notification service of our own for tests: takes org.freedesktop.Notifications on
// the session bus (DBUS_SESSION_BUS_ADDRESS) and writes one line for each Notify call
// into OUTFILE, tab-separated: app name, replaces id, icon name, summary, body, the
// image-data hint's size ("64x64", or "-"), the desktop-entry hint, and the id given
// back. Once it owns the name it creates OUTFILE.ready. With --silent it writes the
// line but never answers, as a service that hangs; with --refuse it answers each
// Notify with the error org.freedesktop.Notifications.Error.Refused, "Notices are
// turned off".
//   brm-notify-recorder [--silent|--refuse] OUTFILE
#include <cstdio>
#include <string>

#include <gio/gio.h>

namespace {

// GDBus checks incoming calls against these signatures before OnCall runs, so Notify's arguments
// fit the format string that unpacks them there. A change to one needs the same change in the
// other.
const char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Filled in by main before the loop starts; the callbacks run from that loop, so these globals
// need no lock.
std::string g_out;
guint32 g_nextId = 0;
bool g_silent = false;
bool g_refuse = false;

// Keeps one call to one line and its fields apart: a tab or newline inside a text becomes a space.
// Null, as for a missing desktop-entry hint, becomes an empty field.
std::string Clean(const char* text)
{
    std::string out(text ? text : "");
    for (char& c : out)
        if (c == '\t' || c == '\n')
            c = ' ';
    return out;
}

void OnCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer)
{
    if (g_strcmp0(method, "Notify") == 0) {
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        GVariant* actions = nullptr;
        GVariant* hints = nullptr;
        gint32 timeout = 0;
        // The "&s" strings point into `parameters` and are not freed. The "@" values are
        // references of our own, released further down.
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &timeout);
        std::string image = "-";
        // Null when the hint is absent or has another type, and the field then stays "-". The
        // first two members of the structure are the width and the height.
        if (GVariant* data = g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"))) {
            gint32 w = 0, h = 0;
            g_variant_get_child(data, 0, "i", &w);
            g_variant_get_child(data, 1, "i", &h);
            image = std::to_string(w) + "x" + std::to_string(h);
            g_variant_unref(data);
        }
        // Points into `hints`, so the line has to be built before `hints` is released.
        const char* entry = nullptr;
        g_variant_lookup(hints, "desktop-entry", "&s", &entry);
        // A notice that replaces another keeps its id: replaces 7 gives back 7 and leaves the
        // counter alone. A new one counts up before use, so the first id is 1, as 0 means
        // "replaces nothing".
        const guint32 id = replaces ? replaces : ++g_nextId;
        const std::string line = Clean(app) + "\t" + std::to_string(replaces) + "\t" + Clean(icon) + "\t" +
                                 Clean(summary) + "\t" + Clean(body) + "\t" + image + "\t" + Clean(entry) + "\t" +
                                 std::to_string(id) + "\n";
        // Opened and closed for each call, so the line is in the file before an answer goes out: a
        // client that has its answer can already read it.
        if (FILE* out = std::fopen(g_out.c_str(), "a")) {
            std::fputs(line.c_str(), out);
            std::fclose(out);
        }
        g_variant_unref(actions);
        g_variant_unref(hints);
        // Both options act after the line is written and touch Notify alone; the other methods are
        // still answered. Without an answer the caller waits until its own time-out.
        if (g_silent) {
            g_object_ref(invocation);  // kept, never answered
            return;
        }
        if (g_refuse) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                                       "Notices are turned off");
            return;
        }
        // The reply is a tuple even for a single value, hence "(u)".
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        // The null ends the list for "^as", which copies the strings into the variant, so a local
        // array will do.
        const char* caps[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "brm-notify-recorder", "brmclient", "1", "1.2"));
    } else {
        // Left for CloseNotification: a null value sends an empty reply. It does nothing else and
        // writes no line.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

// Called once the bus is connected but before the name is asked for, so the object is in place
// when the first call to the name arrives.
void OnBus(GDBusConnection* bus, const char*, gpointer)
{
    static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    // The registration holds a reference of its own to the interface.
    g_dbus_node_info_unref(info);
}

// The file stays empty; its existence is the sign that calls now reach this process.
void OnName(GDBusConnection*, const char*, gpointer)
{
    if (FILE* ready = std::fopen((g_out + ".ready").c_str(), "w"))
        std::fclose(ready);
}

// Also called when there is no bus to connect to or the name already has an owner, so the recorder
// ends instead of waiting unheard.
void OnLost(GDBusConnection*, const char*, gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main(int argc, char** argv)
{
    // An option counts only with an OUTFILE after it. Three arguments with an unknown option leave
    // both flags false and end in the usage message.
    g_silent = argc == 3 && std::string(argv[1]) == "--silent";
    g_refuse = argc == 3 && std::string(argv[1]) == "--refuse";
    if (argc != 2 && !g_silent && !g_refuse) {
        std::fprintf(stderr, "usage: brm-notify-recorder [--silent|--refuse] OUTFILE\n");
        return 2;
    }
    g_out = argv[argc - 1];
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Only starts the request: connecting, registering and taking the name happen in the callbacks
    // while the loop runs. All three get `loop`, which OnLost needs to stop it.
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, OnBus, OnName,
                   OnLost, loop, nullptr);
    g_main_loop_run(loop);
    // Reached only when OnLost has stopped the loop, hence the failure code.
    return 1;
}
