// Registration of the version-information, self-update and identifier
// commands (their work lives in vinfo, upgrade and nivid).
#pragma once

#include "core/command.hpp"

namespace halvane::self_update {

void register_commands(CommandTable& table);

}  // namespace halvane::self_update
