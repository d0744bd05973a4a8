// Page commands of the channel family: channels and their plug-ins.
#pragma once

#include "core/command.hpp"

namespace halvane::channels {

void register_commands(CommandTable& table);

}  // namespace halvane::channels
