// Commands of the Korvex tool family that expose the configuration files.
//
// Threads: register_config_commands while the table is built, before calls run;
// the commands are async (the worker pool) and read or write the
// configuration files.
#pragma once

#include "core/command.hpp"

namespace halvane::cli {

void register_config_commands(CommandTable& table);

}  // namespace halvane::cli
