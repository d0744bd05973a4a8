/*
 * Drives the Korvex tool's channel commands, reads its status output and edits channel settings in
 * korvex.json. Status flows from run_channels_status through extract_json_object to
 * summarize_channels, each step passing an earlier error on unchanged. Names are checked in two
 * ways: check_tool_word for a value that is a separate argument, and the stricter
 * validate_channel_name for one that becomes a JSON key or part of a command line. add_channel
 * also hands the runner the secrets found by flag_secrets, so that they can be masked.
 */
#include "services/channels.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "services/config_files.hpp"
#include "services/korvex_sdk/discovery.hpp"
#include "services/shim.hpp"
#include "services/terminal.hpp"

namespace halvane::channels {

namespace {

constexpr size_t kExcerptBytes = 200;
constexpr const char* kInvalidName = "invalid channel name";
constexpr const char* kNoInstallDir = "找不到安装目录，请确认 Korvex 已完成部署";

// Only a JSON boolean counts: the text "true" or the number 1 reads as false.
bool is_true(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// The member `key` of an object, when the object is one and has it.
const Json* member(const Json& obj, const std::string& key) {
    // The result points into obj, so it is valid only while that document lives and is not
    // changed.
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Gathers one channel from three places of the status document: its flags from "channels", its
// account from "channelAccounts" and its label from the channelMeta entry.
ChannelSummary summary_of(const Json& status, const std::string& id, const Json& entry) {
    bool configured = false, running = false, connected = false;
    if (const Json* all = member(status, "channels"))
        if (const Json* ch = member(*all, id); ch && ch->is_object()) {
            configured = is_true(*ch, "configured");
            running = is_true(*ch, "running");
            connected = is_true(*ch, "connected");
        }
    // Only the first account is looked at; if it has no text accountId, "default" stays even when
    // later accounts have one.
    std::string account = "default";
    if (const Json* all = member(status, "channelAccounts"))
        if (const Json* list = member(*all, id); list && list->is_array() && !list->empty())
            if (const Json* acc = member(list->front(), "accountId"); acc && acc->is_string())
                account = acc->get<std::string>();
    std::string name = id;
    if (const Json* label = member(entry, "label"); label && label->is_string()) name = label->get<std::string>();
    // The strongest state wins: configured and running without connected gives "running". The
    // enabled member follows configured alone, so it can be false while the state is "connected".
    const char* state = connected ? "connected" : running ? "running" : configured ? "configured" : "unknown";
    // Filled by position: the order must match the members of ChannelSummary, where a swap of two
    // strings would still compile.
    return ChannelSummary{std::move(account), configured, id, std::move(name), state};
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::expected<Json, std::string> extract_json_object(std::string_view output) {
    size_t start = output.find('{');
    if (start == std::string_view::npos)
        return std::unexpected(fmt::format("No JSON object found in CLI output (len={}, first 200 chars={})",
                                           output.size(), utf8_prefix(output, kExcerptBytes)));
    // For the output "warn {"a":1}" parsing starts at offset 5. A brace in an earlier log line
    // would be taken as the start and make the parse fail. As the text begins with "{", a
    // successful parse is always an object, which callers may rely on.
    auto doc = parse_json_strict(output.substr(start));
    if (!doc) return std::unexpected(fmt::format("Failed to parse JSON: {}", doc.error()));
    return doc;
}

std::vector<ChannelSummary> summarize_channels(const Json& status) {
    std::vector<ChannelSummary> out;
    const Json* meta = member(status, "channelMeta");
    if (!meta || !meta->is_array()) return out;
    for (const auto& entry : *meta) {
        const Json* id = member(entry, "id");
        // An entry that is no object gives a null id and is skipped too. Ids are not compared, so
        // a repeated one yields two summaries.
        if (!id || !id->is_string() || id->get<std::string>().empty()) continue;
        out.push_back(summary_of(status, id->get<std::string>(), entry));
    }
    return out;
}

std::expected<std::string, std::string> run_channels_status(const Paths& paths) {
    return korvex_sdk::run_cmd(paths, {"channels", "status", "--probe", "--json"});
}

std::expected<Json, std::string> get_channels_status(const Paths& paths) {
    auto out = run_channels_status(paths);
    if (!out) return std::unexpected(out.error());
    return extract_json_object(*out);
}

std::expected<std::vector<ChannelSummary>, std::string> list_channels(const Paths& paths) {
    auto status = get_channels_status(paths);
    if (!status) return std::unexpected(status.error());
    return summarize_channels(*status);
}

std::expected<void, std::string> check_tool_word(std::string_view value, std::string_view error_text) {
    // Only the first character matters here: "my-channel" passes, "-x" does not.
    if (value.starts_with('-')) return std::unexpected(std::string(error_text));
    for (size_t i = 0; i < value.size();) {
        size_t len = 0;
        // Decoding, rather than testing bytes, is what finds the controls U+0080 to U+009F, which
        // take two bytes in UTF-8, without refusing the same byte values inside other characters.
        auto c = utf8_decode_at(value, i, len);
        if (!c) {
            ++i;  // not text the tool could show either way; only controls are refused
            continue;
        }
        if (is_control(*c)) return std::unexpected(std::string(error_text));
        i += len;
    }
    return {};
}

// Walks the flags once, remembering whether the previous element was a flag name still waiting for
// its value. For "--token", "--x", "--name=a b" the first is a name, the second is its value
// despite the dashes, and the third gives "a b" and its quoted form.
korvex_sdk::Secrets flag_secrets(const std::vector<std::string>& flags) {
    korvex_sdk::Secrets secrets;
    auto add = [&](const std::string& s) {
        if (s.empty()) return;
        secrets.push_back(s);
        // The logged command line shows an argument with blanks or quotes
        // quoted and escaped; that form is masked whole as well.
        if (std::string quoted = korvex_sdk::quote_arg(s); quoted != s) secrets.push_back(quoted);
    };
    bool value_expected = false;
    for (const auto& f : flags) {
        if (value_expected || !f.starts_with("--")) {
            add(f);
            value_expected = false;
            continue;
        }
        if (size_t eq = f.find('='); eq != std::string::npos) {
            // Splits at the first "=", so "--key=a=b" yields "a=b". An empty value after "=" is
            // skipped by add, and the next element is not taken for the value.
            add(f.substr(eq + 1));
        } else {
            value_expected = true;
        }
    }
    return secrets;
}

std::expected<std::string, std::string> add_channel(const Context& ctx, const std::string& channel,
                                                    const std::vector<std::string>& flags) {
    if (auto c = check_tool_word(channel, kInvalidName); !c) return std::unexpected(c.error());
    std::vector<std::string> args = {"channels", "add", "--channel", channel};
    // The flags follow the channel in the order received; flag_secrets reads the same list, so
    // names and values pair up as they do on the command line.
    args.insert(args.end(), flags.begin(), flags.end());
    return korvex_sdk::run_cmd_with_logs(ctx, args, flag_secrets(flags));
}

std::expected<void, std::string> remove_channel(const Context& ctx, const std::string& channel) {
    if (auto c = check_tool_word(channel, kInvalidName); !c) return c;
    auto r = korvex_sdk::run_cmd_with_logs(ctx, {"channels", "remove", "--channel", channel, "--delete"});
    if (!r) return std::unexpected(r.error());
    return {};
}

std::expected<std::string, std::string> get_channel_logs(const Paths& paths, const std::string& channel,
                                                         std::optional<uint32_t> lines) {
    if (auto c = check_tool_word(channel, kInvalidName); !c) return std::unexpected(c.error());
    std::vector<std::string> args = {"channels", "logs", "--channel", channel};
    if (lines) {
        args.emplace_back("--lines");
        args.push_back(std::to_string(*lines));
    }
    return korvex_sdk::run_cmd(paths, args);
}

// Returns the trimmed name, which callers must use instead of their input: " my_bot " becomes
// "my_bot", while "a b" is refused. The permitted characters include no blank, quote or slash,
// which is why launch_channel_login can put the name into its command line unquoted. A leading "-"
// is allowed here.
std::expected<std::string, std::string> validate_channel_name(std::string_view channel, std::string_view empty_text) {
    std::string_view name = trim_unicode_space(channel);
    // Trimming stops at invalid UTF-8; such bytes fail the character check.
    if (name.empty()) return std::unexpected(std::string(empty_text));
    for (size_t i = 0; i < name.size();) {
        size_t len = 0;
        auto c = utf8_decode_at(name, i, len);
        if (!c || !(*c == '-' || *c == '_' || is_unicode_letter_or_digit(*c))) return std::unexpected(kInvalidName);
        i += len;
    }
    return std::string(name);
}

std::expected<void, std::string> write_channel_config(const Paths& paths, std::string_view channel,
                                                      const Json& config) {
    auto name = validate_channel_name(channel, kInvalidName);
    if (!name) return std::unexpected(name.error());
    // The checks run inside the edit, on the document as just loaded, and an error returned from
    // here abandons the edit.
    return config::edit_gateway_config(paths, [&](Json& root) -> std::expected<void, std::string> {
        if (root.is_null()) root = Json::object();
        if (!root.is_object()) return std::unexpected("Invalid config: korvex.json does not hold a JSON object");
        auto it = root.find("channels");
        // A null "channels" is treated like a missing one; any other type is refused, since
        // replacing it would lose what the user had there.
        if (it == root.end() || it->is_null()) {
            root["channels"] = Json::object();
        } else if (!it->is_object()) {
            return std::unexpected("Invalid config: channels in korvex.json is not a JSON object");
        }
        root["channels"][*name] = config;
        return {};
    });
}

std::expected<void, std::string> launch_channel_login(const Paths& paths, std::string_view channel) {
    auto name = validate_channel_name(channel, "channel name is required");
    if (!name) return std::unexpected(name.error());
    // The name is a word of the command line: it must not read as an option.
    if (auto c = check_tool_word(*name, kInvalidName); !c) return c;
    // Built as one string for the terminal, unlike the argument lists of the other commands, so
    // the name has to pass both checks first.
    std::string command_line = fmt::format("korvex channels login --channel {}", *name);
    // One lookup supplies the folder for PATH, for the shim and for the terminal's start, so the
    // command finds the shim that belongs to this installation.
    auto dir = korvex_sdk::shim_bin_dir(paths);
    if (!dir) return std::unexpected(std::string(kNoInstallDir));
    std::string path_value = terminal::terminal_path_value(dir->folder);
    // The terminal opens even when the shim cannot be written; an existing
    // shim is left as it is.
    if (!shim::shim_exists(dir->folder)) (void)shim::create_shim(paths, dir->folder, dir->is_node_dir);
    return terminal::run_in_terminal(paths, path_value, dir->folder, command_line);
}

}  // namespace halvane::channels
