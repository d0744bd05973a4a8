/*
 * Builds the program's Context from the environment; the registry provider comes last because its
 * configuration is read from the settings filled in before it.
 */
#include "services/program_context.hpp"

#include "services/tessaly/provider.hpp"

namespace halvane {

Context program_context(std::shared_ptr<EventSink> events) {
    Context ctx;
    if (events) ctx.events = std::move(events);
    ctx.paths = Paths::from_environment();
    ctx.settings = Settings::from_environment();
    ctx.skill_registry = std::make_shared<tessaly::TessalyProvider>(tessaly::ProviderConfig::from(ctx));
    return ctx;
}

}  // namespace halvane
