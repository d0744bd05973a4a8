// Registration of the channel commands; the work is in channels.cpp and
// channel_plugins.cpp.
#include "commands/channel_commands.hpp"

#include "commands/channel_plugins.hpp"
#include "commands/channels.hpp"

namespace halvane::channels {

namespace {

template <class T>
Outcome answer(std::expected<T, std::string> r) {
    if (!r) return fail(std::move(r.error()));
    if constexpr (std::is_void_v<T>) {
        return OJson(true);
    } else {
        return OJson(std::move(*r));
    }
}

Outcome answer_null(std::expected<void, std::string> r) {
    if (!r) return fail(std::move(r.error()));
    return ok_null();
}

}  // namespace

void register_commands(CommandTable& table) {
    table.add("list_channels", Mode::Async, [](const Args&) { return answer(list_channels()); });
    table.add("get_channels_status", Mode::Async, [](const Args&) { return answer(get_channels_status()); });
    table.add("add_channel", Mode::Async, [](const Args& a) {
        auto channel = a.get<std::string>("channel");
        auto flags = a.get<std::vector<std::string>>("flags");
        return answer(add_channel(channel, flags));
    });
    table.add("remove_channel", Mode::Async,
              [](const Args& a) { return answer(remove_channel(a.get<std::string>("channel"))); });
    table.add("get_channel_logs", Mode::Async, [](const Args& a) {
        auto channel = a.get<std::string>("channel");
        auto lines = a.opt<uint32_t>("lines");
        return answer(get_channel_logs(channel, lines));
    });
    table.add("write_channel_config", Mode::Async, [](const Args& a) {
        auto channel = a.get<std::string>("channel");
        auto config = a.get<Json>("config");
        return answer_null(write_channel_config(channel, config));
    });
    table.add("launch_channel_login", Mode::Async,
              [](const Args& a) { return answer_null(launch_channel_login(a.get<std::string>("channel"))); });

    table.add("list_plugins", Mode::Async, [](const Args&) { return answer(channel_plugins::list_plugins()); });
    table.add("install_channel_plugin", Mode::Async,
              [](const Args& a) { return answer(channel_plugins::install_plugin(a.get<std::string>("package"))); });
    table.add("uninstall_channel_plugin", Mode::Async,
              [](const Args& a) { return answer(channel_plugins::uninstall_plugin(a.get<std::string>("id"))); });
    table.add("enable_channel_plugin", Mode::Async,
              [](const Args& a) { return answer(channel_plugins::enable_plugin(a.get<std::string>("id"))); });
    table.add("disable_channel_plugin", Mode::Async,
              [](const Args& a) { return answer(channel_plugins::disable_plugin(a.get<std::string>("id"))); });
}

}  // namespace halvane::channels
