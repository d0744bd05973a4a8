#include "commands/korvex_sdk/gateway.hpp"

#include <fmt/format.h>

#include "services/korvex_sdk/discovery.hpp"
#include "services/korvex_sdk/gateway.hpp"

namespace halvane::korvex_sdk {

namespace {
struct KorvexBinArgs {
    std::optional<std::string> korvex_bin;
    static constexpr auto fields() { return std::tuple{field("korvexBin", &KorvexBinArgs::korvex_bin)}; }
};
struct StopArgs {
    std::optional<std::string> korvex_bin;
    // Only the gateway process the latest start launched, by its id.
    std::optional<bool> started_only;
    static constexpr auto fields() {
        return std::tuple{field("korvexBin", &StopArgs::korvex_bin), field("startedOnly", &StopArgs::started_only)};
    }
};
struct PortArgs {
    uint16_t port = 0;
    static constexpr auto fields() { return std::tuple{field("port", &PortArgs::port)}; }
};

// The korvexBin argument after its own check, with the argument error text.
Result<std::optional<std::string>> checked_bin(std::string_view command, const KorvexBinArgs& a) {
    auto checked = check_korvex_bin(a.korvex_bin);
    if (!checked)
        return fail(fmt::format("invalid args `korvexBin` for command `{}`: {}", command, checked.error()),
                    ErrorCode::Argument);
    return *checked;
}
}  // namespace

void register_gateway_commands(CommandTable& table) {
    table.add("start_gateway", Mode::Async, [](const Context& ctx, const KorvexBinArgs& a) -> Result<bool> {
        auto bin = checked_bin("start_gateway", a);
        if (!bin) return std::unexpected(bin.error());
        return start_gateway_sequence(ctx, *bin);
    });
    table.add("stop_gateway", Mode::Async, [](const Context& ctx, const StopArgs& a) -> Result<bool> {
        // korvexBin is accepted for the page's sake; the stop starts no program from it.
        if (a.started_only.value_or(false)) {
            end_last_started_gateway(ctx);
            return true;
        }
        return stop_gateway_sequence(ctx);
    });
    table.add("restart_gateway", Mode::Async, [](const Context& ctx, const KorvexBinArgs& a) -> Result<bool> {
        auto bin = checked_bin("restart_gateway", a);
        if (!bin) return std::unexpected(bin.error());
        return restart_gateway_sequence(ctx, *bin);
    });
    // korvexBin is accepted and not used.
    table.add(
        "check_gateway_status", Mode::Async,
        [](const Context& ctx, const KorvexBinArgs&) -> Result<GatewayStatus> { return check_gateway_status(ctx); });
    table.add("open_dashboard", Mode::Async, [](const Context& ctx, const PortArgs& a) -> Result<void> {
        auto r = ctx.open(gateway_url(a.port));
        if (!r) return fail("Failed to open browser: " + r.error(), ErrorCode::Process);
        return {};
    });
}

void register_discovery_commands(CommandTable& table) {
    table.add("is_korvex_deployed", Mode::Sync,
              [](const Context& ctx) -> Result<bool> { return find_korvex_entry(ctx.paths).has_value(); });
}

void register_commands(CommandTable& table) {
    register_discovery_commands(table);
    register_gateway_commands(table);
}

}  // namespace halvane::korvex_sdk
