// The configuration root (~/.korvex) and the files in it: the install
// configuration, the gateway configuration korvex.json, and the configured
// AI model. Every operation reads the disk afresh.
//
// Threads: any thread; reads are plain file reads, writes of one file take turns
// under its lock (platform/fileio.hpp) and are atomic.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/command.hpp"
#include "core/json.hpp"

#include "platform/paths.hpp"

namespace halvane::config {

inline constexpr uint16_t kDefaultGatewayPort = 18789;

std::expected<std::filesystem::path, std::string> korvex_config_dir(const Paths& paths);

std::optional<std::string> read_install_path(const Paths& paths);
// Refuses anything but an absolute path of at most kMaxInstallPathBytes.
inline constexpr size_t kMaxInstallPathBytes = 4096;
std::expected<void, std::string> save_install_path(const Paths& paths, const std::string& install_path);

// install_path/tools when it exists, else ~/vnqkorvex/tools when it exists.
std::optional<std::filesystem::path> find_tools_dir(const Paths& paths);

std::expected<Json, std::string> read_gateway_config(const Paths& paths);
std::expected<void, std::string> write_gateway_config(const Paths& paths, const Json& doc);

// Reads korvex.json, applies `edit` to the document and writes it back, all
// under the file's lock. A missing file starts from an empty object; a file
// that cannot be read or parsed is reported and left untouched.
std::expected<void, std::string> edit_gateway_config(
    const Paths& paths, const std::function<std::expected<void, std::string>(Json&)>& edit);

uint16_t read_gateway_port(const Paths& paths);
std::expected<void, std::string> update_gateway_port(const Paths& paths, uint16_t port);
std::expected<std::string, std::string> get_gateway_token(const Paths& paths);

// The first configured AI provider: {apiKey, baseUrl, modelId}.
struct ConfiguredModel {
    std::string apiKey;
    std::string baseUrl;
    std::string modelId;
    static constexpr auto fields() {
        return std::tuple{field("apiKey", &ConfiguredModel::apiKey), field("baseUrl", &ConfiguredModel::baseUrl),
                          field("modelId", &ConfiguredModel::modelId)};
    }
};

std::optional<ConfiguredModel> first_configured_provider(const Json& providers);
std::expected<std::optional<ConfiguredModel>, std::string> get_configured_model(const Paths& paths);
std::expected<bool, std::string> is_ai_auth_configured(const Paths& paths);

// Trims characters with the Unicode White_Space property from both ends.
std::string trim_unicode_whitespace(const std::string& s);

}  // namespace halvane::config
