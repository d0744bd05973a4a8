// The tray icon and its menu: show the main window, check for updates, quit.
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "app/gobject.hpp"
#include "app/shell.hpp"
#include "core/logging.hpp"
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
    auto dir = platform::app_data_dir().value_or(platform::private_temp_dir()) / "icons";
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

}  // namespace

void Shell::build_tray() {
    GList* icons = gtk_window_get_icon_list(find(std::string(kMainWindow))->window);
    GdkPixbuf* icon = icons ? GDK_PIXBUF(icons->data) : nullptr;
    g_list_free(icons);
    if (!icon) {
        std::fprintf(stderr, "no app icon\n");
        std::_Exit(101);
    }
    auto dir = write_tray_icon(icon);
    AppIndicator* indicator = app_indicator_new_with_path("com.quollen.korvex", "halvane-tray",
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
    app_indicator_set_title(indicator, "Halvane");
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
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // Indicators report no double clicks; the secondary activation (middle
    // click) shows the window instead.
    app_indicator_set_secondary_activate_target(indicator, show_item);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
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
