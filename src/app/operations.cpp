// The framework operations that pages use: window handling, events, web-view
// windows, application identity, URL opening, dialogs, start at login, the
// clipboard, the developer tools and the log. Each handler is bound to its
// line of app/operation_table.inc; the permission check has been done and the
// arguments are decoded before a handler runs.
#include <cmath>
#include <memory>
#include <thread>

#include "app/gobject.hpp"
#include "app/operation_args.hpp"
#include "app/operation_table.hpp"
#include "app/shell.hpp"
#include "core/flags.hpp"
#include "core/logging.hpp"
#include "core/settings.hpp"
#include "platform/autostart.hpp"
#include "platform/opener.hpp"

namespace halvane::app {

// Each page setting gets a key, with null for one that has no value, so the page can tell an unset
// setting from an unknown one.
Json page_settings_values(const Settings& settings) {
    Json values = Json::object();
    for (const auto& setting : settings::page_setting_names()) {
        auto v = settings.get(setting);
        values[setting] = v ? Json(*v) : Json(nullptr);
    }
    return values;
}

namespace {

// One operation call: the window it acts on, the call's arguments as sent
// (members in the page's order) and its answer.
struct OpCall {
    Shell& shell;
    // The window acted on, which for window operations may differ from the one that called.
    AppWindow* win;
    // A reference to the caller's object, good only while the handler runs. Work that ends later
    // must copy what it needs.
    const OJson& raw;
    // Handlers that answer later move this out; after that, done, answer and refuse must not be
    // used on the call.
    OpReply reply;

    // Success without a value reaches the page as null.
    void done() const { reply(true, nullptr); }
    void answer(const OJson& v) const { reply(true, v); }
    void refuse(const std::string& text) const { reply(false, text); }
};

// An empty name is refused as well, although the error text speaks only of characters.
bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_'))
            return false;
    return true;
}

// Shared by the four event handlers, so that they refuse a bad name with the same words.
constexpr const char* kBadEventName =
    "invalid event name: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed";

// A coordinate or size from the page, rounded; nullopt outside +-100000.
std::optional<int> pixels(std::optional<double> v) {
    // The finite test is needed for NaN, which passes both range comparisons and has no integer
    // value. Both limits are accepted; 12.5 becomes 13 and -12.5 becomes -13, since lround rounds
    // halves away from zero.
    if (!v || !std::isfinite(*v) || *v < -100000 || *v > 100000) return std::nullopt;
    return static_cast<int>(std::lround(*v));
}

// GTK counts in logical units and the page is answered in device pixels: 800 by 600 at scale 2
// gives 1600 by 1200.
Json size_json(int w, int h, int scale) {
    return Json{{"width", w * scale}, {"height", h * scale}};
}

GdkMonitor* monitor_of(AppWindow* win) {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win->window));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win->window));
    // A widget has no GdkWindow before it is realized; until then the primary monitor stands in.
    if (gw) return gdk_display_get_monitor_at_window(d, gw);
    return gdk_display_get_primary_monitor(d);
}

