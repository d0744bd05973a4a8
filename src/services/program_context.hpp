// The program's one call context: what the program, halvane_invoke and the
// tests' default context build at start from the environment (settings,
// folders) and the real services (clock, opener, mounts, HTTP clients).
//
// Threads: any thread; called once at start.
#pragma once

#include <memory>

#include "core/events.hpp"
#include "platform/context.hpp"

namespace halvane {

// Settings and folders read from the environment now, events to `events`.
Context program_context(std::shared_ptr<EventSink> events);

}  // namespace halvane
