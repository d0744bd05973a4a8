// The desktop shell: GTK windows with WebKit web views, the page bridge, the
// app's URI scheme, the tray and the single-instance hand-over. It turns page
// calls into dispatcher calls and back-end events into page events; it never
// parses command arguments (only those of its own framework operations).
//
// Threads: everything here runs on the GTK main thread, except Shell::post,
// which any thread may call to run a function there.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/permissions.hpp"
#include "core/dispatcher.hpp"
#include "core/json.hpp"
#include "platform/context.hpp"
#include "platform/single_instance.hpp"

namespace halvane::app {

// Entry of the program: returns the process exit code.
int run(int argc, char** argv);

// Answers one page call: ok with a value, or the error text.
// Answers keep the member order of the value they carry.
using OpReply = std::function<void(bool ok, const OJson& value)>;

struct AppWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* edges[4] = {};  // input strips for resizing an undecorated window
    bool bridge = false;       // has the page bridge (app page)
    bool decorated = true;
    std::set<std::string> listens;
    // The last primary press in the page, for start_dragging.
    guint press_button = 0;
    gdouble press_x = 0, press_y = 0;
    guint32 press_time = 0;
    GdkWindowState state = GdkWindowState(0);
    // The last reload after the page's web process ended, and a reload
    // waiting for the interval to pass.
    gint64 crash_reload_at = 0;
    guint crash_reload_source = 0;
    bool crash_reload_loading = false;
};

// Options of a new web-view window (page-created or configured).
struct WindowOptions {
    std::string label;
    std::string url;  // app path ("index.html#/x") or http(s) address
    std::string title = "Korvex Deployment Assistant";
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;
    std::optional<int> x, y;
    bool center = true, resizable = true, decorations = true, transparent = false;
    bool always_on_top = false, skip_taskbar = false, focus = true, visible = true;
};

class Shell {
public:
    static Shell& instance();

    int start(int argc, char** argv);

    // Windows.
    AppWindow* find(const std::string& label);
    std::expected<AppWindow*, std::string> create_window(const WindowOptions& opts);
    void show_and_focus_main();
    void quit(int code);

    // Events: to every app page that listens (or only to `target`).
    void deliver_event(const std::string& event, const OJson& payload, const std::string* target = nullptr);

    // Runs `fn` on the main thread, from its main loop: always later, also
    // when called there.
    static void post(std::function<void()> fn);

    // One page call from `win`: a command or framework operation and its
    // arguments as the page's JSON text. `reply` may be called on any thread.
    void handle_call(AppWindow* win, const std::string& call, std::string args_json, OpReply reply);

    // Framework operations (operations.cpp); the permission check is done.
    void run_operation(AppWindow* win, const std::string& op, const OJson& args, OpReply reply);

    // Tray (tray.cpp).
    void build_tray();
    void on_tray_menu_event(const std::string& id);
    // Follows the status-notifier host on the session bus: without one the
    // tray icon cannot be seen, so a close to the tray minimises instead.
    void watch_tray_host();
    bool tray_host_present() const;

    void on_second_instance(const platform::Handover& h);

    const StartFlags& start_flags() const { return flags_; }
    // The program's call context (settings, folders, ...), built at start
    // before the first window.
    const Context& calls() const { return *calls_; }
    WebKitWebContext* context() const { return context_; }
    std::vector<std::string> window_labels() const;

    // Close request of a window (the page's close, the window manager's).
    bool on_close_request(AppWindow* win);  // true: the close was stopped
    void on_destroyed(AppWindow* win);

private:
    Shell() = default;
    void setup_context();
    void app_setup();

    StartFlags flags_;
    std::shared_ptr<const Context> calls_;
    std::unique_ptr<Dispatcher> dispatcher_;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<AppWindow>> windows_;
    std::optional<platform::SingleInstance> single_;
    int exit_code_ = 0;
    bool quitting_ = false;
};

// Monitor description in physical pixels.
Json monitor_json(GdkMonitor* m);

// The effective values of the settings that the page reads, by name (null:
// not configured): the answer of "app.page_settings", also handed to the page
// before its scripts run (see make_webview).
Json page_settings_values(const Settings& settings);

}  // namespace halvane::app
