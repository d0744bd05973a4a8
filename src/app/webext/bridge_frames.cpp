// The shell's bridge answers the main frame of an app page only. The shell
// sees the window's address but not which frame posted a call, so here, in
// the page's process, every other frame loses the way to post: before any
// script of such a frame runs, the way from its `webkit` object to the
// message handlers is cut, on the object and on its prototype (the frame's
// own), so that it cannot be restored. (`window.webkit` itself cannot be
// replaced: the engine makes it read-only and not configurable.)
#include <webkit2/webkit-web-extension.h>

#include "app/webext/memory_release.hpp"

namespace {

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    if (webkit_frame_is_main_frame(frame)) return;
    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!js) return;
    JSCValue* done = jsc_context_evaluate(js,
                                          "(() => {"
                                          "  const w = globalThis.webkit;"
                                          "  if (!w) return;"
                                          "  for (const o of [Object.getPrototypeOf(w), w]) {"
                                          "    if (o) Object.defineProperty(o, 'messageHandlers', { value: undefined, "
                                          "writable: false, configurable: false });"
                                          "  }"
                                          "  Object.freeze(w);"
                                          "})();",
                                          -1);
    if (done) g_object_unref(done);
    g_object_unref(js);
}

}  // namespace

namespace halvane::app {

void guard_bridge_frames() {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}

}  // namespace halvane::app
