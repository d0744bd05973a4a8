// The skill commands of the page: search and browse, details, readme,
// installation and the installed check.
#pragma once

#include "core/command.hpp"

namespace halvane::tessaly {

void register_commands(CommandTable& table);

}  // namespace halvane::tessaly
