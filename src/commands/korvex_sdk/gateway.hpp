// The commands of the Korvex runtime family: is_korvex_deployed and the
// gateway's start_gateway, stop_gateway, restart_gateway,
// check_gateway_status and open_dashboard (the work:
// services/korvex_sdk/gateway.hpp and discovery.hpp).
//
// Threads: the register functions while the table is built, before calls
// run; is_korvex_deployed is sync (the quick lane), the rest async.
#pragma once

#include "core/command.hpp"

namespace halvane::korvex_sdk {

// Registers start_gateway, stop_gateway, restart_gateway,
// check_gateway_status and open_dashboard.
void register_gateway_commands(CommandTable& table);

// Registers is_korvex_deployed.
void register_discovery_commands(CommandTable& table);

// Every command of the Korvex runtime family (discovery and gateway).
void register_commands(CommandTable& table);

}  // namespace halvane::korvex_sdk
