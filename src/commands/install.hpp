// Installing Node.js and the Korvex package from downloaded archives, and the
// small lookups the installation needs.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "platform/context.hpp"

namespace halvane::install {

// The answer of the two installation commands; a failure is the command's
// error text, never a result with success false.
struct InstallResult {
    bool success = true;
    std::string path;
    std::optional<std::string> error;
    static constexpr auto fields() {
        return std::tuple{field("success", &InstallResult::success), field("path", &InstallResult::path),
                          field("error", &InstallResult::error)};
    }
};

// The first folder (in listing order) whose name begins with "node-" and that
// holds bin/node (looked for first) or node.exe: that file's path as text.
std::optional<std::string> find_node_binary(const std::filesystem::path& folder);

// The Korvex entry script seen from a Node.js folder (the folder holding the
// node binary): korvex/package/korvex.mjs in the tools folder beside the
// Node.js distribution, else the entry of a global npm install into it.
std::optional<std::string> korvex_entry_from_node_dir(const std::filesystem::path& node_dir);

// The first executable file of that name on the process PATH.
std::optional<std::string> find_in_path(const std::string& name);

// npm run through a deployed Node.js: the node binary and npm-cli.js.
struct NpmCommand {
    std::filesystem::path node;
    std::filesystem::path npm_cli;
};
std::optional<NpmCommand> find_npm_cli(const std::filesystem::path& node_dir);

// The machine's certificate bundle. A deployed Node.js trusts only its own
// certificate authorities, so every npm run started here also gets this
// bundle as NODE_EXTRA_CA_CERTS (a network that inspects TLS then works for
// npm as for every other program).
inline constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
// The NODE_EXTRA_CA_CERTS value for an npm run: the bundle when it exists and
// the user has not set the variable, else none (the user's value stays).
std::optional<std::string> node_extra_ca_certs(const std::filesystem::path& bundle = kSystemCaBundle);

// The package's own dependencies ("dependencies" of package/package.json)
// that have no node_modules/<name>/package.json, sorted by name.
std::vector<std::string> missing_dependencies(const std::filesystem::path& package_dir);

// The public npm registry's address: the NPM_REGISTRY setting when it has a
// value, else the built-in default of the deployed npm (asked with every
// user, global and environment npm setting out of the way).
std::expected<std::string, std::string> npm_registry_url(const Context& ctx, const NpmCommand& npm);

// Diagnostic "deploy:log" lines about the package folder's dependencies.
void diagnose_prebuilt_deps(const Context& ctx, const std::filesystem::path& package_dir, const std::string& label);

// The two installation routines behind the commands of the same name.
std::expected<InstallResult, std::string> silent_install_node(const Context& ctx, const std::string& archive_path,
                                                              const std::string& install_dir);
std::expected<InstallResult, std::string> silent_install_korvex(const Context& ctx, const std::string& archive_path,
                                                                const std::string& install_dir,
                                                                const std::string& node_path,
                                                                const std::optional<std::string>& deps_archive_path,
                                                                bool skip_npm_install);

// silent_install_node, silent_install_korvex and ensure_path_env.
void register_commands(CommandTable& table);

}  // namespace halvane::install
