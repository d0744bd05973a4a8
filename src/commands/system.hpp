// The process-wide flags, the trivial commands and the quick system
// commands (home folder, disk list, opening a folder).
//
// Threads: register_commands while the table is built, before calls run; the
// commands are sync, on the quick lane but open_directory (the programs'
// lane: it waits for the opener).
#pragma once

#include <string>

#include "core/command.hpp"
#include "platform/context.hpp"

namespace halvane::system_commands {

// "linux-x64", "linux-arm64", ...
std::string platform_key();

// The disk list as the compact JSON array text the page parses.
std::string disk_info_json(const Context& ctx);

void register_commands(CommandTable& table);

}  // namespace halvane::system_commands
