/*
 * Resolves a named setting in two layers: the object's own map of overrides is searched first,
 * then the compiled-in table of defaults. Loading from the environment fills only the map, so
 * defaults are never copied into it. The check for missing maker settings uses the same lookup and
 * so sees both layers.
 */
#include "core/settings.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "halvane_settings_defaults.h"

namespace halvane {

Settings Settings::from_environment() {
    Settings s;
    for (const auto* d = settings_detail::kDefaults; d->name != nullptr; ++d) {
        std::string env = "HALVANE_" + std::string(d->name);
        // An empty variable is skipped, not stored, since a stored empty string would hide the
        // build default.
        if (const char* v = std::getenv(env.c_str()); v != nullptr && *v != '\0') s.values_[d->name] = v;
    }
    return s;
}

std::optional<std::string> Settings::get(std::string_view name) const {
    if (auto it = values_.find(name); it != values_.end()) {
        // An empty entry ends the search, so the default is not consulted.
        if (it->second.empty()) return std::nullopt;
        return it->second;
    }
    for (const auto* d = settings_detail::kDefaults; d->name != nullptr; ++d)
        if (name == d->name && d->value[0] != '\0') return std::string(d->value);
    return std::nullopt;
}

Settings& Settings::set(std::string_view name, std::optional<std::string> value) {
    // Clearing stores an empty string instead of erasing the entry; erasing would let the build
    // default show through again.
    values_[std::string(name)] = value.value_or(std::string());
    return *this;
}

namespace settings {

std::vector<std::string> page_setting_names() {
    std::vector<std::string> out;
    for (const auto* n = settings_detail::kPageSettingNames; *n != nullptr; ++n) out.emplace_back(*n);
    return out;
}

std::string not_configured_text(std::string_view name) {
    return fmt::format("{} is not configured (set HALVANE_{})", name, name);
}

std::vector<std::string_view> maker_setting_names() {
    return {"MAKER_FILE_SERVER",     "MAKER_MANIFEST_URL",       "REMOTE_CONFIG_URL",
            "VERSION_SERVICE_URL",   "VERSION_SERVICE_AES_KEY",  "EVENT_REPORT_URL",
            "SKILL_REGISTRY_ORIGIN", "SKILL_REGISTRY_BACKEND",   "MAKER_WEBSITE_URL",
            "SUPPORT_EMAIL",         "KORVEX_DOCS_URL",          "KORVEX_INSTALL_SCRIPT_URL",
            "ANALYTICS_COLLECT_URL", "ANALYTICS_MEASUREMENT_ID", "ANALYTICS_API_SECRET"};
}

std::vector<std::string> missing_maker_settings(const Settings& s) {
    std::vector<std::string> out;
    for (auto name : maker_setting_names())
        if (!s.get(name)) out.emplace_back(name);
    return out;
}

}  // namespace settings

}  // namespace halvane