std::optional<GdkWindowEdge> parse_edge(const std::string& e) {
    // Both spellings of an edge are listed, and the comparison is exact: "north" and "North"
    // match, "NORTH" does not.
    static constexpr std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
        {"north", GDK_WINDOW_EDGE_NORTH},
        {"North", GDK_WINDOW_EDGE_NORTH},
        {"south", GDK_WINDOW_EDGE_SOUTH},
        {"South", GDK_WINDOW_EDGE_SOUTH},
        {"east", GDK_WINDOW_EDGE_EAST},
        {"East", GDK_WINDOW_EDGE_EAST},
        {"west", GDK_WINDOW_EDGE_WEST},
        {"West", GDK_WINDOW_EDGE_WEST},
        {"north-east", GDK_WINDOW_EDGE_NORTH_EAST},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
        {"north-west", GDK_WINDOW_EDGE_NORTH_WEST},
        {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
        {"south-east", GDK_WINDOW_EDGE_SOUTH_EAST},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
        {"south-west", GDK_WINDOW_EDGE_SOUTH_WEST},
        {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
    };
    for (const auto& [name, edge] : kEdges)
        if (name == e) return edge;
    return std::nullopt;
}

// Runs a blocking piece of work off the main thread; the answer is posted back.
void in_background(std::function<std::pair<bool, Json>()> work, OpReply reply) {
    // The thread is detached and outlives the handler, so the work and the reply move into it and
    // the work must own its data. The reply is called on this thread, not on the main one.
    std::thread([work = std::move(work), reply = std::move(reply)] {
        auto [ok, v] = work();
        reply(ok, v);
    }).detach();
}

GtkWindow* gw(const OpCall& c) {
    return c.win->window;
}
GtkWidget* gwidget(const OpCall& c) {
    return GTK_WIDGET(c.win->window);
}
// The factor between GTK's logical units and device pixels, a whole number.
int scale_of(const OpCall& c) {
    return gtk_widget_get_scale_factor(gwidget(c));
}
// Reads the state recorded in the window's record and does not ask GTK, so it is as fresh as the
// last recorded change.
bool has_state(const OpCall& c, GdkWindowState s) {
    return (c.win->state & s) != 0;
}
// A zero means that no press was recorded; the drag then counts as one with button 1, the primary
// button.
int press_button(const OpCall& c) {
    return c.win->press_button ? static_cast<int>(c.win->press_button) : 1;
}
// GDK_CURRENT_TIME stands in where there is no recorded press time.
guint32 press_time(const OpCall& c) {
    return c.win->press_time ? c.win->press_time : GDK_CURRENT_TIME;
}

// ---- application ------------------------------------------------------------

void app_bundle_type(OpCall& c, const NoArgs&) {
    // The answer is a null value, not a refusal.
    c.answer(nullptr);
}
void app_framework_version(OpCall& c, const NoArgs&) {
    // These functions tell the version of the WebKit library in use at run time, not the one of
    // the headers compiled against.
    c.answer(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
             std::to_string(webkit_get_micro_version()));
}
void app_identifier(OpCall& c, const NoArgs&) {
    c.answer("com.quollen.korvex");
}
void app_name(OpCall& c, const NoArgs&) {
    c.answer("Halvane");
}
void app_page_settings(OpCall& c, const NoArgs&) {
    c.answer(page_settings_values(Shell::instance().calls().settings));
}
void app_version(OpCall& c, const NoArgs&) {
    c.answer(HALVANE_VERSION);
}

// ---- start at login -----------------------------------------------------------

void autostart_disable(OpCall& c, const NoArgs&) {
    // The three start-at-login handlers turn the platform's result straight into the answer, with
    // its error text as the refusal.
    auto r = platform::disable_autostart(Shell::instance().calls().paths);
    r ? c.done() : c.refuse(r.error());
}
void autostart_enable(OpCall& c, const NoArgs&) {
    auto r = platform::enable_autostart(Shell::instance().calls().paths);
    r ? c.done() : c.refuse(r.error());
}
void autostart_is_enabled(OpCall& c, const NoArgs&) {
    // A check that fails is refused, so the page does not mistake it for "disabled".
    auto r = platform::is_autostart_enabled(Shell::instance().calls().paths);
    r ? c.answer(*r) : c.refuse(r.error());
}

// ---- clipboard (plain text) -------------------------------------------------

void clipboard_read_text(OpCall& c, const NoArgs&) {
    // GTK delivers the text later through a callback that carries one pointer, when this call is
    // already over. The reply therefore moves to the heap.
    auto* boxed = new OpReply(std::move(c.reply));
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        +[](GtkClipboard*, const gchar* text, gpointer data) {
            // Takes the box back, so it is freed after the reply. A clipboard without text answers
            // null, which differs from an empty string.
            std::unique_ptr<OpReply> r(static_cast<OpReply*>(data));
            (*r)(true, text ? Json(std::string(text)) : Json(nullptr));
        },
        boxed);
}
void clipboard_write_text(OpCall& c, const ClipboardTextArgs& a) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The length is passed along, so GTK need not look for a terminating zero.
    gtk_clipboard_set_text(cb, a.text.c_str(), static_cast<gint>(a.text.size()));
    // Asks GTK to keep the text available after the application has quit.
    gtk_clipboard_store(cb);
    c.done();
}

// ---- native dialogs -----------------------------------------------------------

