/* The floor for the shell benchmark: a bare GTK window with one WebKit web
 * view that loads a tiny page, the same size as the program's main window.
 * Prints "first paint" on standard output once the page has loaded and two
 * animation frames have passed (the same signal the program logs).
 *
 *   bare_window [always|never|default [URI|--automation]]
 * The first argument is the hardware-acceleration policy; a URI, when given,
 * is loaded instead of the tiny page (to look at a page's cost alone).
 * With --automation a WebDriver session may drive the view (as the program's
 * own --automation allows). The page's window.webkit.messageHandlers.bare
 * answers every message at once on the main thread: the floor of a
 * page-to-native round trip.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body style=\"font-family:sans-serif\"><h1>Hello</h1><p>A tiny page.</p></body></html>";

static void on_frames(GObject* src, GAsyncResult* res, gpointer data) {
    (void)data;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, NULL);
    if (v) g_object_unref(v);
    printf("first paint\n");
    fflush(stdout);
}

static gboolean on_bare_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    (void)ucm;
    (void)data;
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "pong");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

static GtkWidget* g_view;

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data) {
    (void)session;
    (void)data;
    return WEBKIT_WEB_VIEW(g_view);
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
    (void)context;
    (void)data;
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer data) {
    static gboolean done = FALSE;
    (void)data;
    if (ev != WEBKIT_LOAD_FINISHED || done) return;
    done = TRUE;
    static const char kFrames[] = "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;";
    webkit_web_view_call_async_javascript_function(view, kFrames, -1, NULL, NULL, NULL, NULL, on_frames, NULL);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitHardwareAccelerationPolicy policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
    if (argc > 1 && strcmp(argv[1], "always") == 0) policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    if (argc > 1 && strcmp(argv[1], "never") == 0) policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 908, 688);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitSettings* settings = webkit_settings_new();
    if (policy != WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND) webkit_settings_set_hardware_acceleration_policy(settings, policy);
    gboolean automation = argc > 2 && strcmp(argv[2], "--automation") == 0;
    if (automation) {
        webkit_web_context_set_automation_allowed(webkit_web_context_get_default(), TRUE);
        g_signal_connect(webkit_web_context_get_default(), "automation-started", G_CALLBACK(on_automation_started), NULL);
    }
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", NULL);
    g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message), NULL);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", ucm,
                                              "is-controlled-by-automation", automation, NULL));
    g_view = view;
    g_object_unref(settings);
    g_object_unref(ucm);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    if (argc > 2 && !automation)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
