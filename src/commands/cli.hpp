// Commands of the Korvex tool family that expose the configuration files.
#pragma once

#include "core/command.hpp"

namespace halvane::cli {

void register_config_commands(CommandTable& table);

}  // namespace halvane::cli
