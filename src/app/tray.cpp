// The tray icon and its menu: show the main window, check for updates, quit.
#include <libayatana-appindicator/app-indicator.h>

#include <expected>
#include <filesystem>
#include <string>

#include "app/gobject.hpp"
#include "app/shell.hpp"
#include "core/logging.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/paths.hpp"

namespace halvane::app {

namespace {

struct MenuItem {
    const char* id;
    const char* text;
};
constexpr MenuItem kMenu[] = {{"show", "显示主窗口"}, {"check_update", "检查更新"}, {"quit", "退出"}};

// The indicator takes an icon by name from a folder, so the window icon is
// written there once.
std::filesystem::path write_tray_icon(GdkPixbuf* icon) {
    const auto& paths = Shell::instance().calls().paths;
    auto dir = paths.app_data.value_or(platform::private_temp_dir(paths)) / "icons";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    GError* raw = nullptr;
    auto file = dir / "halvane-tray.png";
    if (!gdk_pixbuf_save(icon, file.c_str(), "png", &raw, nullptr)) {
        GErrorPtr err(raw);
        log::get("korvex_app_lib").warn("[tray] cannot write the tray icon: {}", err ? err->message : "unknown error");
    }
    return dir;
}

// The indicator library, and the menu-export libraries it brings, opened
// when the tray is built (after the main window's page has started loading)
// rather than with the program: about 10 ms less on the way to the first
// window.
struct IndicatorLibrary {
    decltype(&app_indicator_new_with_path) new_with_path = nullptr;
    decltype(&app_indicator_set_title) set_title = nullptr;
    decltype(&app_indicator_set_menu) set_menu = nullptr;
    decltype(&app_indicator_set_secondary_activate_target) set_secondary_activate_target = nullptr;
    decltype(&app_indicator_set_status) set_status = nullptr;
};

std::expected<IndicatorLibrary, std::string> load_indicator_library() {
    auto lib = platform::DynamicLibrary::open("libayatana-appindicator3.so.1");
    if (!lib) return std::unexpected(lib.error());
    IndicatorLibrary f;
    std::string error;
    lib->bind("app_indicator_new_with_path", f.new_with_path, error);
    lib->bind("app_indicator_set_title", f.set_title, error);
    lib->bind("app_indicator_set_menu", f.set_menu, error);
    lib->bind("app_indicator_set_secondary_activate_target", f.set_secondary_activate_target, error);
    lib->bind("app_indicator_set_status", f.set_status, error);
    if (!error.empty()) return std::unexpected(error);
    lib->keep();  // as long as the indicator lives: until the process ends
    return f;
}

// Whether the tray icon exists: without it, no host is one that can show it.
bool g_indicator = false;

// The desktop shows status icons only while a status-notifier host (a
// panel's tray) is registered with the watcher on the session bus. Known on
// the main thread; plain GNOME and Xvfb have none.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
bool g_tray_host = false;
bool g_host_known = false;
guint g_host_signal = 0;
GDBusConnection* g_host_bus = nullptr;

// A start with "--minimized" hides the main window until the desktop is
// known: without a host it would stay out of reach, so it shows minimised.
void reveal_minimised_start() {
    Shell& shell = Shell::instance();
    AppWindow* main = shell.find(std::string(kMainWindow));
    if (!shell.start_flags().minimized || !main || gtk_widget_get_visible(GTK_WIDGET(main->window))) return;
    log::get("korvex_app_lib")
        .info("[tray] no status-notifier host: the main window starts minimised instead of hidden");
    gtk_window_iconify(main->window);
    gtk_widget_show(GTK_WIDGET(main->window));
}

void set_tray_host(bool present) {
    present = present && g_indicator;
    const bool first = !g_host_known;
    g_host_known = true;
    if (present != g_tray_host) {
        g_tray_host = present;
        log::get("korvex_app_lib")
            .info("[tray] status-notifier host {}: closing the main window {}", present ? "present" : "absent",
                  present ? "hides it to the tray" : "minimises it");
    }
    if (first && !present) reveal_minimised_start();
}

// Asks the watcher whether a host is registered; a watcher without the
// property counts as one that has a host.
void query_tray_host(GDBusConnection* bus, const gchar* owner) {
    g_dbus_connection_call(
        bus, owner, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer) {
            GError* raw = nullptr;
            GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &raw));
            GErrorPtr err(raw);
            if (!reply) {
                set_tray_host(true);
                return;
            }
            GVariant* raw_value = nullptr;
            g_variant_get(reply.get(), "(v)", &raw_value);
            GVariantPtr value(raw_value);
            set_tray_host(!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) ||
                          g_variant_get_boolean(value.get()));
        },
        nullptr);
}

void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer) {
    if (g_host_signal && g_host_bus) g_dbus_connection_signal_unsubscribe(g_host_bus, g_host_signal);
    g_host_bus = bus;
    // Hosts come and go while the watcher stays: every signal of the watcher
    // asks again.
    g_host_signal = g_dbus_connection_signal_subscribe(
        bus, owner, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
            query_tray_host(c, sender);
        },
        nullptr, nullptr);
    query_tray_host(bus, owner);
}

void on_watcher_vanished(GDBusConnection* bus, const gchar*, gpointer) {
    if (g_host_signal && g_host_bus) g_dbus_connection_signal_unsubscribe(g_host_bus, g_host_signal);
    g_host_signal = 0;
    g_host_bus = nullptr;
    (void)bus;
    set_tray_host(false);
}

}  // namespace

bool Shell::tray_host_present() const {
    return g_tray_host;
}

void Shell::watch_tray_host() {
    log::get("korvex_app_lib")
        .info("[tray] waiting for a status-notifier host; until one is present, closing the main window minimises it");
    g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                     on_watcher_vanished, nullptr, nullptr);
}

void Shell::build_tray() {
    GList* icons = gtk_window_get_icon_list(find(std::string(kMainWindow))->window);
    GdkPixbuf* icon = icons ? GDK_PIXBUF(icons->data) : nullptr;
    g_list_free(icons);
    if (!icon) {
        std::fprintf(stderr, "no app icon\n");
        std::_Exit(101);
    }
    auto lib = load_indicator_library();
    if (!lib) {
        log::get("korvex_app_lib").warn("[tray] no tray icon, the indicator library is missing: {}", lib.error());
        return;
    }
    auto dir = write_tray_icon(icon);
    AppIndicator* indicator = lib->new_with_path("com.quollen.korvex", "halvane-tray",
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
    lib->set_title(indicator, "Halvane");
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* show_item = nullptr;
    for (const auto& item : kMenu) {
        GtkWidget* mi = gtk_menu_item_new_with_label(item.text);
        g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer id) {
                             Shell::instance().on_tray_menu_event(static_cast<const char*>(id));
                         }),
                         const_cast<char*>(item.id));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
        if (std::string_view(item.id) == "show") show_item = mi;
    }
    gtk_widget_show_all(menu);
    lib->set_menu(indicator, GTK_MENU(menu));
    // Indicators report no double clicks; the secondary activation (middle
    // click) shows the window instead.
    lib->set_secondary_activate_target(indicator, show_item);
    lib->set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    g_indicator = true;
    // The indicator lives until the process ends.
}

void Shell::on_tray_menu_event(const std::string& id) {
    if (id == "show") {
        show_and_focus_main();
    } else if (id == "check_update") {
        show_and_focus_main();
        deliver_event("tray-check-update", nullptr);
    } else if (id == "quit") {
        quit(0);
    }
}

}  // namespace halvane::app
