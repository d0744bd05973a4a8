// The installer language shared with the maker's installer: a registry
// value of the current user holding a Windows language identifier.
//
// Threads: register_commands while the table is built, before calls run; the
// commands are sync on the quick lane (one read or write of the registry
// store); the code helpers are pure.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/context.hpp"

#include "core/command.hpp"

namespace halvane::installer_language {

inline constexpr const char* kSubkey = "SOFTWARE\\Quollen\\Halvane";
inline constexpr const char* kValueName = "Installer Language";

std::optional<std::string> code_for_identifier(const std::string& id);
std::optional<std::string> identifier_for_code(const std::string& code);

std::optional<std::string> get_installer_language(const Paths& paths);
std::expected<void, std::string> set_installer_language(const Paths& paths, const std::string& lang);

void register_commands(CommandTable& table);

}  // namespace halvane::installer_language
