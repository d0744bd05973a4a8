// Shell integration: the command shim plus its folder on the user's PATH,
// the status of both, and a terminal prepared for Korvex.
//
// Threads: register_commands while the table is built, before calls run; the
// commands are async (the worker pool); the functions may be called from any
// thread but the GTK main thread (they write files and start a terminal).
#pragma once

#include <expected>
#include <string>

#include "core/command.hpp"
#include "core/json.hpp"
#include "platform/context.hpp"

namespace halvane::shell_integration {

struct ShellIntegrationStatus {
    bool path_registered = false;
    bool shim_exists = false;

    static constexpr auto fields() {
        return std::tuple{field("path_registered", &ShellIntegrationStatus::path_registered),
                          field("shim_exists", &ShellIntegrationStatus::shim_exists)};
    }
};

// Writes the shim and registers its folder (enable), or removes both.
std::expected<void, std::string> setup_shell_integration(const Context& ctx, bool enable);

ShellIntegrationStatus get_shell_integration_status(const Paths& paths);

std::expected<void, std::string> open_terminal(const Paths& paths);

// Registers setup_shell_integration, get_shell_integration_status and
// open_terminal.
void register_commands(CommandTable& table);

}  // namespace halvane::shell_integration
