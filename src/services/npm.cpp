/*
 * Finds the npm that belongs to a Node.js folder and runs it to choose a registry, complete a
 * package's dependencies or remove a global package. install_package_deps ties the parts together:
 * it asks npm_registry_url for the address, writes it into the project's settings, lists the
 * installed packages, runs the install with its output streamed to the page, and lists them again.
 * A failed install counts as an error only if missing_dependencies then finds a declared package
 * absent. npm_run gives these runs the same PATH and certificate settings; the registry query
 * builds its own, stricter environment.
 */
#include "services/npm.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/events.hpp"
#include "core/json.hpp"
#include "core/program_path.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/user_path.hpp"

namespace halvane::install {

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& p) {
    return to_lossy_utf8(p.string());
}

// The process PATH with the Node.js folder in front, for the npm runs.
std::string npm_path_env(const fs::path& node_dir) {
    std::string path = program_path::get_or_empty();
    // A PATH that is not valid UTF-8 is dropped whole, leaving the Node.js folder alone.
    if (!is_valid_utf8(path)) path.clear();
    std::string dir = text_of(node_dir);
    // Without this test an empty PATH would leave a trailing separator, and an empty PATH entry
    // means the current folder on Unix.
    return path.empty() ? dir : dir + platform::process_path_separator() + path;
}

// npm's script is handed to the given node directly, so PATH does not decide which node runs it;
// the folder in front of PATH serves the processes that npm starts itself.
platform::SpawnOptions npm_run(const NpmCommand& npm, const fs::path& node_dir, const fs::path& cwd,
                               std::vector<std::string> args) {
    platform::SpawnOptions o;
    o.argv = {npm.node.string(), npm.npm_cli.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = cwd;
    o.path_env = npm_path_env(node_dir);
    if (auto ca = node_extra_ca_certs()) o.env.emplace_back("NODE_EXTRA_CA_CERTS", *ca);
    return o;
}

// A streamed output line is cut here (on a character boundary), so that one
// endless line cannot flood the page.
constexpr size_t kMaxStreamedLine = 4096;

}  // namespace

// Both the node binary and npm's script must exist; a folder with only one of them gives nullopt.
std::optional<NpmCommand> find_npm_cli(const fs::path& node_dir) {
    fs::path node = node_dir / "node";
    if (!path_exists(node)) return std::nullopt;
    fs::path cli = node_dir / "node_modules" / "npm" / "bin" / "npm-cli.js";
    if (path_exists(cli)) return NpmCommand{node, cli};
    // Unix archive layout: node-<ver>/bin/node beside node-<ver>/lib/node_modules.
    if (node_dir.filename() == "bin") {
        cli = node_dir.parent_path() / "lib" / "node_modules" / "npm" / "bin" / "npm-cli.js";
        if (path_exists(cli)) return NpmCommand{node, cli};
    }
    return std::nullopt;
}

std::optional<std::string> node_extra_ca_certs(const fs::path& bundle) {
    const char* set = std::getenv("NODE_EXTRA_CA_CERTS");
    // A value already set in the environment takes precedence over the bundle; an empty one counts
    // as unset.
    if (set && *set) return std::nullopt;
    if (!is_regular_file_path(bundle)) return std::nullopt;
    return bundle.string();
}

// Names the "dependencies" entries that have no package.json under node_modules, sorted. An
// unreadable or malformed manifest gives an empty list, the same answer as nothing missing.
std::vector<std::string> missing_dependencies(const fs::path& package_dir) {
    std::vector<std::string> missing;
    auto text = read_text_file(package_dir / "package.json");
    if (!text) return missing;
    auto doc = parse_json_strict(*text);
    if (!doc || !doc->is_object()) return missing;
    auto deps = doc->find("dependencies");
    if (deps == doc->end() || !deps->is_object()) return missing;
    // A scoped key such as "@a/b" holds a slash and so becomes two path levels, matching npm's
    // folder layout.
    for (auto d = deps->begin(); d != deps->end(); ++d)
        if (!is_regular_file_path(package_dir / "node_modules" / fs::path(d.key()) / "package.json"))
            missing.push_back(d.key());
    std::sort(missing.begin(), missing.end());
    return missing;
}

