// Service endpoints and keys: a build-time default (CMake cache value
// HALVANE_DEFAULT_<NAME>), overridden at run time by HALVANE_<NAME>.
//
// Threads: any thread (values are read from the environment and the build).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::settings {

// The value, or nullopt when neither the environment nor the build gives a
// non-empty one ("not configured").
std::optional<std::string> get(std::string_view name);

// The names of the settings that the page reads too.
std::vector<std::string> page_setting_names();

// The error text for a setting that is not configured.
std::string not_configured_text(std::string_view name);

}  // namespace halvane::settings
