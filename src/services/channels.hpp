// Messaging channels. The program keeps no channel table of its own: every
// operation runs the Korvex tool ("korvex channels ...") and passes its
// outcome on. The one exception is a channel's configuration object, which
// is written straight into korvex.json, and the interactive log-in, which
// runs the tool in a terminal window the user owns.
//
// Channel credentials travel to the tool as arguments; they never appear
// in a log line, a page line or an error text ("***" stands in).
//
// Threads: any thread but the GTK main thread: most calls wait for a run of the
// Korvex tool; write_channel_config takes the configuration file's lock;
// the log-in is started in a terminal and not waited for.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/json.hpp"
#include "services/korvex_sdk/runner.hpp"

#include "platform/paths.hpp"

namespace halvane::channels {

// The JSON object in noisy tool output: everything before the first "{" is
// skipped, and from there to the end the text must be exactly one JSON
// value (only white space after it).
// Errors: "Failed to parse JSON: {}",
//         "No JSON object found in CLI output (len={}, first 200 chars={})".
std::expected<Json, std::string> extract_json_object(std::string_view output);

// What the channel screen shows of one channel (members in sorted order).
struct ChannelSummary {
    std::string account;   // the first account id, else "default"
    bool enabled = false;  // the channel is configured
    std::string id;
    std::string name;    // the label, else the id
    std::string status;  // "connected", "running", "configured" or "unknown"

    static constexpr auto fields() {
        return std::tuple{field("account", &ChannelSummary::account), field("enabled", &ChannelSummary::enabled),
                          field("id", &ChannelSummary::id), field("name", &ChannelSummary::name),
                          field("status", &ChannelSummary::status)};
    }
};

// One summary per channelMeta entry of a status document, in its order.
// Members missing or of another type fall back to their defaults; entries
// without a non-empty text id are left out.
std::vector<ChannelSummary> summarize_channels(const Json& status);

// "korvex channels status --probe --json", captured.
std::expected<std::string, std::string> run_channels_status(const Paths& paths);

std::expected<std::vector<ChannelSummary>, std::string> list_channels(const Paths& paths);
std::expected<Json, std::string> get_channels_status(const Paths& paths);

// A channel id or plug-in id/package handed to the tool as one argument:
// refused when it begins with "-" (the tool would read it as an option) or
// holds a control character. The empty text passes: the tool decides.
std::expected<void, std::string> check_tool_word(std::string_view value, std::string_view error_text);

// The secrets among add_channel's flags: every value that is not a flag
// name, whatever it begins with (the element after a flag name is always
// its value), and the part after "=" of a "--name=value" flag, each also in
// the quoted form the logged command line shows it in.
korvex_sdk::Secrets flag_secrets(const std::vector<std::string>& flags);

// "korvex channels add --channel <channel> <flags...>", streamed to the page.
std::expected<std::string, std::string> add_channel(const Context& ctx, const std::string& channel,
                                                    const std::vector<std::string>& flags);

// "korvex channels remove --channel <channel> --delete", streamed.
std::expected<void, std::string> remove_channel(const Context& ctx, const std::string& channel);

// "korvex channels logs --channel <channel> [--lines N]", captured.
std::expected<std::string, std::string> get_channel_logs(const Paths& paths, const std::string& channel,
                                                         std::optional<uint32_t> lines);

// Trims Unicode white space; the rest must be letters or digits of any
// script, "-" or "_". Errors: `empty_text` for an empty name, else
// "invalid channel name".
std::expected<std::string, std::string> validate_channel_name(std::string_view channel, std::string_view empty_text);

// Sets channels.<name> of korvex.json to `config` (replacing the old value
// whole), keeping every other member and channel. A missing file is
// created; one that cannot be read or parsed, or whose root or channels
// member is of the wrong type, is left untouched.
std::expected<void, std::string> write_channel_config(const Paths& paths, std::string_view channel, const Json& config);

// Opens a terminal in the install folder, with the shim folder first on
// PATH (the shim written when missing), that runs
// "korvex channels login --channel <name>".
std::expected<void, std::string> launch_channel_login(const Paths& paths, std::string_view channel);

}  // namespace halvane::channels
