/*
 * Binds page commands to the functions in services/config_files, giving them the paths from the
 * call's context. Arguments from the page arrive in the small structs here, whose fields() ties
 * the page's name to the member. Most handlers wrap the service result in with_code, so that a
 * failure carries ErrorCode::Io; reading the install path and reading the gateway port hand the
 * service's result on as it is. No state is kept here between calls.
 */
#include "commands/cli.hpp"

#include "core/argument_checks.hpp"
#include "platform/context.hpp"

#include "services/config_files.hpp"

namespace halvane::cli {

namespace {
struct SaveInstallPathArgs {
    std::string install_path;
    static constexpr auto fields() { return std::tuple{field("installPath", &SaveInstallPathArgs::install_path)}; }
};
struct UpdateGatewayPortArgs {
    uint16_t port = 0;
    static constexpr auto fields() { return std::tuple{field("port", &UpdateGatewayPortArgs::port)}; }
};
}  // namespace

void register_config_commands(CommandTable& table) {
    table.add("get_install_path", Mode::Async, [](const Context& ctx) -> Result<std::optional<std::string>> {
        return config::read_install_path(ctx.paths);
    });
    table.add("save_install_path", Mode::Async, [](const Context& ctx, const SaveInstallPathArgs& a) -> Result<void> {
        return with_code(config::save_install_path(ctx.paths, a.install_path), ErrorCode::Io);
    });
    table.add("get_gateway_token", Mode::Async, [](const Context& ctx) -> Result<std::string> {
        return with_code(config::get_gateway_token(ctx.paths), ErrorCode::Io);
    });
    table.add("get_configured_model", Mode::Async,
              [](const Context& ctx) -> Result<std::optional<config::ConfiguredModel>> {
                  return with_code(config::get_configured_model(ctx.paths), ErrorCode::Io);
              });
    table.add("get_config_gateway_port", Mode::Async,
              [](const Context& ctx) -> Result<uint16_t> { return config::read_gateway_port(ctx.paths); });
    table.add("update_gateway_port", Mode::Async,
              [](const Context& ctx, const UpdateGatewayPortArgs& a) -> Result<void> {
                  // The type already ends the range at 65535, so 0 is the one value left to
                  // refuse. The refusal comes before the write, so a refused call leaves the
                  // configuration as it was.
                  if (a.port == 0) return refuse_argument("update_gateway_port", "port", "0 is not a port (1-65535)");
                  return with_code(config::update_gateway_port(ctx.paths, a.port), ErrorCode::Io);
              });
    table.add("is_ai_auth_configured", Mode::Async, [](const Context& ctx) -> Result<bool> {
        return with_code(config::is_ai_auth_configured(ctx.paths), ErrorCode::Io);
    });
}

}  // namespace halvane::cli
