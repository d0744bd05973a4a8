#include "core/settings.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "halvane_settings_defaults.h"

namespace halvane::settings {

std::optional<std::string> get(std::string_view name) {
    std::string env = "HALVANE_" + std::string(name);
    if (const char* v = std::getenv(env.c_str()); v != nullptr && *v != '\0') return std::string(v);
    for (const auto* d = settings_detail::kDefaults; d->name != nullptr; ++d)
        if (name == d->name && d->value[0] != '\0') return std::string(d->value);
    return std::nullopt;
}

std::vector<std::string> page_setting_names() {
    std::vector<std::string> out;
    for (const auto* n = settings_detail::kPageSettingNames; *n != nullptr; ++n) out.emplace_back(*n);
    return out;
}

std::string not_configured_text(std::string_view name) {
    return fmt::format("{} is not configured (set HALVANE_{})", name, name);
}

}  // namespace halvane::settings