std::expected<std::string, std::string> npm_registry_url(const Context& ctx, const NpmCommand& npm) {
    // A configured address is returned as it stands, without starting npm.
    if (auto configured = ctx.settings.get("NPM_REGISTRY")) return *configured;
    platform::SpawnOptions o;
    o.argv = {npm.node.string(), npm.npm_cli.string(), "config", "get", "registry"};
    // npm looks for project settings from its working folder, so the query is not run inside the
    // package.
    o.cwd = platform::private_temp_dir(ctx.paths);
    o.path_env = npm_path_env(npm.node.parent_path());
    // Only npm's own default counts: no user, global, project or
    // environment setting may speak here.
    for (const std::string& name : platform::environment_names()) {
        // npm recognises this prefix in any letter case, hence the comparison without regard to
        // case.
        if (starts_with_ascii_ci(name, "npm_config_")) o.unset_env.push_back(name);
    }
    // Two distinct files that do not exist: npm reads them as empty (one file
    // for both is refused as loaded twice).
    fs::path user_rc = *o.cwd / "npm-defaults-user.npmrc";
    fs::path global_rc = *o.cwd / "npm-defaults-global.npmrc";
    std::error_code ec;
    // Leftovers of these names would be read as settings. Errors are ignored because the files are
    // normally absent.
    fs::remove(user_rc, ec);
    fs::remove(global_rc, ec);
    o.env = {{"npm_config_userconfig", user_rc.string()},
             {"npm_config_globalconfig", global_rc.string()},
             {"npm_config_update_notifier", "false"}};  // a question about settings sends nothing out
    if (auto ca = node_extra_ca_certs()) o.env.emplace_back("NODE_EXTRA_CA_CERTS", *ca);
    auto r = platform::run_capture(o, platform::RunLimits{std::chrono::seconds(120), std::chrono::seconds(2)});
    if (!r) return std::unexpected(r.error());
    std::string out = trim_ascii(to_lossy_utf8(r->out));
    // npm's exit status is tested before its output, so a failed run reports the error text and
    // not a bad address.
    if (!r->success()) return std::unexpected("npm config get registry failed: " + trim_ascii(to_lossy_utf8(r->err)));
    // npm can print "undefined" for a setting without a value; such text must not be written into
    // the project's settings as a registry.
    if (!out.starts_with("https://") && !out.starts_with("http://"))
        return std::unexpected("npm gave no registry address");
    return out;
}

// Reports to the page only: it returns nothing, and folders or manifests it cannot read are left
// out of the counts.
void diagnose_prebuilt_deps(const Context& ctx, const fs::path& package_dir, const std::string& label) {
    const std::string tag = "[诊断:" + label + "]";
    fs::path modules = package_dir / "node_modules";
    uint64_t top = 0, scoped = 0;
    std::error_code ec;
    if (is_directory_path(modules)) {
        fs::directory_iterator it(modules, ec);
        // With the error_code overloads a failing folder ends the loop instead of throwing; what
        // was counted so far is kept.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string name = to_lossy_utf8(it->path().filename().string());
            // Entries such as ".bin" are npm's own and no packages.
            if (name.starts_with(".")) continue;
            // A scope folder is only a container: "@a" holding "b" and "c" adds two to scoped and
            // nothing to top.
            if (name.starts_with("@")) {
                // A separate error code keeps one unreadable scope folder from ending the outer
                // loop.
                std::error_code ec2;
                fs::directory_iterator sit(it->path(), ec2);
                for (; !ec2 && sit != fs::directory_iterator(); sit.increment(ec2))
                    if (!to_lossy_utf8(sit->path().filename().string()).starts_with(".")) ++scoped;
                continue;
            }
            ++top;
        }
    }
    emit_deploy_line(*ctx.events, fmt::format("{} node_modules 包数量: {} 顶层 + {} scoped = {} 总计", tag, top, scoped,
                                              top + scoped));

    // As a set it counts a package declared by several extensions once, and it yields the names in
    // sorted order.
    std::set<std::string> declared;
    fs::path extensions = package_dir / "dist" / "extensions";
    if (is_directory_path(extensions)) {
        ec.clear();
        fs::directory_iterator it(extensions, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            fs::path pj = it->path() / "package.json";
            if (!is_directory_path(it->path()) || !is_regular_file_path(pj)) continue;
            auto text = read_text_file(pj);
            if (!text) continue;
            auto doc = parse_json_strict(*text);
            if (!doc || !doc->is_object()) continue;
            // Optional dependencies are included, so a name listed as missing here need not make
            // the install fail; missing_dependencies looks at "dependencies" alone.
            for (const char* member : {"dependencies", "optionalDependencies"}) {
                auto m = doc->find(member);
                if (m == doc->end() || !m->is_object()) continue;
                for (auto d = m->begin(); d != m->end(); ++d) declared.insert(d.key());
            }
        }
    }
    uint64_t present = 0;
    std::vector<std::string> missing;
    for (const auto& name : declared) {
        // Only the package's top-level node_modules is searched, not a folder inside the
        // extension.
        if (is_regular_file_path(modules / fs::path(name) / "package.json"))
            ++present;
        else
            missing.push_back(name);
    }
    if (present + missing.size() == 0) {
        emit_deploy_line(*ctx.events, tag + " 未发现 dist/extensions 目录，跳过 bundled plugin deps 检查");
        return;
    }
    emit_deploy_line(*ctx.events,
                     fmt::format("{} bundled plugin deps: {}/{} 存在", tag, present, present + missing.size()));
    if (!missing.empty()) {
        std::string names;
        // With 12 missing names, ten are listed and the suffix gives the total of 12.
        for (size_t i = 0; i < missing.size() && i < 10; ++i) names += (i ? ", " : "") + missing[i];
        std::string suffix = missing.size() > 10 ? fmt::format(" ... 等共 {} 个", missing.size()) : "";
        emit_deploy_line(*ctx.events, tag + " 缺失: " + names + suffix);
    }
}