void file_dialog(OpCall& c, const FileDialogArgs& a, bool save) {
    const bool directory = a.directory.value_or(false);
    // Saving names one file, so multiple is ignored there.
    const bool multiple = a.multiple.value_or(false) && !save;
    // Saving is tested first and so wins over directory.
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = a.title.value_or(directory ? "Select folder" : save ? "Save" : "Open");
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title.c_str(), gw(c), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // Matters for saving, where GTK then asks before an existing file is chosen.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // An empty path counts as absent. An existing directory becomes the starting folder in both
    // modes; other paths are treated by mode.
    if (const std::string dp = a.defaultPath.value_or(""); !dp.empty()) {
        if (g_file_test(dp.c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(chooser, dp.c_str());
        else if (save)
            gtk_file_chooser_set_current_name(chooser, dp.c_str());
        else
            gtk_file_chooser_set_filename(chooser, dp.c_str());
    }
    auto* boxed = new OpReply(std::move(c.reply));
    // The dialog owns the reply from here on: GLib deletes it with the dialog, even if no response
    // ever came.
    g_object_set_data_full(G_OBJECT(dlg), "halvane-reply", boxed, [](gpointer p) { delete static_cast<OpReply*>(p); });
    g_object_set_data(G_OBJECT(dlg), "halvane-multiple", GINT_TO_POINTER(multiple));
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                         // The dialog's own reference, taken at its creation, ends here.
                         auto owned = adopt_gobject(d);
                         // Borrowed from the dialog. It stays valid for the call below because
                         // `owned` lets go of the dialog only at the end of this function.
                         auto* r = static_cast<OpReply*>(g_object_get_data(G_OBJECT(d), "halvane-reply"));
                         bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "halvane-multiple")) != 0;
                         // Cancelling or closing the dialog answers null and is not an error.
                         Json result = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // The list and its strings belong to the caller, so both are freed
                             // once the paths are copied into the JSON array.
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             Json list = Json::array();
                             for (GSList* l = files; l; l = l->next) list.push_back(static_cast<char*>(l->data));
                             g_slist_free_full(files, g_free);
                             // The shape follows the request, not the number of files: one chosen
                             // file is an array of one with multiple, and a plain string without
                             // it.
                             result = many ? list : (list.empty() ? Json(nullptr) : list[0]);
                         }
                         (*r)(true, result);
                     }),
                     nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
    // Returns at once; the page gets its answer from the response handler above.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

void message_dialog(OpCall& c, const MessageDialogArgs& a, GtkButtonsType buttons) {
    const std::string kind = a.kind.value_or("info");
    // A kind other than error and warning is shown as info.
    GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                          : kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
    // The message goes through "%s" because GTK takes a printf format here; a percent sign in the
    // page's text would otherwise be read as a directive.
    GtkWidget* dlg = gtk_message_dialog_new(gw(c), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            type, buttons, "%s", a.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), a.title.value_or("Halvane").c_str());
    auto* boxed = new OpReply(std::move(c.reply));
    // Tied to the dialog's life, so the reply is also freed when the parent window takes the
    // dialog down with it.
    g_object_set_data_full(G_OBJECT(dlg), "halvane-reply", boxed, [](gpointer p) { delete static_cast<OpReply*>(p); });
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                         // Yes and OK answer true; No, Cancel and closing the dialog answer false.
                         auto* r = static_cast<OpReply*>(g_object_get_data(G_OBJECT(d), "halvane-reply"));
                         (*r)(true, response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
                         // Must come after the reply, since destroying the dialog can free it.
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     nullptr);
    gtk_widget_show(dlg);
}

void dialog_ask(OpCall& c, const MessageDialogArgs& a) {
    message_dialog(c, a, GTK_BUTTONS_YES_NO);
}
void dialog_confirm(OpCall& c, const MessageDialogArgs& a) {
    message_dialog(c, a, GTK_BUTTONS_OK_CANCEL);
}
// With a single button, false means that the dialog was closed without pressing OK.
void dialog_message(OpCall& c, const MessageDialogArgs& a) {
    message_dialog(c, a, GTK_BUTTONS_OK);
}
void dialog_open(OpCall& c, const FileDialogArgs& a) {
    file_dialog(c, a, false);
}
void dialog_save(OpCall& c, const FileDialogArgs& a) {
    file_dialog(c, a, true);
}

