// Hands a folder, file or URL to the user's default handler (xdg-open).
//
// Threads: any thread but the GTK main thread: the calls wait for the opener.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace halvane::platform {

// Waits for the opener; the error text is the opener's own message (or the
// system's when it cannot be started).
std::expected<void, std::string> open_with_default(const std::string& target);

// An opener: open_with_default, or a test's stand-in (platform/context.hpp).
using Opener = std::function<std::expected<void, std::string>(const std::string&)>;

}  // namespace halvane::platform
