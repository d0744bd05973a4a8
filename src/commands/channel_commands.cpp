// Registration of the channel commands; the work is in channels.cpp and
// channel_plugins.cpp.
#include "commands/channel_commands.hpp"

#include <fmt/format.h>

#include "core/argument_checks.hpp"
#include "services/channel_plugins.hpp"
#include "services/channels.hpp"

namespace halvane::channels {

namespace {

// A channel name is a word of a command line and a key of the gateway
// configuration; a channel's configuration a small object.
constexpr size_t kMaxChannelNameBytes = 64;
// 65536 bytes, measured on the compact JSON text that write_channel_config produces, so spacing in
// the page's own text does not count.
constexpr size_t kMaxChannelConfigBytes = 64 * 1024;

// Commands that change something answer true once done.
Result<bool> done(std::expected<void, std::string> r) {
    // The answer is never false: the page gets either true or an error that carries the service's
    // text and the Process code.
    if (!r) return fail(std::move(r.error()), ErrorCode::Process);
    return true;
}

// Shared by remove_channel and launch_channel_login, which need nothing but the name.
struct ChannelArgs {
    std::string channel;
    static constexpr auto fields() { return std::tuple{field("channel", &ChannelArgs::channel)}; }
};
// The flags are separate command-line words in order. A value is either the word after its flag
// name or joined to it with "=", and the check in add_channel depends on that order.
struct AddChannelArgs {
    std::string channel;
    std::vector<std::string> flags;
    static constexpr auto fields() {
        return std::tuple{field("channel", &AddChannelArgs::channel), field("flags", &AddChannelArgs::flags)};
    }
};
// An absent line count stays an empty optional and is passed on as such, so get_channel_logs can
// tell it from 0.
struct ChannelLogsArgs {
    std::string channel;
    std::optional<uint32_t> lines;
    static constexpr auto fields() {
        return std::tuple{field("channel", &ChannelLogsArgs::channel), field("lines", &ChannelLogsArgs::lines)};
    }
};
// The configuration stays plain Json instead of a struct with fixed fields, so its members are not
// checked when the arguments are decoded.
struct ChannelConfigArgs {
    std::string channel;
    Json config;
    static constexpr auto fields() {
        return std::tuple{field("channel", &ChannelConfigArgs::channel), field("config", &ChannelConfigArgs::config)};
    }
};
struct PackageArgs {
    std::string package;
    static constexpr auto fields() { return std::tuple{field("package", &PackageArgs::package)}; }
};
// Shared by uninstalling, enabling and disabling, which name a plugin by its id; installing names
// a package instead.
struct PluginArgs {
    std::string id;
    static constexpr auto fields() { return std::tuple{field("id", &PluginArgs::id)}; }
};

}  // namespace

// Each handler checks its arguments where a limit applies, calls the service and turns the result
// into a Result with an error code. Commands that answer a bool go through done, the others
// through with_code. All of them are registered as Async.
void register_commands(CommandTable& table) {
    table.add("list_channels", Mode::Async, [](const Context& ctx) -> Result<std::vector<ChannelSummary>> {
        return with_code(list_channels(ctx.paths), ErrorCode::Process);
    });
    table.add("get_channels_status", Mode::Async, [](const Context& ctx) -> Result<Json> {
        return with_code(get_channels_status(ctx.paths), ErrorCode::Process);
    });
    table.add("add_channel", Mode::Async, [](const Context& ctx, const AddChannelArgs& a) -> Result<std::string> {
        if (auto r = refuse_longer_than("add_channel", "channel", a.channel, kMaxChannelNameBytes)) return *r;
        // The tool takes the word after a flag name as its value; a value
        // that begins with "-" would be read as an option of its own.
        for (size_t i = 0; i + 1 < a.flags.size(); ++i)
            if (a.flags[i].starts_with("--") && a.flags[i].find('=') == std::string::npos) {
                // With {"--token", "-5"} the call is refused, while {"--token=-5"} passes because
                // the value is part of the same word. A flag name in last place has no word after
                // it, so the loop ends before looking at it.
                if (a.flags[i + 1].starts_with('-'))
                    return refuse_argument("add_channel", "flags",
                                           fmt::format("the value of {} may not begin with \"-\"", a.flags[i]));
                // Steps over the value just checked, so the scan goes on with the word after the
                // pair: in {"--token", "abc", "--name", "x"} it looks at words 0 and 2.
                ++i;
            }
        return with_code(add_channel(ctx, a.channel, a.flags), ErrorCode::Process);
    });
    table.add("remove_channel", Mode::Async, [](const Context& ctx, const ChannelArgs& a) -> Result<bool> {
        return done(remove_channel(ctx, a.channel));
    });
    table.add("get_channel_logs", Mode::Async, [](const Context& ctx, const ChannelLogsArgs& a) -> Result<std::string> {
        return with_code(get_channel_logs(ctx.paths, a.channel, a.lines), ErrorCode::Process);
    });
    table.add("write_channel_config", Mode::Async, [](const Context& ctx, const ChannelConfigArgs& a) -> Result<void> {
        if (auto r = refuse_longer_than("write_channel_config", "channel", a.channel, kMaxChannelNameBytes)) return *r;
        // The configuration is turned back into text only to measure it. The replace handler
        // substitutes invalid UTF-8, where the default handler would throw out of this check.
        if (auto r = refuse_longer_than("write_channel_config", "config",
                                        a.config.dump(-1, ' ', false, Json::error_handler_t::replace),
                                        kMaxChannelConfigBytes))
            return *r;
        // Passes on the parsed value, not the text made for the size check. A failure here is
        // reported as Io, unlike the Process code of the other channel commands.
        return with_code(write_channel_config(ctx.paths, a.channel, a.config), ErrorCode::Io);
    });
    table.add("launch_channel_login", Mode::Async, [](const Context& ctx, const ChannelArgs& a) -> Result<void> {
        return with_code(launch_channel_login(ctx.paths, a.channel), ErrorCode::Process);
    });

    table.add("list_plugins", Mode::Async, [](const Context& ctx) -> Result<Json> {
        return with_code(channel_plugins::list_plugins(ctx.paths), ErrorCode::Process);
    });
    table.add("install_channel_plugin", Mode::Async,
              [](const Context& ctx, const PackageArgs& a) -> Result<std::string> {
                  return with_code(channel_plugins::install_plugin(ctx, a.package), ErrorCode::Process);
              });
    table.add("uninstall_channel_plugin", Mode::Async, [](const Context& ctx, const PluginArgs& a) -> Result<bool> {
        return done(channel_plugins::uninstall_plugin(ctx, a.id));
    });
    table.add("enable_channel_plugin", Mode::Async, [](const Context& ctx, const PluginArgs& a) -> Result<bool> {
        return done(channel_plugins::enable_plugin(ctx, a.id));
    });
    table.add("disable_channel_plugin", Mode::Async, [](const Context& ctx, const PluginArgs& a) -> Result<bool> {
        return done(channel_plugins::disable_plugin(ctx, a.id));
    });
}

}  // namespace halvane::channels