// ---- events -------------------------------------------------------------------

// The page's payload travels on with its members in the page's order.
OJson payload_of(const OpCall& c) {
    // Read from the raw call and not from the decoded record, whose Json does not keep the page's
    // member order. A call without a payload sends null.
    return c.raw.is_object() && c.raw.contains("payload") ? c.raw["payload"] : OJson(nullptr);
}

// The name is checked before delivery, so a refused event reaches no window.
void event_emit(OpCall& c, const EmitArgs& a) {
    if (!valid_event_name(a.event)) return c.refuse(kBadEventName);
    c.shell.deliver_event(a.event, payload_of(c));
    c.done();
}
// The third argument narrows the delivery to the named target; event_emit leaves it out.
void event_emit_to(OpCall& c, const EmitToArgs& a) {
    if (!valid_event_name(a.event)) return c.refuse(kBadEventName);
    c.shell.deliver_event(a.event, payload_of(c), &a.target);
    c.done();
}
void event_listen(OpCall& c, const EventArgs& a) {
    if (!valid_event_name(a.event)) return c.refuse(kBadEventName);
    // The subscription is kept on the window's own record, under the exact event name.
    c.win->listens.insert(a.event);
    c.done();
}
void event_unlisten(OpCall& c, const EventArgs& a) {
    if (!valid_event_name(a.event)) return c.refuse(kBadEventName);
    // Erasing a name that was not listened to changes nothing and still succeeds.
    c.win->listens.erase(a.event);
    c.done();
}

// ---- log, shell ---------------------------------------------------------------

void log_log(OpCall& c, const LogArgs& a) {
    // A log line, not a document: the log file's room stays for lines that matter.
    constexpr size_t kMaxPageLogBytes = 64 * 1024;
    // Counts bytes, not characters: 65536 pass and 65537 are refused. A refused message is not
    // logged in part.
    if (a.message.size() > kMaxPageLogBytes)
        return c.refuse(
            detail::argument_error("log.log", "message", fmt::format("longer than {} bytes", kMaxPageLogBytes)));
    // Each window logs under its own name, so lines can be traced to the page that wrote them.
    auto& lg = log::get("webview:" + c.win->label);
    switch (a.level) {
        case 1:
            // The page's text is an argument and not the format string, here and below, so braces
            // in it are printed as they are.
            lg.trace("{}", a.message);
            break;
        case 2:
            lg.debug("{}", a.message);
            break;
        case 4:
            lg.warn("{}", a.message);
            break;
        case 5:
            lg.error("{}", a.message);
            break;
        // Level 3 lands here, together with 0 and numbers above 5.
        default:
            lg.info("{}", a.message);
            break;
    }
    c.done();
}

void shell_open(OpCall& c, const OpenArgs& a) {
    // Tested before the thread starts, so a refused target gets its answer at once and is not
    // handed to the platform.
    if (!shell_open_allowed(a.path)) return c.refuse(shell_open_refusal_text(a.path));
    // Opening may block, so it leaves the main thread. The target is copied into the work because
    // the arguments are gone once this handler returns.
    in_background(
        [target = a.path] {
            auto r = platform::open_with_default(target);
            return r ? std::pair<bool, Json>{true, nullptr} : std::pair<bool, Json>{false, r.error()};
        },
        std::move(c.reply));
}

// ---- web views ----------------------------------------------------------------

