// The secrets stored in the gateway's configuration, for masking what the
// Korvex tool prints (implemented in config_files.cpp).
//
// Threads: any thread; reads the gateway configuration file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/paths.hpp"

namespace halvane::config {

// Shorter values are no secrets worth the name (and would mask ordinary words).
inline constexpr size_t kMinStoredSecretBytes = 8;

// Every text of kMinStoredSecretBytes or more in korvex.json and the agent's
// models.json held by a member whose name ends in "key", "token", "secret"
// or "password" (or their plurals), at any depth. Files that are missing or
// not JSON give none.
std::vector<std::string> stored_secrets(const Paths& paths);

}  // namespace halvane::config
