/*
 * Runs the Korvex tool's plug-in commands and hands back their outcome. Listing uses the captured
 * run, because its output is parsed as JSON; the commands that change something use the logged run
 * with the caller's context. Words supplied by the caller pass channels::check_tool_word before
 * any process starts.
 */
#include "services/channel_plugins.hpp"

#include "services/channels.hpp"
#include "services/korvex_sdk/runner.hpp"

namespace halvane::channel_plugins {

namespace {

// Shared by uninstall, enable and disable, which differ only in the verb. The verb goes to the
// tool unchecked, so it must stay a fixed word of this code. The tool's output text is dropped;
// only success or the error goes back.
std::expected<void, std::string> run_on_id(const Context& ctx, const char* verb, const std::string& id) {
    if (auto c = channels::check_tool_word(id, "invalid plugin id"); !c) return c;
    auto r = korvex_sdk::run_cmd_with_logs(ctx, {"plugins", verb, id});
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

std::expected<Json, std::string> list_plugins(const Paths& paths) {
    auto out = korvex_sdk::run_cmd(paths, {"plugins", "list", "--json"});
    if (!out) return std::unexpected(out.error());
    return channels::extract_json_object(*out);
}

std::expected<std::string, std::string> install_plugin(const Context& ctx, const std::string& package) {
    if (auto c = channels::check_tool_word(package, "invalid plugin package"); !c) return std::unexpected(c.error());
    return korvex_sdk::run_cmd_with_logs(ctx, {"plugins", "install", package});
}

std::expected<void, std::string> uninstall_plugin(const Context& ctx, const std::string& id) {
    return run_on_id(ctx, "uninstall", id);
}
std::expected<void, std::string> enable_plugin(const Context& ctx, const std::string& id) {
    return run_on_id(ctx, "enable", id);
}
std::expected<void, std::string> disable_plugin(const Context& ctx, const std::string& id) {
    return run_on_id(ctx, "disable", id);
}

}  // namespace halvane::channel_plugins
