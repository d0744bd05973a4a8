// Page commands of API-key verification, event reports, the web-analytics
// relay and the local analytics queue.
//
// Threads: register_commands while the table is built, before calls run; the
// analytics queue commands are sync on the quick lane, the reports and the
// key check async (the worker pool: each waits for one HTTP request).
#pragma once

#include "core/command.hpp"

namespace halvane::telemetry {

void register_commands(CommandTable& table);

}  // namespace halvane::telemetry
