// What the shell and its web-process extension (memory_release.cpp) share.
#pragma once

namespace halvane::app {

// The message the shell sends to the web processes once its windows are
// idle: give back the memory that is kept only for speed.
inline constexpr char kReleaseMemoryMessage[] = "halvane.release-memory";

// In the web process: takes the bridge away from every frame but the main
// one (bridge_frames.cpp).
void guard_bridge_frames();

}  // namespace halvane::app
