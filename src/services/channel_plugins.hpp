// Channel plug-ins of the Korvex tool (npm packages that serve some
// messaging channels): each operation is one run of "korvex plugins ...".
// Ids and package names reach the tool as given, except that one the tool
// would read as an option, or one holding a control character, is refused.
//
// Threads: any thread but the GTK main thread: each call waits for a run of the
// Korvex tool.
#pragma once

#include <expected>
#include <string>

#include "core/json.hpp"
#include "platform/context.hpp"

namespace halvane::channel_plugins {

// "korvex plugins list --json", captured; the JSON object of its output.
std::expected<Json, std::string> list_plugins(const Paths& paths);

// "korvex plugins install <package>", streamed to the page; the output text.
std::expected<std::string, std::string> install_plugin(const Context& ctx, const std::string& package);

// "korvex plugins uninstall|enable|disable <id>", streamed to the page.
std::expected<void, std::string> uninstall_plugin(const Context& ctx, const std::string& id);
std::expected<void, std::string> enable_plugin(const Context& ctx, const std::string& id);
std::expected<void, std::string> disable_plugin(const Context& ctx, const std::string& id);

}  // namespace halvane::channel_plugins
