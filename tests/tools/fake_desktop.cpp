// Stand-ins for two parts of a desktop, for the end-to-end tests under Xvfb
// (which has neither). Each prints "ready" on standard output once it works
// and runs until it is ended.
//
//   fake_desktop wm         a window manager that only honours iconify
//                           requests and a window's wish to start iconic:
//                           the window is unmapped and marked iconic, as a
//                           real one does
//   fake_desktop tray-host  a status-notifier watcher on the session bus
//                           with a host registered (a panel's tray)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// WM_STATE of a window: NormalState, IconicState, or WithdrawnState when unset.
long window_state(Display* d, Window w, Atom wm_state) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long state = WithdrawnState;
    if (XGetWindowProperty(d, w, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count > 0)
        state = reinterpret_cast<long*>(data)[0];
    if (data) XFree(data);
    return state;
}

void set_window_state(Display* d, Window w, Atom wm_state, long value) {
    long state[2] = {value, None};
    XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
}

int run_wm() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "fake_desktop: cannot open the display\n");
        return 1;
    }
    // A window may be gone by the time its event is read: its errors are ignored.
    XSetErrorHandler(+[](Display*, XErrorEvent*) -> int { return 0; });
    Window root = DefaultRootWindow(d);
    // Iconify requests are sent to the root window for the window manager;
    // maps and withdrawals of top-level windows are seen there too.
    XSelectInput(d, root, SubstructureNotifyMask);
    Atom change_state = XInternAtom(d, "WM_CHANGE_STATE", False);
    Atom wm_state = XInternAtom(d, "WM_STATE", False);
    auto iconify = [&](Window w) {
        set_window_state(d, w, wm_state, IconicState);
        XUnmapWindow(d, w);
        XFlush(d);
    };
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage && e.xclient.message_type == change_state && e.xclient.data.l[0] == IconicState) {
            iconify(e.xclient.window);
        } else if (e.type == MapNotify && !e.xmap.override_redirect && e.xmap.event == root) {
            // A first map (from withdrawn) follows the window's initial state;
            // a map of an iconic window brings it back.
            Window w = e.xmap.window;
            if (window_state(d, w, wm_state) == WithdrawnState) {
                XWMHints* hints = XGetWMHints(d, w);
                const bool iconic = hints && (hints->flags & StateHint) && hints->initial_state == IconicState;
                if (hints) XFree(hints);
                if (iconic) {
                    iconify(w);
                    continue;
                }
            }
            set_window_state(d, w, wm_state, NormalState);
            XFlush(d);
        } else if (e.type == UnmapNotify && e.xunmap.send_event) {
            // The client withdrew the window.
            XDeleteProperty(d, e.xunmap.window, wm_state);
            XFlush(d);
        }
    }
}

constexpr const char kWatcherXml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
    if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
}

int run_tray_host() {
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection* bus, const gchar*, gpointer data) {
            auto* node = static_cast<GDBusNodeInfo*>(data);
            g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr,
                                              nullptr, nullptr);
        },
        +[](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        +[](GDBusConnection*, const gchar*, gpointer) {
            std::fprintf(stderr, "fake_desktop: the watcher name was not granted\n");
            std::exit(1);
        },
        info, nullptr);
    g_main_loop_run(loop);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "wm") == 0) return run_wm();
    if (argc == 2 && std::strcmp(argv[1], "tray-host") == 0) return run_tray_host();
    std::fprintf(stderr, "usage: fake_desktop wm|tray-host\n");
    return 2;
}