// The registry step is a best effort: whatever goes wrong there is logged and the install still
// runs.
std::expected<void, std::string> install_package_deps(const Context& ctx, const NpmCommand& npm,
                                                      const fs::path& node_dir, const fs::path& package_dir) {
    auto url = npm_registry_url(ctx, npm);
    if (!url) {
        emit_deploy_line(*ctx.events, "⚠️ npm config set registry 执行失败: " + url.error());
    } else {
        // The project location ties the setting to package_dir, the working folder of this run,
        // and leaves the user's and the global npm settings alone.
        auto r = platform::run_capture(
            npm_run(npm, node_dir, package_dir, {"config", "set", "registry", *url, "--location=project"}));
        if (!r)
            emit_deploy_line(*ctx.events, "⚠️ npm config set registry 执行失败: " + r.error());
        else if (!r->success())
            emit_deploy_line(*ctx.events,
                             "⚠️ npm config set registry 失败: " + trim_ascii(to_lossy_utf8(r->err)));
        else
            emit_deploy_line(*ctx.events, "npm registry 已设置为 " + *url);
    }

    emit_deploy_log(*ctx.events, "正在补齐 Korvex 依赖 (npm install --omit=dev --no-save)...",
                    "install.npm_install_deps");
    // Taken before and after the install, so that the two listings in the page log show what npm
    // changed.
    diagnose_prebuilt_deps(ctx, package_dir, "npm install 前");
    // Serves both output streams. The text is made valid UTF-8 before it is cut, so that the cut
    // can find a character boundary.
    auto stream = [&ctx](const std::string& raw) {
        std::string line = to_lossy_utf8(raw);
        if (trim_ascii(line).empty()) return;
        emit_deploy_line(*ctx.events, line.size() > kMaxStreamedLine ? utf8_prefix(line, kMaxStreamedLine) : line);
    };
    // The options leave package.json and the lock file unwritten, omit development packages, run
    // no package install scripts and keep peer dependency conflicts from stopping the install. The
    // call waits for npm to end, which keeps the captured context reference valid.
    auto r = platform::run_streaming(npm_run(npm, node_dir, package_dir,
                                             {"install", "--omit=dev", "--no-save", "--package-lock=false",
                                              "--ignore-scripts", "--legacy-peer-deps"}),
                                     stream, stream);
    // Kept instead of returned at once, because the second listing and the dependency check below
    // must still take place.
    std::optional<std::string> failure;
    if (!r) {
        emit_deploy_log(*ctx.events, "⚠️ npm install 执行失败: " + r.error() + "，尝试继续...",
                        "install.npm_install_failed", Json{{"error", r.error()}});
        failure = r.error();
    } else if (!r->success()) {
        // A child ended by a signal has no exit code, so the signal number is reported in its
        // place.
        if (r->exit_code) {
            failure = fmt::format("exit code {}", *r->exit_code);
            emit_deploy_line(*ctx.events, fmt::format("⚠️ npm install 失败，退出码 {}", *r->exit_code));
        } else {
            failure = fmt::format("signal {}", r->term_signal);
            emit_deploy_line(*ctx.events, fmt::format("⚠️ npm install 被信号 {} 终止", r->term_signal));
        }
    } else {
        emit_deploy_log(*ctx.events, "依赖安装完成 ✅", "install.npm_install_done");
    }
    diagnose_prebuilt_deps(ctx, package_dir, "npm install 后");
    if (!failure) return {};
    // The state on disk decides: after exit code 1 with every declared dependency present the
    // function still succeeds, and otherwise the error names what is absent.
    auto missing = missing_dependencies(package_dir);
    if (missing.empty()) return {};
    std::string names;
    for (size_t i = 0; i < missing.size() && i < 10; ++i) names += (i ? ", " : "") + missing[i];
    // Twelve missing names give ten and "and 2 more".
    if (missing.size() > 10) names += fmt::format(" and {} more", missing.size() - 10);
    return std::unexpected(fmt::format("npm install failed ({}); missing dependencies: {}", *failure, names));
}

// An error means that npm could not be run; its exit status is not passed on. PATH gets the folder
// of the node binary itself in front.
std::expected<void, std::string> uninstall_global(const NpmCommand& npm, const fs::path& cwd,
                                                  const std::string& package) {
    auto r = platform::run_capture(npm_run(npm, npm.node.parent_path(), cwd, {"uninstall", "-g", package}));
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace halvane::install
