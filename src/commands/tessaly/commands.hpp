// The skill commands of the page: search and browse, details, readme,
// installation and the installed check.
//
// Threads: register_commands while the table is built, before calls run;
// is_skill_installed is sync on the quick lane, install_skill blocking (the
// blocking pool), the rest async (the worker pool).
#pragma once

#include "core/command.hpp"

namespace halvane::tessaly {

void register_commands(CommandTable& table);

}  // namespace halvane::tessaly
