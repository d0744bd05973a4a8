/*
 * Registers run_install_script and forwards the page's script type and flags, in their order, to
 * the service function of the same name. register_runtime_commands calls the register function, so
 * the table needs no separate call.
 */
#include "commands/cli_runtime.hpp"
#include "services/install_script.hpp"

namespace halvane::cli {

namespace {
struct RunInstallScriptArgs {
    std::string script_type;
    std::vector<std::string> flags;
    static constexpr auto fields() {
        return std::tuple{field("scriptType", &RunInstallScriptArgs::script_type),
                          field("flags", &RunInstallScriptArgs::flags)};
    }
};
}  // namespace

void register_install_script_command(CommandTable& table) {
    table.add("run_install_script", Mode::Async, [](const Context& ctx, const RunInstallScriptArgs& a) -> Result<bool> {
        return run_install_script(ctx, a.script_type, a.flags);
    });
}

}  // namespace halvane::cli
