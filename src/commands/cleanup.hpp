// The cleanup_korvex command (the work: services/cleanup.hpp).
//
// Threads: register_commands while the table is built, before calls run; the
// command is async (the worker pool).
#pragma once

#include "core/command.hpp"

namespace halvane::cleanup {

void register_commands(CommandTable& table);

}  // namespace halvane::cleanup
