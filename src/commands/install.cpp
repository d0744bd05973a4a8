/*
 * Connects the installation commands to their services: the page's arguments are read into the
 * structs here and passed on with the call's context, and the answer is an InstallResult or a
 * bool. A failed installer carries ErrorCode::Failed, a failed path change ErrorCode::Io. The
 * commands do not call one another, and silent_install_korvex takes the Node path as an argument,
 * so the page has to know that path beforehand.
 */
#include "commands/install.hpp"

#include "services/install.hpp"
#include "services/user_path.hpp"

namespace halvane::install {

namespace {
struct InstallNodeArgs {
    std::string archive_path;
    std::string install_dir;
    static constexpr auto fields() {
        return std::tuple{field("archivePath", &InstallNodeArgs::archive_path),
                          field("installDir", &InstallNodeArgs::install_dir)};
    }
};
struct InstallKorvexArgs {
    std::string archive_path;
    std::string install_dir;
    std::string node_path;
    // Stays optional all the way to the service, so a missing dependency archive remains distinct
    // from an empty path.
    std::optional<std::string> deps_archive_path;
    // Unset and false mean the same, since the handler applies value_or(false); the service
    // receives true only when the page sends true.
    std::optional<bool> skip_npm_install;
    static constexpr auto fields() {
        return std::tuple{field("archivePath", &InstallKorvexArgs::archive_path),
                          field("installDir", &InstallKorvexArgs::install_dir),
                          field("nodePath", &InstallKorvexArgs::node_path),
                          field("depsArchivePath", &InstallKorvexArgs::deps_archive_path),
                          field("skipNpmInstall", &InstallKorvexArgs::skip_npm_install)};
    }
};
struct EnsurePathArgs {
    std::string dir;
    static constexpr auto fields() { return std::tuple{field("dir", &EnsurePathArgs::dir)}; }
};
}  // namespace

void register_commands(CommandTable& table) {
    table.add("silent_install_node", Mode::Async,
              [](const Context& ctx, const InstallNodeArgs& a) -> Result<InstallResult> {
                  return with_code(silent_install_node(ctx, a.archive_path, a.install_dir), ErrorCode::Failed);
              });
    table.add("silent_install_korvex", Mode::Async,
              [](const Context& ctx, const InstallKorvexArgs& a) -> Result<InstallResult> {
                  return with_code(silent_install_korvex(ctx, a.archive_path, a.install_dir, a.node_path,
                                                         a.deps_archive_path, a.skip_npm_install.value_or(false)),
                                   ErrorCode::Failed);
              });
    table.add("ensure_path_env", Mode::Async, [](const Context& ctx, const EnsurePathArgs& a) -> Result<bool> {
        return with_code(user_path::ensure_path_env(ctx, a.dir), ErrorCode::Io);
    });
}

}  // namespace halvane::install
