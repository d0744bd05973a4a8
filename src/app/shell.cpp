#include "app/shell.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <glob.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/ranges.h>

#include "app/assets.hpp"
#include "app/font_list.hpp"
#include "app/gobject.hpp"
#include "app/idle_release.hpp"
#include "app/webext/memory_release.hpp"
#include "commands/app_settings.hpp"
#include "core/command.hpp"
#include "core/events.hpp"
#include "core/flags.hpp"
#include "core/logging.hpp"
#include "core/settings.hpp"
#include "platform/context.hpp"
#include "platform/fileio.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "services/program_context.hpp"
#include "services/upgrade.hpp"

// The web-process extension (webext/), embedded by the build.
extern "C" const char halvane_webext_blob[];
extern "C" const char halvane_webext_blob_end[];

namespace halvane::app {

namespace {

spdlog::logger& logger() {
    return log::get("korvex_app_lib");
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    logger().error("[startup] {}", message);
    log::shutdown();
    std::_Exit(101);
}

// The 16 x 16 RGBA window icon: a round badge with a light ring, the four
// corner pixels transparent.
constexpr std::array<uint8_t, 16 * 16 * 4> make_icon() {
    std::array<uint8_t, 16 * 16 * 4> px{};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Squared distance from the centre (7.5, 7.5), in quarter pixels.
            int dx = 2 * x - 15, dy = 2 * y - 15;
            int d = dx * dx + dy * dy;
            uint8_t* p = &px[static_cast<size_t>((y * 16 + x) * 4)];
            if (d > 15 * 15 + 8) continue;  // outside the badge: transparent
            bool ring = d > 11 * 11 && d <= 13 * 13;
            bool core = d <= 5 * 5;
            p[0] = ring || core ? 0xF5 : 0xE0;
            p[1] = ring || core ? 0xF5 : 0x53;
            p[2] = ring || core ? 0xF5 : 0x3D;
            p[3] = 0xFF;
        }
    }
    return px;
}
constexpr std::array<uint8_t, 1024> kWindowIcon = make_icon();

// Everything the shell needs before the first window exists; fixed at build
// time and read-only afterwards.
struct AppContext {
    std::string identifier = platform::kAppIdentifier;
    std::string product_name = "Halvane";
    std::string version = HALVANE_VERSION;
    WindowOptions main_window;
    const std::array<uint8_t, 1024>* icon = &kWindowIcon;
    const AssetTable* assets = nullptr;
    const PermissionTable* permissions = nullptr;
};

AppContext create_generated_context(const AssetTable* assets) {
    AppContext ctx;
    WindowOptions& w = ctx.main_window;
    w.label = std::string(kMainWindow);
    w.url = "index.html";
    w.title = "Korvex Deployment Assistant";
    w.width = 908;
    w.height = 688;
    w.min_width = 820;
    w.min_height = 620;
    w.decorations = false;
    w.transparent = true;
    ctx.assets = assets;
    ctx.permissions = &PermissionTable::builtin();
    return ctx;
}

struct ContextJob {
    const AssetTable* assets;
    std::optional<AppContext> result;
};

void* run_generated_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->result = create_generated_context(job->assets);
    } catch (...) {
    }
    return nullptr;
}

// Builds the context on a start-up thread with an 8 MiB stack.
AppContext build_context() {
    ContextJob job{&embedded_assets(), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, run_generated_context, &job) != 0)
        fatal("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "the generated application context failed during creation\n");
        std::_Exit(101);
    }
    return std::move(*job.result);
}

AppContext* g_context = nullptr;

GdkPixbuf* icon_pixbuf() {
    // The pixbuf refers to the static pixel data; it is never freed.
    static GdkPixbuf* pb = gdk_pixbuf_new_from_data(g_context->icon->data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16,
                                                    16 * 4, nullptr, nullptr);
    return pb;
}

// ---- page events ------------------------------------------------------

class PageEventSink : public EventSink {
public:
    void emit(std::string_view event, const OJson& payload) override {
        std::string name(event);
        Shell::post([name = std::move(name), body = payload] { Shell::instance().deliver_event(name, body); });
    }
};

std::string js_literal(const OJson& v) {
    try {
        return v.dump(-1, ' ', true, Json::error_handler_t::replace);
    } catch (...) {
        return "null";
    }
}

