/* The floor for the page-to-native round trip: a bare GTK window with one
 * WebKit web view, the program's main window size, and one script-message
 * handler with reply that answers every call at once on the main thread with
 * the text of {"ok":true,"value":"Hello"}. Its tiny page runs CALLS
 * sequential round trips (after WARMUP more) and the window prints
 * "round trip: median <ms> mean <ms> p90 <ms> calls <n>" on standard output,
 * then ends.
 *
 *   bare_bridge_window [always|never|default [CALLS [WARMUP]]]
 * The first argument is the hardware-acceleration policy.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Builds a page from a head, two generated constants, a script and a tail, then lets the page time
   its own calls into the process. Each call travels from postMessage to on_message, whose reply
   resolves the promise the script awaits. When the script has its figures it sends them through
   the same handler under the name done, and the handler prints them and ends the main loop. */
static const char kPageHead[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body style=\"font-family:sans-serif\"><h1>Hello</h1><p>A tiny page.</p><script>";
/* Waits for the load event and two animation frames, so first drawing stays out of the figures.
   The timed span includes parsing the reply. The numeric sort serves the percentiles: with 2000
   calls the median is element 1000 and p90 is element 1800. */
static const char kPageScript[] =
    "const h = window.webkit.messageHandlers.bare;"
    "const call = () => h.postMessage({ call: 'greet', args: '{\"name\":\"x\"}' }).then((t) => JSON.parse(t));"
    "window.addEventListener('load', async () => {"
    "  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "  for (let i = 0; i < WARMUP; i++) await call();"
    "  const t = [];"
    "  for (let i = 0; i < CALLS; i++) { const s = performance.now(); await call(); t.push(performance.now() - s); }"
    "  t.sort((a, b) => a - b);"
    "  const mean = t.reduce((a, b) => a + b, 0) / t.length;"
    "  h.postMessage({ call: 'done', args: JSON.stringify({ median: t[t.length >> 1], mean, p90: t[Math.floor(t.length * 0.9)], calls: t.length }) });"
    "});";
static const char kPageTail[] = "</script></body></html>";

static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    (void)ucm;
    (void)data;
    JSCValue* call = jsc_value_object_get_property(value, "call");
    char* name = jsc_value_to_string(call);
    /* The done message is not answered, since the page awaits nothing after it. Any other name
       gets the fixed reply without its args being read. */
    if (strcmp(name, "done") == 0) {
        JSCValue* args = jsc_value_object_get_property(value, "args");
        char* text = jsc_value_to_string(args);
        /* The page sends its figures as JSON text inside args, so they need a second parse here. */
        JSCValue* doc = jsc_value_new_from_json(jsc_value_get_context(value), text);
        double median = jsc_value_to_double(jsc_value_object_get_property(doc, "median"));
        double mean = jsc_value_to_double(jsc_value_object_get_property(doc, "mean"));
        double p90 = jsc_value_to_double(jsc_value_object_get_property(doc, "p90"));
        int calls = jsc_value_to_int32(jsc_value_object_get_property(doc, "calls"));
        printf("round trip: median %.3f mean %.3f p90 %.3f calls %d\n", median, mean, p90, calls);
        /* Standard output is buffered in full when it is a pipe or file; the flush hands the line
           over before the loop ends. */
        fflush(stdout);
        g_free(text);
        gtk_main_quit();
    } else {
        /* Sent as a string, not an object, because the page runs JSON.parse on it. */
        JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":\"Hello\"}");
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
    }
    g_free(name);
    g_object_unref(call);
    return TRUE;
}

int main(int argc, char** argv) {
    /* Removes the options GTK itself knows from argv, so it must come before the positional
       arguments are read. */
    gtk_init(&argc, &argv);
    /* Stays in force for the word default, or any other word; in that case the setter below is not
       called and WebKit's own setting stands. */
    WebKitHardwareAccelerationPolicy policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
    if (argc > 1 && strcmp(argv[1], "always") == 0) policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    if (argc > 1 && strcmp(argv[1], "never") == 0) policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    const int calls = argc > 2 ? atoi(argv[2]) : 2000;
    const int warmup = argc > 3 ? atoi(argv[3]) : 200;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 908, 688);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    /* The name must match the page's messageHandlers.bare and the detail after :: in the signal
       name. Registered before the page loads, so the script finds it. */
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", NULL);
    g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(on_message), NULL);
    WebKitSettings* settings = webkit_settings_new();
    if (policy != WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND) webkit_settings_set_hardware_acceleration_policy(settings, policy);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "settings", settings, NULL));
    /* The view holds its own references by now; these calls drop the local ones. */
    g_object_unref(settings);
    g_object_unref(ucm);
    gtk_container_add(GTK_CONTAINER(window), view);

    /* Large enough: 21 fixed characters, two ints of at most 11 each and the NUL make 44. */
    char consts[64];
    snprintf(consts, sizeof consts, "const CALLS=%d,WARMUP=%d;", calls, warmup);
    GString* page = g_string_new(kPageHead);
    g_string_append(page, consts);
    g_string_append(page, kPageScript);
    g_string_append(page, kPageTail);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page->str, "about:blank");
    g_string_free(page, TRUE);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
