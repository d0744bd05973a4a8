// npm through a deployed Node.js: finding npm-cli.js, the registry address,
// installing a package folder's dependencies and removing a global package,
// and the checks of a package folder's node_modules.
//
// Threads: any thread but the GTK main thread: the runs wait for npm (the
// dependency install for as long as npm takes, the registry question up to
// 120 s); the lookups only read files.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.hpp"

namespace halvane::install {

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

// Sets the project-level registry, then installs the package's dependencies,
// each npm output line going to the page as a "deploy:log" line as it
// arrives. Fails only when the install run failed and some of the package's
// own dependencies are missing afterwards: the installation would not run.
std::expected<void, std::string> install_package_deps(const Context& ctx, const NpmCommand& npm,
                                                      const std::filesystem::path& node_dir,
                                                      const std::filesystem::path& package_dir);

// "npm uninstall -g <package>" run in `cwd` and waited for; the error when
// npm could not be started (its own outcome is not judged).
std::expected<void, std::string> uninstall_global(const NpmCommand& npm, const std::filesystem::path& cwd,
                                                  const std::string& package);

}  // namespace halvane::install
