// The argument records of the framework operations, decoded strictly like a
// command's (core/command.hpp): declaration order, exact error texts, the
// first bad argument ends the call before the operation runs. Unknown keys
// are ignored.
//
// Threads: plain data, any thread.
#pragma once

#include <optional>
#include <string>

#include "core/command.hpp"

namespace halvane::app {

// Window operations may name another window ("label") to act on it.
struct WindowTarget {
    // The handlers do not read it: Shell::run_operation has already looked up the label in the
    // call and put the window into OpCall::win. It is declared here so that decoding covers it.
    std::optional<std::string> label;
    static constexpr auto fields() { return std::tuple{field("label", &WindowTarget::label)}; }
};

// With both arguments bad, the error names the title, because fields() lists it first.
struct SetTitleArgs {
    std::string title;
    std::optional<std::string> label;
    static constexpr auto fields() {
        return std::tuple{field("title", &SetTitleArgs::title), field("label", &SetTitleArgs::label)};
    }
};

struct ResizeDragArgs {
    // Decoded as free text; parse_edge in app/operations.cpp accepts the listed spellings and the
    // handler refuses others.
    std::string edge;  // north, south-east, ... (or NorthEast, ...)
    std::optional<std::string> label;
    static constexpr auto fields() {
        return std::tuple{field("edge", &ResizeDragArgs::edge), field("label", &ResizeDragArgs::label)};
    }
};

// Both coordinates are scaled pixels that may carry fractions. The handler rounds them and refuses
// a point outside the range that pixels() accepts.
struct PointArgs {
    double x = 0;
    double y = 0;
    std::optional<std::string> label;
    static constexpr auto fields() {
        return std::tuple{field("x", &PointArgs::x), field("y", &PointArgs::y), field("label", &PointArgs::label)};
    }
};

// Shared by listening and unlistening; the name's characters are checked by the handler, not by
// the decoding.
struct EventArgs {
    std::string event;
    static constexpr auto fields() { return std::tuple{field("event", &EventArgs::event)}; }
};

// The payload is taken from the call as sent, with its members in order.
struct EmitArgs {
    std::string event;
    // The handler does not forward this copy: it takes the payload from the raw call, which keeps
    // the member order.
    std::optional<Json> payload;
    static constexpr auto fields() {
        return std::tuple{field("event", &EmitArgs::event), field("payload", &EmitArgs::payload)};
    }
};

// Like EmitArgs with the receiver in front, so a bad target is reported before a bad event name.
struct EmitToArgs {
    std::string target;
    std::string event;
    std::optional<Json> payload;
    static constexpr auto fields() {
        return std::tuple{field("target", &EmitToArgs::target), field("event", &EmitToArgs::event),
                          field("payload", &EmitToArgs::payload)};
    }
};

// Decoding accepts any text here; the handler puts it to shell_open_allowed before anything is
// opened.
struct OpenArgs {
    std::string path;  // a URL: http(s), mailto: or tel:
    static constexpr auto fields() { return std::tuple{field("path", &OpenArgs::path)}; }
};

// The keys are spelled as the page sends them, hence defaultPath. An absent directory or multiple
// counts as false, and multiple has no effect when saving.
struct FileDialogArgs {
    std::optional<bool> directory;
    std::optional<bool> multiple;
    std::optional<std::string> title;
    std::optional<std::string> defaultPath;
    static constexpr auto fields() {
        return std::tuple{field("directory", &FileDialogArgs::directory), field("multiple", &FileDialogArgs::multiple),
                          field("title", &FileDialogArgs::title), field("defaultPath", &FileDialogArgs::defaultPath)};
    }
};

struct MessageDialogArgs {
    std::string message;
    std::optional<std::string> title;
    // Other texts are not refused; they show as info, like an absent kind.
    std::optional<std::string> kind;  // info, warning, error
    static constexpr auto fields() {
        return std::tuple{field("message", &MessageDialogArgs::message), field("title", &MessageDialogArgs::title),
                          field("kind", &MessageDialogArgs::kind)};
    }
};

// An empty text is still a text here: the handler has no special case for it.
struct ClipboardTextArgs {
    std::string text;
    static constexpr auto fields() { return std::tuple{field("text", &ClipboardTextArgs::text)}; }
};

struct LogArgs {
    // The handler logs a number outside 1 to 5 as info instead of refusing it.
    uint32_t level = 3;  // 1 trace, 2 debug, 3 info, 4 warn, 5 error
    std::string message;
    static constexpr auto fields() {
        return std::tuple{field("level", &LogArgs::level), field("message", &LogArgs::message)};
    }
};

// Geometry in pixels; fractions are rounded.
struct CreateWindowArgs {
    // The only member that is not optional. The handler fills in the rest, for example 800 by 600
    // for a size that is absent or out of range.
    std::string label;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> x;
    std::optional<double> y;
    // When absent, the window is centred unless a usable x was given.
    std::optional<bool> center;
    std::optional<bool> resizable;
    std::optional<bool> decorations;
    std::optional<bool> transparent;
    std::optional<bool> alwaysOnTop;
    std::optional<bool> skipTaskbar;
    std::optional<bool> focus;
    std::optional<bool> visible;
    static constexpr auto fields() {
        using A = CreateWindowArgs;
        // A new option needs its member, its entry here and its transfer in
        // webview_create_webview_window.
        return std::tuple{field("label", &A::label),
                          field("url", &A::url),
                          field("title", &A::title),
                          field("width", &A::width),
                          field("height", &A::height),
                          field("x", &A::x),
                          field("y", &A::y),
                          field("center", &A::center),
                          field("resizable", &A::resizable),
                          field("decorations", &A::decorations),
                          field("transparent", &A::transparent),
                          field("alwaysOnTop", &A::alwaysOnTop),
                          field("skipTaskbar", &A::skipTaskbar),
                          field("focus", &A::focus),
                          field("visible", &A::visible)};
    }
};

}  // namespace halvane::app
