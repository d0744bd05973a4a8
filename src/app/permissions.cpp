#include "app/permissions.hpp"

#include <algorithm>
#include <array>
#include <regex>

#include "core/text.hpp"

namespace halvane::app {

namespace {

// Operations granted to "main", by family.
constexpr std::string_view kMainOps[] = {
    // application
    "app.bundle_type", "app.framework_version", "app.identifier", "app.name", "app.page_settings",
    "app.register_listener", "app.remove_listener", "app.version",
    // start at login
    "autostart.disable", "autostart.enable", "autostart.is_enabled",
    // clipboard (plain text)
    "clipboard.read_text", "clipboard.write_text",
    // native dialogs
    "dialog.ask", "dialog.confirm", "dialog.message", "dialog.open", "dialog.save",
    // events
    "event.emit", "event.emit_to", "event.listen", "event.unlisten",
    // images
    "image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size",
    // logging
    "log.log",
    // menus
    "menu.append", "menu.default", "menu.get", "menu.insert", "menu.is_checked", "menu.is_enabled", "menu.items",
    "menu.new", "menu.popup", "menu.prepend", "menu.remove", "menu.remove_at", "menu.set_accelerator",
    "menu.set_as_app_menu", "menu.set_as_help_menu_for_nsapp", "menu.set_as_window_menu",
    "menu.set_as_windows_menu_for_nsapp", "menu.set_checked", "menu.set_enabled", "menu.set_icon", "menu.set_text",
    "menu.text",
    // paths
    "path.basename", "path.dirname", "path.extname", "path.is_absolute", "path.join", "path.normalize",
    "path.resolve", "path.resolve_directory",
    // resources
    "resources.close",
    // shell
    "shell.open",
    // tray
    "tray.get_by_id", "tray.new", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
    "tray.set_menu", "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path", "tray.set_title",
    "tray.set_tooltip", "tray.set_visible",
    // web views
    "webview.create_webview_window", "webview.get_all_webviews", "webview.internal_toggle_devtools",
    "webview.webview_position", "webview.webview_size",
    // windows
    "window.available_monitors", "window.close", "window.current_monitor", "window.cursor_position",
    "window.get_all_windows", "window.hide", "window.inner_position", "window.inner_size",
    "window.internal_toggle_maximize", "window.is_always_on_top", "window.is_closable", "window.is_decorated",
    "window.is_enabled", "window.is_focused", "window.is_fullscreen", "window.is_maximizable",
    "window.is_maximized", "window.is_minimizable", "window.is_minimized", "window.is_resizable",
    "window.is_visible", "window.maximize", "window.minimize", "window.monitor_from_point",
    "window.outer_position", "window.outer_size", "window.primary_monitor", "window.scale_factor",
    "window.set_focus", "window.set_title", "window.show", "window.start_dragging",
    "window.start_resize_dragging", "window.theme", "window.title", "window.toggle_maximize",
    "window.unmaximize",
};

constexpr std::string_view kPopupOps[] = {
    "event.emit", "event.listen", "shell.open", "window.close", "window.current_monitor", "window.start_dragging",
};

constexpr std::string_view kFamilies[] = {
    "app", "autostart", "clipboard", "dialog", "event", "image", "log", "menu", "path", "resources", "shell", "tray", "webview",
    "window",
};

template <size_t N>
bool contains(const std::string_view (&ops)[N], std::string_view op) {
    return std::find(std::begin(ops), std::end(ops), op) != std::end(ops);
}


}  // namespace

const PermissionTable& PermissionTable::builtin() {
    static const PermissionTable table;
    return table;
}

bool PermissionTable::allows(std::string_view operation, std::string_view window_label, bool local_page) const {
    if (!local_page) return false;
    if (window_label == kMainWindow) return contains(kMainOps, operation);
    if (window_label == kPopupWindow) return contains(kPopupOps, operation);
    return false;
}

std::vector<std::string> PermissionTable::granted_to(std::string_view window_label) const {
    std::vector<std::string> out;
    auto add = [&](auto& ops) {
        for (auto op : ops) out.emplace_back(op);
    };
    if (window_label == kMainWindow) add(kMainOps);
    if (window_label == kPopupWindow) add(kPopupOps);
    std::sort(out.begin(), out.end());
    return out;
}

std::string acl_refusal_text(std::string_view operation) {
    return "Command " + std::string(operation) + " not allowed by ACL";
}

bool is_framework_operation(std::string_view name) {
    auto dot = name.find('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
    return contains(kFamilies, name.substr(0, dot));
}

bool shell_open_allowed(std::string_view url) {
    static const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(url.begin(), url.end(), rule);
}

std::string shell_open_refusal_text(std::string_view url) {
    return "Refused to open " + std::string(url) + ": only http(s), mailto: and tel: addresses may be opened";
}

std::string app_url(std::string_view path_and_fragment) {
    while (path_and_fragment.starts_with('/')) path_and_fragment.remove_prefix(1);
    return std::string(kAppOrigin) + "/" + std::string(path_and_fragment);
}

bool is_app_uri(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    auto rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

Navigation classify_navigation(std::string_view uri) {
    if (is_app_uri(uri) || uri == "about:blank") return Navigation::Allow;
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
        if (starts_with_ascii_ci(uri, scheme)) return Navigation::OpenExternally;
    return Navigation::Block;
}

namespace {
std::optional<bool> parse_switch(std::string_view v) {
    for (std::string_view on : {"always", "on", "1", "true", "yes"})
        if (v == on) return true;
    for (std::string_view off : {"never", "off", "0", "false", "no"})
        if (v == off) return false;
    return std::nullopt;
}
}  // namespace

StartFlags parse_start_flags(const std::vector<std::string>& args) {
    StartFlags f;
    for (const auto& a : args) {
        if (a == "--devtools") f.devtools = true;
        else if (a == "--skip-npm-install") f.skip_npm_install = true;
        else if (a == "--minimized") f.minimized = true;
        else if (a == "--automation") f.automation = true;
        else if (a.starts_with("--hardware-acceleration=")) {
            if (auto v = parse_switch(a.substr(a.find('=') + 1))) f.hardware_acceleration = v;
        }
    }
    return f;
}

bool use_hardware_acceleration(const StartFlags& flags, const char* env_value, const GraphicsFacts& facts) {
    if (flags.hardware_acceleration) return *flags.hardware_acceleration;
    if (env_value)
        if (auto v = parse_switch(env_value)) return *v;
    return !facts.software_forced && facts.render_node && facts.display_direct;
}

}  // namespace halvane::app
