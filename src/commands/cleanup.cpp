/*
 * Registers cleanup_korvex, which takes no page arguments and returns the service's result
 * unchanged.
 */
#include "commands/cleanup.hpp"

#include "services/cleanup.hpp"

namespace halvane::cleanup {

void register_commands(CommandTable& table) {
    table.add("cleanup_korvex", Mode::Async,
              [](const Context& ctx) -> Result<CleanupResult> { return cleanup_korvex(ctx); });
}

}  // namespace halvane::cleanup