// ---- the app's URI scheme -------------------------------------------------

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = g_context->assets->serve(path ? path : "/");
    if (!served) {
        GErrorPtr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found"));
        webkit_uri_scheme_request_finish_error(request, err.get());
        return;
    }
    auto* bytes = new std::string(std::move(served->bytes));
    GBytesPtr gb(g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes));
    auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(gb.get()));
    auto response =
        adopt_gobject(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(gb.get()))));
    webkit_uri_scheme_response_set_content_type(response.get(), served->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->mime_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- the page bridge ------------------------------------------------------

// The GTK main thread: the one that runs Shell::start.
std::thread::id g_main_thread;

bool on_main_thread() {
    return std::this_thread::get_id() == g_main_thread;
}

// A page call waiting for its answer: the web view's reply and the page's
// script context, WebKit and JavaScriptCore objects that are made, used and
// released on the main thread only (Replies below keeps them there; a release
// elsewhere is reported as a critical error, which ends the program under
// G_DEBUG=fatal-criticals). Other threads know a call by its number alone.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
        : reply_(webkit_script_message_reply_ref(reply)), js_(GObjectPtr<JSCContext>::ref(js)) {}
    ~PendingReply() {
        if (!on_main_thread()) {
            logger().error("[bridge] a page call's reply was released off the main thread");
            g_critical("a page call's reply was released off the main thread");
        }
        webkit_script_message_reply_unref(reply_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // The envelope travels as JSON text: a reply object would reach the page
    // with its members re-sorted, the text keeps their order.
    void finish(const std::string& envelope) const {
        auto v = adopt_gobject(jsc_value_new_string(js_.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(reply_, v.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> js_;
};

// The page's answer envelope, {"ok":true,"value":...} or {"ok":false,"error":...}.
std::string envelope_text(bool ok, const OJson& value) {
    return (ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + js_literal(value) + "}";
}

// The calls waiting for their answers, and the answers on their way to the
// main thread. A call's answer may be given on any thread: there it becomes
// the envelope's text, plain data, which a main-loop source of its own
// hands to the page. The answers reach the page in the order they were
// given.
//
// Threads: add() and the answering on the main thread; answer() on any.
class Replies {
public:
    uint64_t add(WebKitScriptMessageReply* reply, JSCContext* js) {
        const uint64_t id = next_++;
        pending_.emplace(id, std::make_unique<PendingReply>(reply, js));
        return id;
    }

    void answer(uint64_t id, bool ok, const OJson& value) {
        std::string text = envelope_text(ok, value);
        if (on_main_thread()) {
            deliver_arrived();  // the answers given before this one go first
            finish(id, text);
            return;
        }
        bool wake;
        {
            std::lock_guard lock(mu_);
            wake = arrived_.empty();
            arrived_.emplace_back(id, std::move(text));
        }
        if (wake) g_source_set_ready_time(source(), 0);
    }

private:
    struct Source {
        GSource base;
        Replies* owner;
    };

    GSource* source() {
        std::call_once(made_, [this] {
            static GSourceFuncs funcs = {nullptr,
                                         nullptr,
                                         [](GSource* src, GSourceFunc, gpointer) -> gboolean {
                                             g_source_set_ready_time(src, -1);
                                             reinterpret_cast<Source*>(src)->owner->deliver_arrived();
                                             return G_SOURCE_CONTINUE;
                                         },
                                         nullptr,
                                         nullptr,
                                         nullptr};
            source_ = g_source_new(&funcs, sizeof(Source));
            reinterpret_cast<Source*>(source_)->owner = this;
            g_source_set_name(source_, "halvane page replies");
            // Above input, timers and painting: an answer waits for no frame.
            g_source_set_priority(source_, G_PRIORITY_HIGH);
            g_source_attach(source_, nullptr);  // the main loop's context; kept for the program's life
        });
        return source_;
    }

    void deliver_arrived() {
        std::vector<std::pair<uint64_t, std::string>> batch;
        {
            std::lock_guard lock(mu_);
            batch.swap(arrived_);
        }
        for (const auto& [id, text] : batch) finish(id, text);
    }

    void finish(uint64_t id, const std::string& text) {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        auto pending = std::move(it->second);
        pending_.erase(it);
        pending->finish(text);
    }

    std::unordered_map<uint64_t, std::unique_ptr<PendingReply>> pending_;  // main thread only
    uint64_t next_ = 1;
    std::once_flag made_;
    GSource* source_ = nullptr;
    std::mutex mu_;
    std::vector<std::pair<uint64_t, std::string>> arrived_;  // answers given on other threads, in order
};

Replies& replies() {
    static Replies* r = new Replies();  // lives until the process ends
    return *r;
}

// A string member of the page's message, nullopt when it is missing or no
// string.
std::optional<std::string> string_member(JSCValue* message, const char* name) {
    if (!jsc_value_is_object(message)) return std::nullopt;
    auto member = adopt_gobject(jsc_value_object_get_property(message, name));
    if (!member || !jsc_value_is_string(member.get())) return std::nullopt;
    GCharPtr text(jsc_value_to_string(member.get()));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* win = static_cast<AppWindow*>(data);
    const uint64_t id = replies().add(reply, jsc_value_get_context(value));
    OpReply answer = [id](bool ok, const OJson& v) { replies().answer(id, ok, v); };
    // The page that sent the call must be one of ours, now.
    const char* uri = webkit_web_view_get_uri(win->view);
    if (!win->bridge || !uri || !is_app_uri(uri)) {
        answer(false, "calls are not allowed from this page");
        return TRUE;
    }
    // The envelope {call, args}: the name, and the arguments as the JSON text
    // the page made of them, which keeps the order of their members. Only
    // those two strings are read here; a command's arguments are parsed by
    // the thread that runs it.
    auto call = string_member(value, "call");
    auto args = call ? string_member(value, "args") : std::nullopt;
    if (!call || !args) {
        answer(false, "invalid call");
        return TRUE;
    }
    Shell::instance().handle_call(win, *call, std::move(*args), std::move(answer));
    return TRUE;
}

// ---- navigation lock ------------------------------------------------------

void open_externally(const std::string& uri) {
    if (!shell_open_allowed(uri)) return;
    std::thread([uri] {
        if (auto r = platform::open_with_default(uri); !r) logger().warn("[shell] cannot open {}: {}", uri, r.error());
    }).detach();
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* win = static_cast<AppWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = raw ? raw : "";
    bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                   webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    Navigation verdict = classify_navigation(uri);
    if (!win->bridge && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        verdict == Navigation::OpenExternally && !uri.starts_with("mailto:") && !uri.starts_with("tel:")) {
        // A foreign page (the gateway's chat) may move within the web.
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && verdict == Navigation::Allow && win->bridge) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // New windows are never opened by the web view itself; addresses for the
    // user's browser go there when the user asked for them; the rest (file
    // drops, other schemes) is refused.
    if (verdict == Navigation::OpenExternally && by_user)
        open_externally(uri);
    else if (verdict != Navigation::OpenExternally)
        logger().warn("[shell] navigation of {} refused: {}", win->label, uri.substr(0, 200));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// ---- window decoration helpers ------------------------------------------

constexpr int kEdge = 5;

GdkWindowEdge edge_at(int strip, double x, double y, int w, int h) {
    constexpr int kCorner = 14;
    switch (strip) {
        case 0:
            return x < kCorner       ? GDK_WINDOW_EDGE_NORTH_WEST
                   : x > w - kCorner ? GDK_WINDOW_EDGE_NORTH_EAST
                                     : GDK_WINDOW_EDGE_NORTH;
        case 1:
            return x < kCorner       ? GDK_WINDOW_EDGE_SOUTH_WEST
                   : x > w - kCorner ? GDK_WINDOW_EDGE_SOUTH_EAST
                                     : GDK_WINDOW_EDGE_SOUTH;
        case 2:
            return y < kCorner       ? GDK_WINDOW_EDGE_NORTH_WEST
                   : y > h - kCorner ? GDK_WINDOW_EDGE_SOUTH_WEST
                                     : GDK_WINDOW_EDGE_WEST;
        default:
            return y < kCorner       ? GDK_WINDOW_EDGE_NORTH_EAST
                   : y > h - kCorner ? GDK_WINDOW_EDGE_SOUTH_EAST
                                     : GDK_WINDOW_EDGE_EAST;
    }
}

const char* cursor_for(GdkWindowEdge e) {
    switch (e) {
        case GDK_WINDOW_EDGE_NORTH_WEST:
            return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST:
            return "ne-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST:
            return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST:
            return "se-resize";
        case GDK_WINDOW_EDGE_NORTH:
            return "n-resize";
        case GDK_WINDOW_EDGE_SOUTH:
            return "s-resize";
        case GDK_WINDOW_EDGE_WEST:
            return "w-resize";
        default:
            return "e-resize";
    }
}

struct EdgeInfo {
    AppWindow* win;
    int strip;
};

GdkWindowEdge edge_of(GtkWidget* strip_widget, EdgeInfo* info, double x, double y) {
    int ox = 0, oy = 0;
    gtk_widget_translate_coordinates(strip_widget, GTK_WIDGET(info->win->window), static_cast<int>(x),
                                     static_cast<int>(y), &ox, &oy);
    int w = gtk_widget_get_allocated_width(GTK_WIDGET(info->win->window));
    int h = gtk_widget_get_allocated_height(GTK_WIDGET(info->win->window));
    return edge_at(info->strip, ox, oy, w, h);
}

gboolean on_edge_motion(GtkWidget* w, GdkEventMotion* ev, gpointer data) {
    auto* info = static_cast<EdgeInfo*>(data);
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw) return FALSE;
    auto c =
        adopt_gobject(gdk_cursor_new_from_name(gdk_window_get_display(gw), cursor_for(edge_of(w, info, ev->x, ev->y))));
    gdk_window_set_cursor(gw, c.get());
    return TRUE;
}

gboolean on_edge_press(GtkWidget* w, GdkEventButton* ev, gpointer data) {
    auto* info = static_cast<EdgeInfo*>(data);
    if (ev->button != 1 || ev->type != GDK_BUTTON_PRESS) return FALSE;
    gtk_window_begin_resize_drag(info->win->window, edge_of(w, info, ev->x, ev->y), static_cast<int>(ev->button),
                                 static_cast<int>(ev->x_root), static_cast<int>(ev->y_root), ev->time);
    return TRUE;
}

void update_edges(AppWindow* win) {
    bool show = !win->decorated && gtk_window_get_resizable(win->window) &&
                !(win->state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
    for (GtkWidget* e : win->edges)
        if (e) gtk_widget_set_visible(e, show);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    auto* win = static_cast<AppWindow*>(data);
    win->state = ev->new_window_state;
    update_edges(win);
    return FALSE;
}

gboolean on_view_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
    auto* win = static_cast<AppWindow*>(data);
    if (ev->type == GDK_BUTTON_PRESS) {
        win->press_button = ev->button;
        win->press_x = ev->x_root;
        win->press_y = ev->y_root;
        win->press_time = ev->time;
    }
    return FALSE;
}

// A page whose web process ended unexpectedly (a crash, the memory limit)
// is loaded again, so the window recovers; at most once per interval, later
// ends wait for the interval to pass.
constexpr gint64 kCrashReloadInterval = 10 * G_USEC_PER_SEC;

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* win = static_cast<AppWindow*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended on request";
    const char* uri = webkit_web_view_get_uri(view);
    logger().error("[webview] the web process of window {} {} (page {})", win->label, why, uri ? uri : "<none>");
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || win->crash_reload_source) return;
    const gint64 now = g_get_monotonic_time();
    const gint64 wait = win->crash_reload_at ? win->crash_reload_at + kCrashReloadInterval - now : 0;
    auto reload = +[](gpointer p) -> gboolean {
        auto* w = static_cast<AppWindow*>(p);
        w->crash_reload_source = 0;
        w->crash_reload_at = g_get_monotonic_time();
        w->crash_reload_loading = true;
        logger().info("[webview] reloading the page of window {}", w->label);
        webkit_web_view_reload(w->view);
        return G_SOURCE_REMOVE;
    };
    if (wait <= 0) {
        reload(win);
    } else {
        logger().warn("[webview] window {} was reloaded {} s ago; the next reload waits", win->label,
                      (now - win->crash_reload_at) / G_USEC_PER_SEC);
        win->crash_reload_source = g_timeout_add(static_cast<guint>(wait / 1000), reload, win);
    }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    return Shell::instance().on_close_request(static_cast<AppWindow*>(data)) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    Shell::instance().on_destroyed(static_cast<AppWindow*>(data));
}

gboolean on_transparent_draw(GtkWidget* w, cairo_t* cr, gpointer) {
    // Clear to transparent; the page draws everything that is visible.
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    (void)w;
    return FALSE;
}

bool valid_label(const std::string& label) {
    if (label.empty() || label.size() > 128) return false;
    for (char c : label)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_'))
            return false;
    return true;
}

// Decided once at start, after the display is open.
bool g_accelerated = false;
// The EGL library's list of vendor libraries (colon-separated file names);
// empty, it finds none and offers no display.
constexpr const char* kEglVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";

GraphicsFacts probe_graphics(GdkDisplay* display) {
    GraphicsFacts f;
    auto env = [](const char* name) -> std::string_view {
        const char* v = std::getenv(name);
        return v ? v : "";
    };
    const auto forced = env("LIBGL_ALWAYS_SOFTWARE");
    const auto gallium = env("GALLIUM_DRIVER");
    f.software_forced = (!forced.empty() && forced != "0" && forced != "false") || gallium == "llvmpipe" ||
                        gallium == "softpipe" || gallium == "swrast";
    glob_t g{};
    f.render_node = ::glob("/dev/dri/renderD*", 0, nullptr, &g) == 0 && g.gl_pathc > 0;
    ::globfree(&g);
    // An X server without DRI (Xvfb, a remote display) hands GL to a software
    // renderer whatever the machine has.
    if (display && GDK_IS_X11_DISPLAY(display)) {
        Display* x = gdk_x11_display_get_xdisplay(display);
        int op = 0, ev = 0, err = 0;
        f.display_direct = XQueryExtension(x, "DRI3", &op, &ev, &err) || XQueryExtension(x, "DRI2", &op, &ev, &err);
    }
    return f;
}

// The page's font list without the families this machine lacks
// (font_list.hpp), found on a thread of its own from the start of the program.
// A view made before it is known (the font caches being rebuilt) keeps the
// page's own list.
std::shared_future<std::string> g_page_fonts;

GtkWidget* make_webview(AppWindow* win, bool automation, bool devtools) {
    auto ucm_ref = adopt_gobject(webkit_user_content_manager_new());
    WebKitUserContentManager* ucm = ucm_ref.get();
    // User scripts and styles apply only to pages from the embedded assets.
    const std::string app_pages = std::string(kAppOrigin) + "/*";
    const char* app_pages_only[] = {app_pages.c_str(), nullptr};
    if (g_page_fonts.valid() && g_page_fonts.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
        // Set as a user style that wins over the page's own value.
        static const std::string all =
            font_list_without_missing(kPageFontList, [](const std::string&) { return true; });
        if (const std::string& fonts = g_page_fonts.get(); !fonts.empty() && fonts != all) {
            std::string css = ":root { --font-sans: " + fonts + " !important; }";
            WebKitUserStyleSheet* sheet =
                webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                            WEBKIT_USER_STYLE_LEVEL_USER, app_pages_only, nullptr);
            webkit_user_content_manager_add_style_sheet(ucm, sheet);
            webkit_user_style_sheet_unref(sheet);
        }
    }
    if (win->bridge) {
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "halvane", nullptr);
        g_signal_connect(ucm, "script-message-with-reply-received::halvane", G_CALLBACK(on_script_message), win);
    }
    if (win->bridge && PermissionTable::builtin().allows("app.page_settings", win->label, true)) {
        // The page's settings are known before its first script runs, so its
        // first render does not wait for a call to come back. Only pages from
        // the embedded assets get them, as they would get the call's answer.
        std::string source = "window.__halvanePageSettings=" +
                             js_literal(OJson(page_settings_values(Shell::instance().calls().settings))) + ";";
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages_only, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    }
    auto settings_ref = adopt_gobject(webkit_settings_new());
    WebKitSettings* settings = settings_ref.get();
    webkit_settings_set_enable_developer_extras(settings, devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, g_accelerated
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Shell::instance().context(),
                                              "user-content-manager", ucm, "settings", settings,
                                              "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    return view;
}

// Writes the embedded web-process extension into `dir`, its own folder (WebKit
// loads every module there), when it is missing or differs.
std::expected<void, std::string> install_web_extension(const std::filesystem::path& dir) {
    std::string_view blob(halvane_webext_blob, static_cast<size_t>(halvane_webext_blob_end - halvane_webext_blob));
    auto file = dir / "halvane_webext.so";
    if (auto have = read_file(file); have && *have == blob) return {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(dir.string() + ": " + os_error_text(ec));
    return write_file_atomic(file, blob, 0644);
}

// The web processes give back the memory they keep only for speed once the
// windows have been idle for 22 s (the home screen's hero has come to rest by
// then, 20 s after the last input), and the shell trims its own heap.
IdleRelease g_idle_release{std::chrono::milliseconds(22000)};

void arm_idle_release(IdleRelease::Duration wait) {
    g_timeout_add(
        static_cast<guint>(wait.count()),
        +[](gpointer) -> gboolean {
            auto next = g_idle_release.check(IdleRelease::Clock::now());
            if (next && *next == IdleRelease::Duration::zero()) {
                if (WebKitWebContext* context = Shell::instance().context()) {
                    logger().info("[webview] idle: the pages give back their spare memory");
                    webkit_web_context_send_message_to_all_extensions(
                        context, webkit_user_message_new(kReleaseMemoryMessage, nullptr));
                    // And the shell's own free heap pages: about 1 MB.
                    malloc_trim(0);
                }
            } else if (next) {
                arm_idle_release(*next);
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void note_activity() {
    if (g_idle_release.activity(IdleRelease::Clock::now())) arm_idle_release(g_idle_release.delay());
}

gboolean on_view_input(GtkWidget*, GdkEvent* event, gpointer) {
    switch (event->type) {
        case GDK_MOTION_NOTIFY:
        case GDK_BUTTON_PRESS:
        case GDK_KEY_PRESS:
        case GDK_SCROLL:
        case GDK_TOUCH_BEGIN:
        case GDK_FOCUS_CHANGE:
            note_activity();
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace

// ---- Shell ---------------------------------------------------------------

Shell& Shell::instance() {
    static Shell* shell = new Shell();  // lives until the process ends
    return *shell;
}

void Shell::post(std::function<void()> fn) {
    // Always queued, also on the main thread: a caller inside a signal of a
    // window or web view relies on `fn` running after that signal returns.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

AppWindow* Shell::find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> Shell::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, _] : windows_) out.push_back(label);
    return out;
}

std::expected<AppWindow*, std::string> Shell::create_window(const WindowOptions& o) {
    if (!valid_label(o.label)) return std::unexpected("invalid window label: " + o.label);
    if (find(o.label)) return std::unexpected("a window with label `" + o.label + "` already exists");
    auto owned = std::make_unique<AppWindow>();
    AppWindow* win = owned.get();
    win->label = o.label;
    const bool remote = o.url.starts_with("http://") || o.url.starts_with("https://");
    // Only pages from the embedded assets get the bridge; the chat window
    // never does, whatever it shows.
    win->bridge = !remote && o.label != kChatWindow;
    win->decorated = o.decorations;
    std::string url = remote ? o.url : app_url(o.url.empty() ? "index.html" : o.url);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    win->window = GTK_WINDOW(window);
    gtk_window_set_title(win->window, o.title.c_str());
    gtk_window_set_default_size(win->window, o.width, o.height);
    if (o.min_width > 0 || o.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = o.min_width;
        hints.min_height = o.min_height;
        gtk_window_set_geometry_hints(win->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(win->window, o.resizable);
    gtk_window_set_decorated(win->window, o.decorations);
    gtk_window_set_keep_above(win->window, o.always_on_top);
    gtk_window_set_skip_taskbar_hint(win->window, o.skip_taskbar);
    gtk_window_set_accept_focus(win->window, TRUE);
    gtk_window_set_focus_on_map(win->window, o.focus);
    gtk_window_set_icon(win->window, icon_pixbuf());
    if (o.x && o.y)
        gtk_window_move(win->window, *o.x, *o.y);
    else if (o.center)
        gtk_window_set_position(win->window, GTK_WIN_POS_CENTER);
    if (o.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
        g_signal_connect(window, "draw", G_CALLBACK(on_transparent_draw), nullptr);
    }

    GtkWidget* view = make_webview(win, flags_.automation, flags_.devtools);
    win->view = WEBKIT_WEB_VIEW(view);
    if (o.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(win->view, &clear);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), win);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_press), win);
    // The web view asks to be closed (an automation session closing its
    // browsing context): the window goes with it.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         // Not inside the web view's own signal.
                         std::string label = static_cast<AppWindow*>(data)->label;
                         Shell::post([label] {
                             if (AppWindow* w = Shell::instance().find(label))
                                 gtk_widget_destroy(GTK_WIDGET(w->window));
                         });
                     }),
                     win);

    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), win);
    g_signal_connect(view, "event", G_CALLBACK(on_view_input), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
                         if (ev == WEBKIT_LOAD_FINISHED) note_activity();
                         auto* w = static_cast<AppWindow*>(data);
                         if (ev != WEBKIT_LOAD_FINISHED || !w->crash_reload_loading) return;
                         w->crash_reload_loading = false;
                         logger().info("[webview] the page of window {} is back", w->label);
                     }),
                     win);

    // An undecorated window is resized through thin input strips along its
    // edges, laid over the page.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view);
    if (!o.decorations && o.resizable) {
        for (int i = 0; i < 4; ++i) {
            GtkWidget* strip = gtk_event_box_new();
            gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), TRUE);
            gtk_widget_set_app_paintable(strip, TRUE);
            g_signal_connect(strip, "draw",
                             G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean { return TRUE; }), nullptr);
            gtk_widget_add_events(strip, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
            bool horizontal = i < 2;
            gtk_widget_set_halign(strip, horizontal ? GTK_ALIGN_FILL : (i == 2 ? GTK_ALIGN_START : GTK_ALIGN_END));
            gtk_widget_set_valign(strip, horizontal ? (i == 0 ? GTK_ALIGN_START : GTK_ALIGN_END) : GTK_ALIGN_FILL);
            gtk_widget_set_size_request(strip, horizontal ? -1 : kEdge, horizontal ? kEdge : -1);
            auto* info = new EdgeInfo{win, i};
            g_signal_connect_data(
                strip, "motion-notify-event", G_CALLBACK(on_edge_motion), info,
                [](gpointer p, GClosure*) { delete static_cast<EdgeInfo*>(p); }, GConnectFlags(0));
            g_signal_connect(strip, "button-press-event", G_CALLBACK(on_edge_press), info);
            gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
            win->edges[i] = strip;
        }
    }
    gtk_container_add(GTK_CONTAINER(window), overlay);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), win);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), win);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), win);

    if (o.label == kMainWindow) {
        // One line when the first page has loaded, its first screen has been
        // rendered into #root, and two animation frames have passed since,
        // for the start-up benchmark. The frames are counted from that render
        // whichever reaches the web process first, this script or the page's
        // own: never from a page that is still empty.
        g_signal_connect(
            view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer) {
                static bool logged = false;
                if (ev != WEBKIT_LOAD_FINISHED || logged) return;
                logged = true;
                static const char kFrames[] =
                    "const root = () => document.querySelector('#root > *');"
                    "if (!root()) await new Promise(r => {"
                    "  const o = new MutationObserver(() => { if (root()) { o.disconnect(); r(); } });"
                    "  o.observe(document, { childList: true, subtree: true });"
                    "});"
                    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;";
                webkit_web_view_call_async_javascript_function(
                    v, kFrames, -1, nullptr, nullptr, nullptr, nullptr,
                    +[](GObject* src, GAsyncResult* res, gpointer) {
                        adopt_gobject(
                            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr));
                        logger().info("[startup] first page painted");
                    },
                    nullptr);
            }),
            nullptr);
    }
    windows_[o.label] = std::move(owned);
    webkit_web_view_load_uri(win->view, url.c_str());
    gtk_widget_show_all(overlay);
    update_edges(win);
    if (o.visible) {
        gtk_widget_show(window);
        if (o.focus) gtk_window_present(win->window);
    }
    return win;
}

