// Service endpoints and keys: a build-time default (CMake cache value
// HALVANE_DEFAULT_<NAME>), overridden by HALVANE_<NAME> from the environment
// when the program builds its context.
//
// A `Settings` value is one context's view (platform/context.hpp): built once
// at start (`Settings::from_environment()`), read by the services a call
// uses. A test sets one value on its own copy (`ctx.settings.set(...)`)
// without touching the environment.
//
// Threads: a Settings value is not changed once calls read it; any thread
// may read it. The free functions are pure.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane {

class Settings {
public:
    // The build defaults only.
    Settings() = default;
    // The build defaults, each overridden by a non-empty HALVANE_<NAME>.
    static Settings from_environment();

    // The value, or nullopt when it has no non-empty one ("not configured").
    std::optional<std::string> get(std::string_view name) const;
    // Sets one value over the build default; nullopt or empty: not configured.
    Settings& set(std::string_view name, std::optional<std::string> value);

private:
    // Values over the build defaults; an empty one: not configured.
    std::map<std::string, std::string, std::less<>> values_;
};

namespace settings {

// The names of the settings that the page reads too.
std::vector<std::string> page_setting_names();

// The error text for a setting that is not configured.
std::string not_configured_text(std::string_view name);

// The settings that a distributor gives a build (the maker's endpoints, key,
// web site, support address and analytics identifiers), in a fixed order.
std::vector<std::string_view> maker_setting_names();

// The maker settings that have no value in `s`, in the order above.
std::vector<std::string> missing_maker_settings(const Settings& s);

}  // namespace settings

}  // namespace halvane