void webview_create_webview_window(OpCall& c, const CreateWindowArgs& a) {
    WindowOptions o;
    o.label = a.label;
    o.url = a.url.value_or("index.html");
    o.title = a.title.value_or("");
    // An absent, non-finite or out-of-range size takes the default: a width of 200000 gives 800,
    // not the limit.
    o.width = pixels(a.width).value_or(800);
    o.height = pixels(a.height).value_or(600);
    o.x = pixels(a.x);
    o.y = pixels(a.y);
    // An explicit center wins. Otherwise only x decides: with x = 10 the window is not centred,
    // with y alone it is.
    o.center = a.center.value_or(!o.x);
    o.resizable = a.resizable.value_or(true);
    o.decorations = a.decorations.value_or(true);
    o.transparent = a.transparent.value_or(false);
    o.always_on_top = a.alwaysOnTop.value_or(false);
    o.skip_taskbar = a.skipTaskbar.value_or(false);
    o.focus = a.focus.value_or(true);
    o.visible = a.visible.value_or(true);
    // The options are complete at this point; a failure comes back as the error text of
    // create_window.
    auto created = c.shell.create_window(o);
    created ? c.done() : c.refuse(created.error());
}
void webview_get_all_webviews(OpCall& c, const NoArgs&) {
    Json list = Json::array();
    // Each window stands for one web view here, so the same label serves for both.
    for (const auto& label : c.shell.window_labels()) list.push_back(Json{{"label", label}, {"windowLabel", label}});
    c.answer(list);
}
void webview_internal_toggle_devtools(OpCall& c, const NoArgs&) {
    // The flag is read at each call, so a change takes effect without rebuilding the page.
    if (!flags::devtools_enabled.load()) return c.refuse("developer tools are not enabled");
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(c.win->view);
    // WebKit answers the view that displays the inspector, or null when there is none; that tells
    // which way to toggle.
    if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
    c.done();
}
void webview_webview_position(OpCall& c, const NoArgs&) {
    // Always the origin, without asking the widget.
    c.answer(Json{{"x", 0}, {"y", 0}});
}
void webview_webview_size(OpCall& c, const NoArgs&) {
    // Measures the view itself, not its window, so other widgets in the window do not count.
    GtkWidget* view = GTK_WIDGET(c.win->view);
    c.answer(size_json(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view),
                       gtk_widget_get_scale_factor(view)));
}

// ---- windows ------------------------------------------------------------------

