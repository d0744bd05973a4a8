// Halvane's own preferences, kept in ~/.korvex/app_settings.json.
//
// Threads: register_commands while the table is built, before calls run; the
// commands are sync on the quick lane (a small file read or an atomic write).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/command.hpp"
#include "platform/context.hpp"

namespace halvane::app_settings {

struct AppSettings {
    bool close_to_tray = true;
    bool news_push_enabled = true;
    static constexpr auto fields() {
        return std::tuple{field("close_to_tray", &AppSettings::close_to_tray),
                          field("news_push_enabled", &AppSettings::news_push_enabled)};
    }
};

std::expected<std::filesystem::path, std::string> app_settings_path(const Paths& paths);

// Never fails: every problem gives the defaults.
AppSettings load_app_settings(const Paths& paths);

std::expected<void, std::string> set_app_setting(const Paths& paths, const std::string& key, bool value);

void register_commands(CommandTable& table);

}  // namespace halvane::app_settings
