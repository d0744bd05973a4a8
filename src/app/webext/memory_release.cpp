// The shell's web-process extension: a small module that WebKit loads into
// every web process of the shell's web context. When the shell tells it that
// the windows have been idle for a while (the page at rest), it gives back
// what the engine keeps only to be quicker next time: JavaScript garbage and
// compiled code, style and font caches, decoded pictures, and the free pages
// of both allocators. The page rebuilds what it needs at its next use.
//
// WebKit has no public call for this. The engine's own memory-pressure
// handler does exactly this work under memory pressure; its entry points are
// exported by the JavaScriptCore library (where WTF lives) and looked up by
// name, so that an engine without them (another version) gets glibc's trim
// only.
#include <dlfcn.h>
#include <malloc.h>

#include <cstring>

#include <webkit2/webkit-web-extension.h>

#include "app/webext/memory_release.hpp"

namespace {

using SingletonFn = void* (*)();
// WTF::MemoryPressureHandler::releaseMemory(Critical, Synchronous): both
// enum classes over bool, the handler object first.
using ReleaseFn = void (*)(void* handler, bool critical, bool synchronous);

void release_memory() {
    static const auto singleton =
        reinterpret_cast<SingletonFn>(dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
    static const auto release = reinterpret_cast<ReleaseFn>(
        dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
    // Critical: the caches that the page can rebuild go too, not only the
    // ones kept for later; synchronous: the collection runs now, while idle.
    if (singleton && release) release(singleton(), true, true);
    malloc_trim(0);
}

void on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    if (name && std::strcmp(name, halvane::app::kReleaseMemoryMessage) == 0) release_memory();
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
    halvane::app::guard_bridge_frames();
}
