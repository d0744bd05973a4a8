// Owning handles for GLib objects, so that a reference is released on every
// path out of a scope.
//
// Threads: the handles are plain values; what a thread may do with the object
// inside is the object's own rule (GTK and WebKit objects: the main thread).
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace halvane::app {

// One strong reference to a GObject (or a subclass). `adopt` takes over a
// reference the caller owns (what a *_new function answers); `ref` adds one.
template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    static GObjectPtr adopt(T* p) { return GObjectPtr(p); }
    static GObjectPtr ref(T* p) { return GObjectPtr(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }

    GObjectPtr(const GObjectPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
    GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~GObjectPtr() {
        if (p_) g_object_unref(p_);
    }

    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands the reference to the caller.
    T* release() { return std::exchange(p_, nullptr); }

private:
    explicit GObjectPtr(T* p) : p_(p) {}
    T* p_ = nullptr;
};

template <typename T>
GObjectPtr<T> adopt_gobject(T* p) {
    return GObjectPtr<T>::adopt(p);
}

// Memory from g_malloc (texts answered by GLib, GTK and WebKit).
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

// One reference to a GVariant (what g_dbus_connection_call_finish or
// g_variant_get's "v" answers).
struct GVariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

}  // namespace halvane::app