void window_available_monitors(OpCall& c, const WindowTarget&) {
    GdkDisplay* d = gtk_widget_get_display(gwidget(c));
    Json list = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    c.answer(list);
}
// The answer confirms the request, not the closing: GTK closes the window later, so the record is
// still there for the reply.
void window_close(OpCall& c, const WindowTarget&) {
    // Goes through the close request like a window-manager close.
    gtk_window_close(gw(c));
    c.done();
}
void window_current_monitor(OpCall& c, const WindowTarget&) {
    c.answer(monitor_json(monitor_of(c.win)));
}
void window_cursor_position(OpCall& c, const WindowTarget&) {
    // The pointer position comes in logical units, so it is multiplied by the scale of the window
    // acted on.
    const int scale = scale_of(c);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(gwidget(c)));
    int x = 0, y = 0;
    // Without a seat the position stays 0, 0.
    if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    c.answer(Json{{"x", x * scale}, {"y", y * scale}});
}
// Answers plain labels. run_operation exempts it from the label lookup, since it concerns no
// single window.
void window_get_all_windows(OpCall& c, const WindowTarget&) {
    c.answer(c.shell.window_labels());
}
void window_hide(OpCall& c, const WindowTarget&) {
    gtk_widget_hide(gwidget(c));
    c.done();
}
// GTK's position in logical units times the scale: 100, 50 at scale 2 answers 200, 100.
void window_inner_position(OpCall& c, const WindowTarget&) {
    const int scale = scale_of(c);
    int x = 0, y = 0;
    gtk_window_get_position(gw(c), &x, &y);
    c.answer(Json{{"x", x * scale}, {"y", y * scale}});
}
void window_inner_size(OpCall& c, const WindowTarget&) {
    int width = 0, height = 0;
    // The size GTK holds for the window, without the window manager's frame.
    gtk_window_get_size(gw(c), &width, &height);
    c.answer(size_json(width, height, scale_of(c)));
}
// Decides by the recorded state, which changes only once the window manager's answer has come in.
void window_toggle_maximize(OpCall& c, const WindowTarget&) {
    if (has_state(c, GDK_WINDOW_STATE_MAXIMIZED))
        gtk_window_unmaximize(gw(c));
    else
        gtk_window_maximize(gw(c));
    c.done();
}
void window_internal_toggle_maximize(OpCall& c, const WindowTarget& a) {
    // A window of fixed size is left alone, and the page still gets a success.
    if (!gtk_window_get_resizable(gw(c))) return c.done();
    window_toggle_maximize(c, a);
}
void window_is_always_on_top(OpCall& c, const WindowTarget&) {
    c.answer(has_state(c, GDK_WINDOW_STATE_ABOVE));
}
// Constant, like the answers for enabled and minimizable below: the shell keeps no such state per
// window.
void window_is_closable(OpCall& c, const WindowTarget&) {
    c.answer(true);
}
void window_is_decorated(OpCall& c, const WindowTarget&) {
    c.answer(c.win->decorated);
}
void window_is_enabled(OpCall& c, const WindowTarget&) {
    c.answer(true);
}
void window_is_focused(OpCall& c, const WindowTarget&) {
    c.answer(gtk_window_is_active(gw(c)) != 0);
}
void window_is_fullscreen(OpCall& c, const WindowTarget&) {
    c.answer(has_state(c, GDK_WINDOW_STATE_FULLSCREEN));
}
// Follows resizable, the same condition that window_internal_toggle_maximize tests.
void window_is_maximizable(OpCall& c, const WindowTarget&) {
    c.answer(gtk_window_get_resizable(gw(c)) != 0);
}
void window_is_maximized(OpCall& c, const WindowTarget&) {
    c.answer(has_state(c, GDK_WINDOW_STATE_MAXIMIZED));
}
void window_is_minimizable(OpCall& c, const WindowTarget&) {
    c.answer(true);
}
void window_is_minimized(OpCall& c, const WindowTarget&) {
    c.answer(has_state(c, GDK_WINDOW_STATE_ICONIFIED));
}
void window_is_resizable(OpCall& c, const WindowTarget&) {
    c.answer(gtk_window_get_resizable(gw(c)) != 0);
}
// Tells whether the widget is set to be shown; a minimized or covered window can still answer
// true.
void window_is_visible(OpCall& c, const WindowTarget&) {
    c.answer(gtk_widget_get_visible(gwidget(c)) != 0);
}
// A request to the window manager, which may decline it; the reply does not wait for the outcome.
void window_maximize(OpCall& c, const WindowTarget&) {
    gtk_window_maximize(gw(c));
    c.done();
}
void window_minimize(OpCall& c, const WindowTarget&) {
    gtk_window_iconify(gw(c));
    c.done();
}
void window_monitor_from_point(OpCall& c, const PointArgs& a) {
    auto x = pixels(a.x), y = pixels(a.y);
    // Refused instead of moved to the nearest limit, because a shifted point could name the wrong
    // monitor.
    if (!x || !y) return c.refuse("invalid point");
    const int scale = scale_of(c);
    // Device pixels go back to GTK's logical units by whole-number division: 301.4 is rounded to
    // 301 and gives 150 at scale 2.
    c.answer(
        monitor_json(gdk_display_get_monitor_at_point(gtk_widget_get_display(gwidget(c)), *x / scale, *y / scale)));
}
// Outer and inner answer the same, here and for the size below, so a change to the inner one
// changes both.
void window_outer_position(OpCall& c, const WindowTarget& a) {
    window_inner_position(c, a);
}
void window_outer_size(OpCall& c, const WindowTarget& a) {
    window_inner_size(c, a);
}
void window_primary_monitor(OpCall& c, const WindowTarget&) {
    c.answer(monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(gwidget(c)))));
}
void window_scale_factor(OpCall& c, const WindowTarget&) {
    c.answer(scale_of(c));
}
// Presenting also shows a hidden window and brings a minimized one back, where the window manager
// permits.
void window_set_focus(OpCall& c, const WindowTarget&) {
    gtk_window_present(gw(c));
    c.done();
}
void window_set_title(OpCall& c, const SetTitleArgs& a) {
    gtk_window_set_title(gw(c), a.title.c_str());
    c.done();
}
void window_show(OpCall& c, const WindowTarget&) {
    gtk_widget_show(gwidget(c));
    c.done();
}
void window_start_dragging(OpCall& c, const WindowTarget&) {
    // Taken out of the maximized state first, so that the move acts on a window of normal size.
    if (has_state(c, GDK_WINDOW_STATE_MAXIMIZED)) gtk_window_unmaximize(gw(c));
    // The page's call arrives after the mouse event, so the drag is started with the button,
    // position and time recorded for the press.
    gtk_window_begin_move_drag(gw(c), press_button(c), static_cast<int>(c.win->press_x),
                               static_cast<int>(c.win->press_y), press_time(c));
    c.done();
}
void window_start_resize_dragging(OpCall& c, const ResizeDragArgs& a) {
    // Parsed before GTK is called, so an unknown edge starts no drag.
    auto edge = parse_edge(a.edge);
    if (!edge) return c.refuse("invalid resize edge");
    gtk_window_begin_resize_drag(gw(c), *edge, press_button(c), static_cast<int>(c.win->press_x),
                                 static_cast<int>(c.win->press_y), press_time(c));
    c.done();
}
// Reports GTK's application-wide preference for a dark theme, which is the same for each window.
void window_theme(OpCall& c, const WindowTarget&) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    c.answer(dark ? "dark" : "light");
}
void window_title(OpCall& c, const WindowTarget&) {
    const char* t = gtk_window_get_title(gw(c));
    // GTK answers null for a window without a title; the page then gets an empty string.
    c.answer(t ? t : "");
}
void window_unmaximize(OpCall& c, const WindowTarget&) {
    gtk_window_unmaximize(gw(c));
    c.done();
}

