// Every command family registers its commands here.
#include "commands/app_settings.hpp"
#include "commands/channel_commands.hpp"
#include "commands/cleanup.hpp"
#include "commands/cli.hpp"
#include "commands/cli_runtime.hpp"
#include "commands/detect.hpp"
#include "commands/install.hpp"
#include "commands/installer_language.hpp"
#include "commands/korvex_sdk/gateway.hpp"
#include "commands/network.hpp"
#include "commands/self_update.hpp"
#include "commands/shell_integration.hpp"
#include "commands/system.hpp"
#include "commands/telemetry.hpp"
#include "commands/tessaly/commands.hpp"
#include "core/command.hpp"
#include "core/events.hpp"
#include "services/upgrade.hpp"

namespace halvane {

// Hands one table to each family in turn, so a new family's commands stay out of it until its
// register function is called here. The cli family adds its commands in two parts. The table must
// be filled before calls run.
void register_all_commands(CommandTable& table) {
    system_commands::register_commands(table);
    app_settings::register_commands(table);
    installer_language::register_commands(table);
    cli::register_config_commands(table);
    cli::register_runtime_commands(table);
    detect::register_commands(table);
    korvex_sdk::register_commands(table);
    network::register_commands(table);
    shell_integration::register_commands(table);
    cleanup::register_commands(table);
    install::register_commands(table);
    channels::register_commands(table);
    tessaly::register_commands(table);
    telemetry::register_commands(table);
    self_update::register_commands(table);
}

// Builds an array with one object per event, in the order of the calls below. An event added to
// the program needs its own line here to appear in the description.
OJson describe_all_events() {
    OJson out = OJson::array();
    auto add = [&](std::string_view name, OJson payload) {
        OJson e = OJson::object();
        e["name"] = name;
        e["payload"] = std::move(payload);
        out.push_back(std::move(e));
    };
    add("deploy:log", wire::Type<DeployLogEvent>::describe());
    add("deploy:progress", wire::Type<DeployProgressEvent>::describe());
    add("deploy:error", wire::Type<DeployErrorEvent>::describe());
    add("update-progress", wire::Type<upgrade::UpdateProgressEvent>::describe());
    // The payload is the four-letter string "null", not a JSON null: the literal converts to a
    // string value, giving {"name": "update-before-exit", "payload": "null"}.
    add("update-before-exit", "null");
    return out;
}

}  // namespace halvane
