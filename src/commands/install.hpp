// The installation commands: silent_install_node, silent_install_korvex and
// ensure_path_env (the work: services/install.hpp, services/user_path.hpp).
//
// Threads: register_commands while the table is built, before calls run; the
// commands are async (the worker pool).
#pragma once

#include "core/command.hpp"

namespace halvane::install {

void register_commands(CommandTable& table);

}  // namespace halvane::install