// ---- the table's handlers ---------------------------------------------------------

using Runner = void (*)(OpCall&, const Json& args);

// Pairs an operation's name with the code that decodes its arguments and runs its handler.
struct Bound {
    std::string_view name;
    Runner run;  // nullptr: refused
};

// Comes from the same list as the table in app/operation_table.cpp, so both hold the same names in
// the same order. Decoding happens before the handler, and a bad argument refuses the call with
// the decoder's text.
constexpr Bound kBound[] = {
#define HALVANE_OPERATION(name, windows, Args, handler) \
    {name, +[](OpCall& c, const Json& args) {           \
         auto a = decode_args<Args>(name, &args);       \
         if (!a) return c.refuse(a.error().text);       \
         handler(c, *a);                                \
     }},
#define HALVANE_REFUSED(name, windows) {name, nullptr},
#include "app/operation_table.inc"
#undef HALVANE_OPERATION
#undef HALVANE_REFUSED
};

const Bound* bound(std::string_view name) {
    // The binary search needs name order; the static_assert in app/operation_table.cpp enforces it
    // for the shared list.
    auto it = std::lower_bound(std::begin(kBound), std::end(kBound), name,
                               [](const Bound& b, std::string_view n) { return b.name < n; });
    return it != std::end(kBound) && it->name == name ? &*it : nullptr;
}

}  // namespace

// Runs one call on the main path from page to handler: find the operation, require an object,
// choose the window, then decode and run. Each early return answers through `reply` itself, so the
// page also hears of a call that never reached its handler.
void Shell::run_operation(AppWindow* win, const std::string& op, const OJson& args_in, OpReply reply) {
    const Bound* b = bound(op);
    // A name that is not listed and one that is deliberately refused get the same answer.
    if (b == nullptr || b->run == nullptr) return reply(false, unavailable_text(op));
    if (!args_in.is_object()) return reply(false, "invalid args for command " + op + ": expected an object");
    // Decoding works on this copy, while args_in goes to the handler as `raw` with the page's
    // member order.
    const Json args = args_in;
    // The main window may name another window ("label") to act on it, as the
    // dashboard does to bring the chat window forward.
    AppWindow* target = win;
    if (op.starts_with("window.") && op != "window.get_all_windows") {
        // A label that is not text selects no window here and is left to the argument decoding.
        if (auto it = args.find("label"); it != args.end() && it->is_string()) {
            const std::string label = it->get<std::string>();
            // Naming itself is allowed to each window; only another label needs the main window.
            if (label != win->label) {
                const std::string name = op.substr(op.find('.') + 1);
                // Tested before the lookup, so other windows cannot learn from the answer which
                // labels exist.
                if (win->label != kMainWindow)
                    return reply(false, "window." + name + " on another window is not allowed");
                target = find(label);
                if (!target) return reply(false, "window not found: " + label);
            }
        }
    }
    // The reply moves into the call, so from here on only the handler may answer.
    OpCall call{*this, target, args_in, std::move(reply)};
    b->run(call, args);
}

}  // namespace halvane::app
