// Registration of the version-information, self-update and identifier
// commands (their work lives in vinfo, upgrade and nivid).
//
// Threads: register_commands while the table is built, before calls run;
// download_update and check_update_vinfo are async (the worker pool),
// install_update sync on the programs' lane, the rest sync on the quick lane.
#pragma once

#include "core/command.hpp"

namespace halvane::self_update {

void register_commands(CommandTable& table);

}  // namespace halvane::self_update
