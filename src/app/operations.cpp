// The framework operations that pages use: window handling, events, web-view
// windows, application identity, URL opening, dialogs, start at login, the
// developer tools and the log. The permission check has been done.
#include <memory>
#include <thread>

#include "app/gobject.hpp"
#include "app/shell.hpp"
#include "core/flags.hpp"
#include "core/logging.hpp"
#include "core/settings.hpp"
#include "platform/autostart.hpp"
#include "platform/opener.hpp"

namespace halvane::app {

namespace {

bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    return true;
}

std::string str_arg(const Json& args, const char* key, const std::string& fallback = {}) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<int> int_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    if (v < -100000 || v > 100000) return std::nullopt;
    return static_cast<int>(v);
}

bool bool_arg(const Json& args, const char* key, bool fallback) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

Json size_json(int w, int h, int scale) { return Json{{"width", w * scale}, {"height", h * scale}}; }

GdkMonitor* monitor_of(AppWindow* win) {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win->window));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win->window));
    if (gw) return gdk_display_get_monitor_at_window(d, gw);
    return gdk_display_get_primary_monitor(d);
}

GdkWindowEdge parse_edge(const std::string& e, bool& ok) {
    ok = true;
    if (e == "north" || e == "North") return GDK_WINDOW_EDGE_NORTH;
    if (e == "south" || e == "South") return GDK_WINDOW_EDGE_SOUTH;
    if (e == "east" || e == "East") return GDK_WINDOW_EDGE_EAST;
    if (e == "west" || e == "West") return GDK_WINDOW_EDGE_WEST;
    if (e == "north-east" || e == "NorthEast") return GDK_WINDOW_EDGE_NORTH_EAST;
    if (e == "north-west" || e == "NorthWest") return GDK_WINDOW_EDGE_NORTH_WEST;
    if (e == "south-east" || e == "SouthEast") return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (e == "south-west" || e == "SouthWest") return GDK_WINDOW_EDGE_SOUTH_WEST;
    ok = false;
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

void window_operation(Shell& shell, AppWindow* win, const std::string& name, const Json& args, const OpReply& reply) {
    GtkWindow* w = win->window;
    GtkWidget* widget = GTK_WIDGET(w);
    const int scale = gtk_widget_get_scale_factor(widget);
    auto done = [&] { reply(true, nullptr); };
    if (name == "show") {
        gtk_widget_show(widget);
        return done();
    }
    if (name == "hide") {
        gtk_widget_hide(widget);
        return done();
    }
    if (name == "close") {
        // Goes through the close request like a window-manager close.
        gtk_window_close(w);
        return done();
    }
    if (name == "minimize") {
        gtk_window_iconify(w);
        return done();
    }
    if (name == "maximize") {
        gtk_window_maximize(w);
        return done();
    }
    if (name == "unmaximize") {
        gtk_window_unmaximize(w);
        return done();
    }
    if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
        if (name == "internal_toggle_maximize" && !gtk_window_get_resizable(w)) return done();
        if (win->state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
        return done();
    }
    if (name == "set_focus") {
        gtk_window_present(w);
        return done();
    }
    if (name == "set_title") {
        gtk_window_set_title(w, str_arg(args, "title").c_str());
        return done();
    }
    if (name == "title") {
        const char* t = gtk_window_get_title(w);
        return reply(true, t ? t : "");
    }
    if (name == "start_dragging") {
        if (win->state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(w);
        gtk_window_begin_move_drag(w, win->press_button ? static_cast<int>(win->press_button) : 1,
                                   static_cast<int>(win->press_x), static_cast<int>(win->press_y),
                                   win->press_time ? win->press_time : GDK_CURRENT_TIME);
        return done();
    }
    if (name == "start_resize_dragging") {
        bool ok = false;
        GdkWindowEdge edge = parse_edge(str_arg(args, "edge", str_arg(args, "value")), ok);
        if (!ok) return reply(false, "invalid resize edge");
        gtk_window_begin_resize_drag(w, edge, win->press_button ? static_cast<int>(win->press_button) : 1,
                                     static_cast<int>(win->press_x), static_cast<int>(win->press_y),
                                     win->press_time ? win->press_time : GDK_CURRENT_TIME);
        return done();
    }
    if (name == "is_maximized") return reply(true, (win->state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    if (name == "is_minimized") return reply(true, (win->state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (name == "is_fullscreen") return reply(true, (win->state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (name == "is_visible") return reply(true, gtk_widget_get_visible(widget) != 0);
    if (name == "is_focused") return reply(true, gtk_window_is_active(w) != 0);
    if (name == "is_decorated") return reply(true, win->decorated);
    if (name == "is_resizable" || name == "is_maximizable") return reply(true, gtk_window_get_resizable(w) != 0);
    if (name == "is_minimizable" || name == "is_closable" || name == "is_enabled") return reply(true, true);
    if (name == "is_always_on_top") return reply(true, (win->state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (name == "inner_size" || name == "outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return reply(true, size_json(width, height, scale));
    }
    if (name == "inner_position" || name == "outer_position") {
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        return reply(true, Json{{"x", x * scale}, {"y", y * scale}});
    }
    if (name == "scale_factor") return reply(true, scale);
    if (name == "current_monitor") return reply(true, monitor_json(monitor_of(win)));
    if (name == "primary_monitor") return reply(true, monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(widget))));
    if (name == "available_monitors") {
        GdkDisplay* d = gtk_widget_get_display(widget);
        Json list = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
        return reply(true, list);
    }
    if (name == "monitor_from_point") {
        auto x = int_arg(args, "x"), y = int_arg(args, "y");
        if (!x || !y) return reply(false, "invalid point");
        return reply(true, monitor_json(gdk_display_get_monitor_at_point(gtk_widget_get_display(widget), *x / scale, *y / scale)));
    }
    if (name == "cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
        int x = 0, y = 0;
        if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        return reply(true, Json{{"x", x * scale}, {"y", y * scale}});
    }
    if (name == "theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return reply(true, dark ? "dark" : "light");
    }
    if (name == "get_all_windows") return reply(true, shell.window_labels());
    reply(false, "window." + name + " is not available");
}

// Runs a blocking piece of work off the main thread.
void in_background(std::function<std::pair<bool, Json>()> work, OpReply reply) {
    std::thread([work = std::move(work), reply = std::move(reply)] {
        auto [ok, v] = work();
        reply(ok, v);
    }).detach();
}

void dialog_operation(AppWindow* win, const std::string& name, const Json& args, OpReply reply) {
    if (name == "open" || name == "save") {
        bool directory = bool_arg(args, "directory", false);
        bool multiple = bool_arg(args, "multiple", false);
        GtkFileChooserAction action = name == "save"  ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory     ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
        std::string title = str_arg(args, "title", directory ? "Select folder" : name == "save" ? "Save" : "Open");
        GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title.c_str(), win->window, action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
        gtk_file_chooser_set_select_multiple(chooser, multiple && name == "open");
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (auto dp = str_arg(args, "defaultPath"); !dp.empty()) {
            if (g_file_test(dp.c_str(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dp.c_str());
            else if (name == "save") gtk_file_chooser_set_current_name(chooser, dp.c_str());
            else gtk_file_chooser_set_filename(chooser, dp.c_str());
        }
        auto* boxed = new OpReply(std::move(reply));
        g_object_set_data_full(G_OBJECT(dlg), "halvane-reply", boxed, [](gpointer p) { delete static_cast<OpReply*>(p); });
        g_object_set_data(G_OBJECT(dlg), "halvane-multiple", GINT_TO_POINTER(multiple && name == "open"));
        g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                             // The dialog's own reference, taken at its creation, ends here.
                             auto owned = adopt_gobject(d);
                             auto* r = static_cast<OpReply*>(g_object_get_data(G_OBJECT(d), "halvane-reply"));
                             bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "halvane-multiple")) != 0;
                             Json result = nullptr;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                                 Json list = Json::array();
                                 for (GSList* l = files; l; l = l->next) list.push_back(static_cast<char*>(l->data));
                                 g_slist_free_full(files, g_free);
                                 result = many ? list : (list.empty() ? Json(nullptr) : list[0]);
                             }
                             (*r)(true, result);
                         }),
                         nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
        return;
    }
    // message, ask, confirm
    std::string message = str_arg(args, "message");
    std::string title = str_arg(args, "title", "Halvane");
    std::string kind = str_arg(args, "kind", "info");
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    GtkButtonsType buttons = name == "ask" ? GTK_BUTTONS_YES_NO : name == "confirm" ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK;
    GtkWidget* dlg = gtk_message_dialog_new(win->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons,
                                            "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
    auto* boxed = new OpReply(std::move(reply));
    g_object_set_data_full(G_OBJECT(dlg), "halvane-reply", boxed, [](gpointer p) { delete static_cast<OpReply*>(p); });
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                         auto* r = static_cast<OpReply*>(g_object_get_data(G_OBJECT(d), "halvane-reply"));
                         (*r)(true, response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     nullptr);
    gtk_widget_show(dlg);
}

// The system clipboard: plain text in and out.
void clipboard_operation(const std::string& name, const Json& args, OpReply reply) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (name == "write_text") {
        std::string text = str_arg(args, "text");
        gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
        gtk_clipboard_store(cb);
        return reply(true, nullptr);
    }
    if (name == "read_text") {
        auto* boxed = new OpReply(std::move(reply));
        gtk_clipboard_request_text(
            cb,
            +[](GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<OpReply> r(static_cast<OpReply*>(data));
                (*r)(true, text ? Json(std::string(text)) : Json(nullptr));
            },
            boxed);
        return;
    }
    reply(false, "clipboard." + name + " is not available in this shell");
}

}  // namespace

void Shell::run_operation(AppWindow* win, const std::string& op, const OJson& args_in, OpReply reply) {
    const Json args = args_in.is_object() ? Json(args_in) : Json::object();
    const auto dot = op.find('.');
    const std::string family = op.substr(0, dot), name = op.substr(dot + 1);

    if (family == "window") {
        // The main window may name another window ("label") to act on it,
        // as the dashboard does to bring the chat window forward.
        AppWindow* target = win;
        if (args.contains("label") && args["label"].is_string() && name != "get_all_windows") {
            const std::string label = args["label"].get<std::string>();
            if (label != win->label) {
                if (win->label != "main") return reply(false, "window." + name + " on another window is not allowed");
                target = find(label);
                if (!target) return reply(false, "window not found: " + label);
            }
        }
        return window_operation(*this, target, name, args, reply);
    }

    if (family == "event") {
        std::string event = str_arg(args, "event");
        if (!valid_event_name(event))
            return reply(false, "invalid event name: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed");
        if (name == "listen") {
            win->listens.insert(event);
            return reply(true, nullptr);
        }
        if (name == "unlisten") {
            win->listens.erase(event);
            return reply(true, nullptr);
        }
        // The page's payload travels on with its members in the page's order.
        OJson payload = args_in.is_object() && args_in.contains("payload") ? args_in["payload"] : OJson(nullptr);
        if (name == "emit") {
            deliver_event(event, payload);
            return reply(true, nullptr);
        }
        if (name == "emit_to") {
            std::string target = str_arg(args, "target");
            deliver_event(event, payload, &target);
            return reply(true, nullptr);
        }
    }

    if (family == "app") {
        if (name == "version") return reply(true, HALVANE_VERSION);
        if (name == "name") return reply(true, "Halvane");
        if (name == "identifier") return reply(true, "com.quollen.korvex");
        if (name == "bundle_type") return reply(true, nullptr);
        if (name == "page_settings") {
            // The effective values of the settings that the page reads.
            Json values = Json::object();
            for (const auto& setting : settings::page_setting_names()) {
                auto v = settings::get(setting);
                values[setting] = v ? Json(*v) : Json(nullptr);
            }
            return reply(true, values);
        }
        if (name == "framework_version")
            return reply(true, std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                                   "." + std::to_string(webkit_get_micro_version()));
    }

    if (family == "shell" && name == "open") {
        std::string target = str_arg(args, "path", str_arg(args, "url"));
        if (!shell_open_allowed(target)) return reply(false, shell_open_refusal_text(target));
        return in_background(
            [target] {
                auto r = platform::open_with_default(target);
                return r ? std::pair<bool, Json>{true, nullptr} : std::pair<bool, Json>{false, r.error()};
            },
            std::move(reply));
    }

    if (family == "autostart") {
        if (name == "enable") {
            auto r = platform::enable_autostart();
            return r ? reply(true, nullptr) : reply(false, r.error());
        }
        if (name == "disable") {
            auto r = platform::disable_autostart();
            return r ? reply(true, nullptr) : reply(false, r.error());
        }
        if (name == "is_enabled") {
            auto r = platform::is_autostart_enabled();
            return r ? reply(true, *r) : reply(false, r.error());
        }
    }

    if (family == "dialog") return dialog_operation(win, name, args, std::move(reply));
    if (family == "clipboard") return clipboard_operation(name, args, std::move(reply));

    if (family == "webview") {
        if (name == "create_webview_window") {
            WindowOptions o;
            o.label = str_arg(args, "label");
            o.url = str_arg(args, "url", "index.html");
            o.title = str_arg(args, "title", "");
            o.width = int_arg(args, "width").value_or(800);
            o.height = int_arg(args, "height").value_or(600);
            o.x = int_arg(args, "x");
            o.y = int_arg(args, "y");
            o.center = bool_arg(args, "center", !o.x);
            o.resizable = bool_arg(args, "resizable", true);
            o.decorations = bool_arg(args, "decorations", true);
            o.transparent = bool_arg(args, "transparent", false);
            o.always_on_top = bool_arg(args, "alwaysOnTop", false);
            o.skip_taskbar = bool_arg(args, "skipTaskbar", false);
            o.focus = bool_arg(args, "focus", true);
            o.visible = bool_arg(args, "visible", true);
            auto created = create_window(o);
            return created ? reply(true, nullptr) : reply(false, created.error());
        }
        if (name == "get_all_webviews") {
            Json list = Json::array();
            for (const auto& label : window_labels()) list.push_back(Json{{"label", label}, {"windowLabel", label}});
            return reply(true, list);
        }
        if (name == "internal_toggle_devtools") {
            if (!flags::devtools_enabled.load()) return reply(false, "developer tools are not enabled");
            WebKitWebInspector* inspector = webkit_web_view_get_inspector(win->view);
            if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
            else webkit_web_inspector_show(inspector);
            return reply(true, nullptr);
        }
        if (name == "webview_position") return reply(true, Json{{"x", 0}, {"y", 0}});
        if (name == "webview_size") {
            const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(win->view));
            return reply(true, size_json(gtk_widget_get_allocated_width(GTK_WIDGET(win->view)),
                                         gtk_widget_get_allocated_height(GTK_WIDGET(win->view)), scale));
        }
    }

    if (family == "log" && name == "log") {
        int level = int_arg(args, "level").value_or(3);
        std::string message = str_arg(args, "message");
        auto& lg = log::get("webview:" + win->label);
        switch (level) {
            case 1: lg.trace("{}", message); break;
            case 2: lg.debug("{}", message); break;
            case 4: lg.warn("{}", message); break;
            case 5: lg.error("{}", message); break;
            default: lg.info("{}", message); break;
        }
        return reply(true, nullptr);
    }

    reply(false, op + " is not available in this shell");
}

}  // namespace halvane::app
