// Page commands of the channel family: channels and their plug-ins.
//
// Threads: register_commands while the table is built, before calls run; every
// command is async (the worker pool) and waits for the Korvex tool.
#pragma once

#include "core/command.hpp"

namespace halvane::channels {

void register_commands(CommandTable& table);

}  // namespace halvane::channels
