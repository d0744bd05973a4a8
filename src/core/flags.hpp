// The four process-wide flags.
//
// Threads: atomics, read and written from any thread.
#pragma once

#include <atomic>

namespace halvane::flags {

inline std::atomic<bool> devtools_enabled{false};
inline std::atomic<bool> skip_npm_install{false};
inline std::atomic<bool> exit_requested{false};
inline std::atomic<bool> download_cancelled{false};

}  // namespace halvane::flags
