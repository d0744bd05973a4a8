// Page commands of API-key verification, event reports, the web-analytics
// relay and the local analytics queue.
#pragma once

#include "core/command.hpp"

namespace halvane::telemetry {

void register_commands(CommandTable& table);

}  // namespace halvane::telemetry