void Shell::deliver_event(const std::string& event, const OJson& payload, const std::string* target) {
    std::string script;
    for (auto& [label, win] : windows_) {
        if (target && label != *target) continue;
        if (!win->bridge || !win->listens.contains(event)) continue;
        const char* uri = webkit_web_view_get_uri(win->view);
        if (!uri || !is_app_uri(uri)) continue;
        if (script.empty())
            script = "window.__halvaneDeliver&&window.__halvaneDeliver(" + js_literal(event) + "," +
                     js_literal(payload) + ")";
        webkit_web_view_evaluate_javascript(win->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
}

void Shell::handle_call(AppWindow* win, const std::string& call, std::string args_json, OpReply reply) {
    if (is_framework_operation(call)) {
        if (!PermissionTable::builtin().allows(call, win->label, win->bridge)) {
            reply(false, acl_refusal_text(call));
            return;
        }
        // Operations run here, on the main thread, with the arguments in the
        // page's order.
        auto args = parse_json_strict_ordered(args_json);
        if (!args) {
            reply(false, "invalid call");
            return;
        }
        if (args->is_null()) *args = OJson::object();
        run_operation(win, call, *args, std::move(reply));
        return;
    }
    // Sync commands run on a serial thread of the dispatcher and the others on
    // its pools: the answer comes back through `reply`, which hands it to this
    // thread's main loop. Nothing here waits for it. Those that only read
    // memory (Lane::Memory) are answered here at once.
    if (!dispatcher_->invoke(call, std::move(args_json), reply)) reply(false, Dispatcher::not_found_text(call));
}

void Shell::show_and_focus_main() {
    AppWindow* main = find(std::string(kMainWindow));
    if (!main) return;
    gtk_widget_show(GTK_WIDGET(main->window));
    gtk_window_deiconify(main->window);
    gtk_window_present(main->window);
}

bool Shell::on_close_request(AppWindow* win) {
    if (win->label == kMainWindow && !flags::exit_requested.load() &&
        app_settings::load_app_settings(calls_->paths).close_to_tray) {
        // Hidden without a tray to bring it back, the program would run on
        // out of sight: minimised, it stays in the task list.
        if (tray_host_present())
            gtk_widget_hide(GTK_WIDGET(win->window));
        else
            gtk_window_iconify(win->window);
        return true;
    }
    return false;
}

void Shell::on_destroyed(AppWindow* win) {
    std::string label = win->label;
    if (win->crash_reload_source) g_source_remove(win->crash_reload_source);
    win->crash_reload_source = 0;
    // The window object goes once GTK is done with it.
    auto it = windows_.find(label);
    if (it != windows_.end()) {
        auto owned = std::move(it->second);
        windows_.erase(it);
        post([p = owned.release()] { delete p; });
    }
    // The page's exit sequence closes only the main window: once the exit was
    // requested, the program ends with it even while other windows are open.
    if (!quitting_ && (windows_.empty() || (label == kMainWindow && flags::exit_requested.load()))) quit(0);
}

void Shell::quit(int code) {
    if (quitting_) return;
    quitting_ = true;
    exit_code_ = code;
    gtk_main_quit();
}

void Shell::on_second_instance(const platform::Handover& h) {
    // A test driver may pick a tray item through a second launch; only an
    // instance started for automation listens to that.
    if (flags_.automation) {
        for (const auto& a : h.args) {
            if (a.starts_with("--tray-item=")) {
                on_tray_menu_event(a.substr(12));
                return;
            }
        }
    }
    show_and_focus_main();
}

void Shell::setup_context() {
    const auto& paths = calls_->paths;
    auto base = paths.app_data.value_or(platform::private_temp_dir(paths));
    std::string data_dir = (base / "webview").string();
    std::string cache_dir = (base / "webview-cache").string();
    auto data = adopt_gobject(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                              "base-cache-directory", cache_dir.c_str(), nullptr));
    context_ = webkit_web_context_new_with_website_data_manager(data.get());
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (auto installed = install_web_extension(base / "webview-extension"))
        webkit_web_context_set_web_extensions_directory(context_, (base / "webview-extension").c_str());
    else
        logger().warn("[startup] web-process extension not written, idle memory stays with the page: {}",
                      installed.error());
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_app_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());

    if (flags_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "halvane");
                             webkit_application_info_set_version(info, 1, 3, 6);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                                  AppWindow* main = Shell::instance().find(std::string(kMainWindow));
                                                  return main ? main->view : nullptr;
                                              }),
                                              nullptr);
                         }),
                         nullptr);
    }
}

