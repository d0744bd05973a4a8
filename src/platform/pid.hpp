// A process id as the system gives it, for headers that must not hand the
// system's own headers to their includers.
//
// Threads: a plain value type.
#pragma once

#include <cstdint>

namespace halvane::platform {

using Pid = std::int32_t;

}  // namespace halvane::platform