void Shell::app_setup() {
    AppWindow* main = find(std::string(kMainWindow));
    if (!main) fatal("main window not found");
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(main->view, &clear);
    if (flags_.devtools) flags::devtools_enabled.store(true);
    if (flags_.skip_npm_install) flags::skip_npm_install.store(true);
    if (flags_.minimized) gtk_widget_hide(GTK_WIDGET(main->window));
    if (!g_context->icon) fatal("no app icon");
    build_tray();
    watch_tray_host();
}

int Shell::start(int argc, char** argv) {
    g_main_thread = std::this_thread::get_id();
    // WebKit's processes take JavaScriptCore's options from the environment
    // they inherit. The page's scripts are interface code that the baseline
    // JIT runs as fast; the optimising tiers cost the web process about 12 MB
    // at idle and compile beside the first paint. A value the user set
    // holds. Set here, before the program starts threads of its own.
    ::setenv("JSC_useDFGJIT", "false", 0);
    // And glibc's allocator settings: its starting thresholds, held fixed.
    // Left to grow, they rise with the first large blocks freed (decoded
    // pictures, paint buffers), after which such blocks stay in the heap and
    // free memory at its top is kept: the web process holds about 9 MB more
    // at idle. Child programs inherit these as they inherit the rest of the
    // environment; a value the user set holds here too.
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=131072", 0);
    // And no EGL library for the shell's own process while WebKit sets itself
    // up in it. WebKit's side of the shell opens an EGL display whether or not
    // the pages are composited, and on a machine without a GPU that loads the
    // software GL driver and its code generator: about 12 MB and a good part
    // of the start-up time, for nothing when the pages are drawn without GL.
    // The web processes draw with EGL whatever the policy, so the variable
    // goes again before the first of them starts, at the latest once the web
    // context is made; with hardware acceleration on, as soon as that is
    // decided. EGL's vendor list is read once per process, at its first use.
    // A vendor list or folder the user chose is left alone. Set last, so that
    // taking it away moves no other entry of the environment.
    const bool egl_vendors_hidden = !std::getenv(kEglVendorFiles) && !std::getenv("__EGL_VENDOR_LIBRARY_DIRS") &&
                                    ::setenv(kEglVendorFiles, "", 1) == 0;
    // The fonts the page can have are known by the time its view is made.
    g_page_fonts = std::async(std::launch::async, [] {
                       return font_list_without_missing(kPageFontList, font_family_present);
                   }).share();

    // The program's one call context: settings and folders from the
    // environment, the real clock, opener and mounts; events go to the pages.
    // The log folder and the main window's page settings come from it too.
    calls_ = std::make_shared<const Context>(program_context(std::make_shared<PageEventSink>()));

    log::Options lo;
    lo.log_dir = calls_->paths.logs;
    log::init(lo);

    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    flags_ = parse_start_flags(args);

    // A second launch hands over to the running instance and ends.
    std::string cwd;
    if (char* c = ::getcwd(nullptr, 0)) {
        cwd = c;
        std::free(c);
    }
    if (auto si = platform::SingleInstance::acquire({args, cwd})) {
        if (si->role() == platform::SingleInstance::Role::HandedOver) {
            logger().info("[startup] another instance is running; handed over");
            log::shutdown();
            return 0;
        }
        single_.emplace(std::move(*si));
    } else {
        logger().warn("[startup] single-instance socket unavailable: {}", si.error());
    }
    // Once per start: what this build (with the environment's overrides) lacks.
    if (auto missing = settings::missing_maker_settings(calls_->settings); !missing.empty())
        logger().info("[startup] maker settings without a value (their features are off): {}",
                      fmt::join(missing, ", "));

    static AppContext context = build_context();
    g_context = &context;

    if (!gtk_init_check(&argc, &argv)) fatal("error while running application: cannot open the display");
    g_set_application_name(context.product_name.c_str());
    g_accelerated = use_hardware_acceleration(flags_, std::getenv("HALVANE_HARDWARE_ACCELERATION"),
                                              probe_graphics(gdk_display_get_default()));
    logger().info("[startup] hardware acceleration {}", g_accelerated ? "on" : "off");
    if (egl_vendors_hidden && g_accelerated) ::unsetenv(kEglVendorFiles);

    // The main window's page starts loading first: WebKit starts its
    // processes while the rest is set up. Nothing reaches the dispatcher
    // before the main loop runs.
    setup_context();
    if (egl_vendors_hidden) ::unsetenv(kEglVendorFiles);
    auto main = create_window(context.main_window);
    if (!main) fatal("Failed to setup app: " + main.error());

    CommandTable table;
    register_all_commands(table);
    dispatcher_ = std::make_unique<Dispatcher>(std::move(table), calls_);
    app_setup();
    // Part files that update downloads of a killed program left behind.
    std::thread([calls = calls_] { upgrade::remove_stale_downloads(calls->paths); }).detach();

    if (single_) {
        g_unix_fd_add(
            single_->listen_fd(), G_IO_IN,
            +[](gint, GIOCondition, gpointer) -> gboolean {
                auto& shell = Shell::instance();
                if (auto h = shell.single_->accept_handover()) shell.on_second_instance(*h);
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }
    for (int sig : {SIGINT, SIGTERM})
        g_unix_signal_add(
            sig,
            +[](gpointer) -> gboolean {
                Shell::instance().quit(0);
                return G_SOURCE_REMOVE;
            },
            nullptr);

    logger().info("[startup] Halvane {} started{}", context.version, flags_.minimized ? " minimized" : "");
    gtk_main();
    logger().info("[shutdown] event loop ended, exit code {}", exit_code_);
    single_.reset();
    log::shutdown();
    // Worker tasks may still run; the process ends without waiting for them.
    std::fflush(stdout);
    std::_Exit(exit_code_);
}

int run(int argc, char** argv) {
    return Shell::instance().start(argc, argv);
}

Json monitor_json(GdkMonitor* m) {
    if (!m) return nullptr;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    int scale = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    return Json{{"name", model ? Json(model) : Json(nullptr)},
                {"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
                {"size", {{"width", r.width * scale}, {"height", r.height * scale}}},
                {"scaleFactor", scale}};
}

}  // namespace halvane::app
