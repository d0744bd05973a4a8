#include "commands/install.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/events.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/program_path.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/staging.hpp"
#include "platform/user_path.hpp"
#include "services/extract.hpp"
#include "services/user_path.hpp"

extern char** environ;

namespace halvane::install {

namespace fs = std::filesystem;

namespace {

auto& logger() {
    return log::get("korvex_app_lib::commands::install");
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string text_of(const fs::path& p) {
    return to_lossy_utf8(p.string());
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.

// The process PATH with the Node.js folder in front, for the npm runs.
std::string npm_path_env(const fs::path& node_dir) {
    std::string path = program_path::get_or_empty();
    if (!is_valid_utf8(path)) path.clear();
    std::string dir = text_of(node_dir);
    return path.empty() ? dir : dir + platform::process_path_separator() + path;
}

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

std::string size_text(uint64_t bytes) {
    return fmt::format("{:.1f}", static_cast<double>(bytes) / 1024.0 / 1024.0);
}

void emit_line(const Context& ctx, const std::string& line, const char* key) {
    emit_deploy_log(*ctx.events, line, key);
}

void emit_line(const Context& ctx, const std::string& line, const char* key, Json params) {
    emit_deploy_log(*ctx.events, line, key, std::move(params));
}

// An installation is assembled in a staging folder beside its target and
// moved into place only once it is complete, so a run that is killed or fails
// part-way never leaves a half installation where the program looks for one.
// The folders of runs that were killed are removed at the next run.
constexpr std::string_view kStagingPrefix = ".halvane-staging-";

std::expected<platform::LockedStaging, std::string> begin_staging(const fs::path& parent) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected("Failed to create directory: " + os_error_text(ec));
    if (size_t n = platform::remove_abandoned_stagings(parent, kStagingPrefix))
        logger().info("[install] 已清理 {} 个中断安装留下的临时目录: {}", n, text_of(parent));
    auto staging = platform::LockedStaging::create(parent, kStagingPrefix);
    if (!staging) return std::unexpected("Failed to create directory: " + staging.error());
    return staging;
}

// Puts the folder `staged` at `target`, replacing what was there.
std::expected<void, std::string> move_into_place(const fs::path& staged, const fs::path& target) {
    if (auto r = platform::replace_dir(staged, target); !r)
        return std::unexpected(fmt::format("Failed to move {} into place: {}", text_of(target), r.error().text));
    return {};
}

}  // namespace

// ---- lookups ----------------------------------------------------------------------

std::optional<std::string> find_node_binary(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = to_lossy_utf8(it->path().filename().string());
        if (!name.starts_with("node-") || !is_dir(it->path())) continue;
        fs::path bin = it->path() / "bin" / "node";
        if (path_exists(bin)) return text_of(folder / it->path().filename() / "bin" / "node");
        fs::path exe = it->path() / "node.exe";
        if (path_exists(exe)) return text_of(folder / it->path().filename() / "node.exe");
    }
    return std::nullopt;
}

std::optional<std::string> korvex_entry_from_node_dir(const fs::path& node_dir) {
    // In the Unix archive layout the node binary sits in node-<ver>/bin; the
    // tools folder is then the parent of node-<ver>, not of bin.
    fs::path dist = node_dir;
    bool unix_layout = node_dir.filename() == "bin" && node_dir.has_parent_path() &&
                       to_lossy_utf8(node_dir.parent_path().filename().string()).starts_with("node-");
    if (unix_layout) dist = node_dir.parent_path();
    if (dist.has_parent_path() && dist.parent_path() != dist) {
        fs::path p = dist.parent_path() / "korvex" / "package" / "korvex.mjs";
        if (path_exists(p)) return text_of(p);
    }
    fs::path global = node_dir / "node_modules" / "korvex" / "korvex.mjs";
    if (path_exists(global)) return text_of(global);
    if (unix_layout) {
        fs::path lib = dist / "lib" / "node_modules" / "korvex" / "korvex.mjs";
        if (path_exists(lib)) return text_of(lib);
    }
    return std::nullopt;
}

std::optional<std::string> find_in_path(const std::string& name) {
    auto path = program_path::get();
    if (!path || !is_valid_utf8(*path)) return std::nullopt;
    auto found = platform::find_program(name, *path);
    if (!found) return std::nullopt;
    return text_of(*found);
}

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
    if (set && *set) return std::nullopt;
    if (!is_file(bundle)) return std::nullopt;
    return bundle.string();
}

std::vector<std::string> missing_dependencies(const fs::path& package_dir) {
    std::vector<std::string> missing;
    auto text = read_text_file(package_dir / "package.json");
    if (!text) return missing;
    auto doc = parse_json_strict(*text);
    if (!doc || !doc->is_object()) return missing;
    auto deps = doc->find("dependencies");
    if (deps == doc->end() || !deps->is_object()) return missing;
    for (auto d = deps->begin(); d != deps->end(); ++d)
        if (!is_file(package_dir / "node_modules" / fs::path(d.key()) / "package.json")) missing.push_back(d.key());
    std::sort(missing.begin(), missing.end());
    return missing;
}

std::expected<std::string, std::string> npm_registry_url(const Context& ctx, const NpmCommand& npm) {
    if (auto configured = ctx.settings.get("NPM_REGISTRY")) return *configured;
    platform::SpawnOptions o;
    o.argv = {npm.node.string(), npm.npm_cli.string(), "config", "get", "registry"};
    o.cwd = platform::private_temp_dir(ctx.paths);
    o.path_env = npm_path_env(npm.node.parent_path());
    // Only npm's own default counts: no user, global, project or
    // environment setting may speak here.
    for (const std::string& name : platform::environment_names()) {
        if (starts_with_ascii_ci(name, "npm_config_")) o.unset_env.push_back(name);
    }
    // Two distinct files that do not exist: npm reads them as empty (one file
    // for both is refused as loaded twice).
    fs::path user_rc = *o.cwd / "npm-defaults-user.npmrc";
    fs::path global_rc = *o.cwd / "npm-defaults-global.npmrc";
    std::error_code ec;
    fs::remove(user_rc, ec);
    fs::remove(global_rc, ec);
    o.env = {{"npm_config_userconfig", user_rc.string()},
             {"npm_config_globalconfig", global_rc.string()},
             {"npm_config_update_notifier", "false"}};  // a question about settings sends nothing out
    if (auto ca = node_extra_ca_certs()) o.env.emplace_back("NODE_EXTRA_CA_CERTS", *ca);
    auto r = platform::run_capture(o, platform::RunLimits{std::chrono::seconds(120), std::chrono::seconds(2)});
    if (!r) return std::unexpected(r.error());
    std::string out = trim_ascii(to_lossy_utf8(r->out));
    if (!r->success()) return std::unexpected("npm config get registry failed: " + trim_ascii(to_lossy_utf8(r->err)));
    if (!out.starts_with("https://") && !out.starts_with("http://"))
        return std::unexpected("npm gave no registry address");
    return out;
}

void diagnose_prebuilt_deps(const Context& ctx, const fs::path& package_dir, const std::string& label) {
    const std::string tag = "[诊断:" + label + "]";
    fs::path modules = package_dir / "node_modules";
    uint64_t top = 0, scoped = 0;
    std::error_code ec;
    if (is_dir(modules)) {
        fs::directory_iterator it(modules, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string name = to_lossy_utf8(it->path().filename().string());
            if (name.starts_with(".")) continue;
            if (name.starts_with("@")) {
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

    std::set<std::string> declared;
    fs::path extensions = package_dir / "dist" / "extensions";
    if (is_dir(extensions)) {
        ec.clear();
        fs::directory_iterator it(extensions, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            fs::path pj = it->path() / "package.json";
            if (!is_dir(it->path()) || !is_file(pj)) continue;
            auto text = read_text_file(pj);
            if (!text) continue;
            auto doc = parse_json_strict(*text);
            if (!doc || !doc->is_object()) continue;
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
        if (is_file(modules / fs::path(name) / "package.json"))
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
        for (size_t i = 0; i < missing.size() && i < 10; ++i) names += (i ? ", " : "") + missing[i];
        std::string suffix = missing.size() > 10 ? fmt::format(" ... 等共 {} 个", missing.size()) : "";
        emit_deploy_line(*ctx.events, tag + " 缺失: " + names + suffix);
    }
}

// ---- Node.js -------------------------------------------------------------------------

std::expected<InstallResult, std::string> silent_install_node(const Context& ctx, const std::string& archive_path,
                                                              const std::string& install_dir) {
    emit_line(ctx, "正在解压 Node.js 到 " + install_dir + " ...", "install.node_extracting",
              Json{{"dir", install_dir}});
    std::string_view p = archive_path;
    bool tar = p.ends_with(".tar.gz") || p.ends_with(".tgz");
    if (!tar && !p.ends_with(".zip")) return std::unexpected("Unsupported archive format: " + archive_path);
    // Unpacked beside the Node.js folders and moved among them when complete.
    auto staging = begin_staging(fs::path(install_dir));
    if (!staging) return std::unexpected(staging.error());
    const fs::path& staged = staging->path();
    if (tar) {
        if (auto r = extract::unpack_node_tar_gz(archive_path, staged.string()); !r) return std::unexpected(r.error());
        emit_line(ctx, "Node.js tar.gz 解压完成 ✅", "install.node_tar_done");
    } else {
        if (auto r = extract::unpack_node_zip(archive_path, staged.string()); !r) return std::unexpected(r.error());
        emit_line(ctx, "Node.js zip 解压完成 ✅", "install.node_zip_done");
    }

    std::optional<std::string> node;
    if (auto found = find_node_binary(staged)) {
        // The archive's folders go into place, the Node.js folder last: once
        // it is there, everything is.
        fs::path relative = fs::path(*found).lexically_relative(staged);
        fs::path node_folder = *relative.begin();
        std::vector<fs::path> entries;
        std::error_code ec;
        for (fs::directory_iterator it(staged, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->path().filename() != node_folder) entries.push_back(it->path().filename());
        if (ec) return std::unexpected("Failed to extract: " + os_error_text(ec));
        entries.push_back(node_folder);
        for (const auto& name : entries) {
            fs::path from = staged / name, to = fs::path(install_dir) / name;
            std::error_code tec;
            bool folder = fs::is_directory(fs::symlink_status(from, tec));
            if (folder) {
                if (auto r = move_into_place(from, to); !r) return std::unexpected(r.error());
            } else {
                fs::rename(from, to, tec);
                if (tec)
                    return std::unexpected(
                        fmt::format("Failed to move {} into place: {}", text_of(to), os_error_text(tec)));
            }
        }
        node = text_of(fs::path(install_dir) / relative);
    }
    std::string shown = node.value_or("N/A");
    emit_line(ctx, "Node.js 安装完成: " + shown, "install.node_install_done", Json{{"path", shown}});
    if (!node) return std::unexpected("Extraction succeeded but node binary not found");
    logger().info("[install] Node.js 已解压: {}", *node);
    return InstallResult{true, *node, std::nullopt};
}

// ---- Korvex package ------------------------------------------------------------------

namespace {

// Sets the project-level registry, then installs the package's dependencies,
// each npm output line going to the page as it arrives. Fails only when the
// install run failed and some of the package's own dependencies are missing
// afterwards: the installation would not run.
std::expected<void, std::string> run_npm(const Context& ctx, const NpmCommand& npm, const fs::path& node_dir,
                                         const fs::path& package_dir) {
    auto url = npm_registry_url(ctx, npm);
    if (!url) {
        emit_deploy_line(*ctx.events, "⚠️ npm config set registry 执行失败: " + url.error());
    } else {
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

    emit_line(ctx, "正在补齐 Korvex 依赖 (npm install --omit=dev --no-save)...", "install.npm_install_deps");
    diagnose_prebuilt_deps(ctx, package_dir, "npm install 前");
    auto stream = [&ctx](const std::string& raw) {
        std::string line = to_lossy_utf8(raw);
        if (trim_ascii(line).empty()) return;
        emit_deploy_line(*ctx.events, line.size() > kMaxStreamedLine ? utf8_prefix(line, kMaxStreamedLine) : line);
    };
    auto r = platform::run_streaming(npm_run(npm, node_dir, package_dir,
                                             {"install", "--omit=dev", "--no-save", "--package-lock=false",
                                              "--ignore-scripts", "--legacy-peer-deps"}),
                                     stream, stream);
    std::optional<std::string> failure;
    if (!r) {
        emit_line(ctx, "⚠️ npm install 执行失败: " + r.error() + "，尝试继续...", "install.npm_install_failed",
                  Json{{"error", r.error()}});
        failure = r.error();
    } else if (!r->success()) {
        if (r->exit_code) {
            failure = fmt::format("exit code {}", *r->exit_code);
            emit_deploy_line(*ctx.events, fmt::format("⚠️ npm install 失败，退出码 {}", *r->exit_code));
        } else {
            failure = fmt::format("signal {}", r->term_signal);
            emit_deploy_line(*ctx.events, fmt::format("⚠️ npm install 被信号 {} 终止", r->term_signal));
        }
    } else {
        emit_line(ctx, "依赖安装完成 ✅", "install.npm_install_done");
    }
    diagnose_prebuilt_deps(ctx, package_dir, "npm install 后");
    if (!failure) return {};
    auto missing = missing_dependencies(package_dir);
    if (missing.empty()) return {};
    std::string names;
    for (size_t i = 0; i < missing.size() && i < 10; ++i) names += (i ? ", " : "") + missing[i];
    if (missing.size() > 10) names += fmt::format(" and {} more", missing.size() - 10);
    return std::unexpected(fmt::format("npm install failed ({}); missing dependencies: {}", *failure, names));
}

}  // namespace

std::expected<InstallResult, std::string> silent_install_korvex(const Context& ctx, const std::string& archive_path,
                                                                const std::string& install_dir,
                                                                const std::string& node_path,
                                                                const std::optional<std::string>& deps_archive_path,
                                                                bool skip_npm_install) {
    emit_line(ctx, "正在解压 Korvex CLI 到 " + install_dir + " ...", "install.korvex_extracting",
              Json{{"dir", install_dir}});
    if (skip_npm_install) emit_deploy_line(*ctx.events, "⚙️ skip_npm_install=true，将跳过 npm install 兜底");
    emit_line(ctx, "归档文件: " + archive_path, "install.archive_file", Json{{"path", archive_path}});

    std::error_code ec;
    fs::file_status st = fs::status(fs::path(archive_path), ec);
    if (ec || !fs::exists(st)) return std::unexpected("Archive file not found: " + archive_path);
    uint64_t size = fs::file_size(fs::path(archive_path), ec);
    if (ec) size = 0;
    std::string mb = size_text(size);
    emit_line(ctx, "文件大小: " + mb + " MB", "install.file_size", Json{{"size", mb}});

    if (!extract::archive_kind(archive_path)) return std::unexpected("Unsupported archive format: " + archive_path);
    // Everything happens in a staging folder beside install_dir, which takes
    // its place once the dependencies are in; the texts name the final place.
    fs::path target = fs::path(install_dir);
    if (target.filename().empty()) target = target.parent_path();
    auto staging = begin_staging(target.has_parent_path() ? target.parent_path() : fs::path("."));
    if (!staging) return std::unexpected(staging.error());
    if (auto r = extract::extract_package_archive(ctx, archive_path, staging->path().string(), size); !r)
        return std::unexpected(r.error());

    fs::path package_dir = staging->path() / "package";
    if (deps_archive_path) {
        const std::string& deps = *deps_archive_path;
        if (!path_exists(fs::path(deps))) {
            emit_line(ctx, "⚠️ 预置依赖文件不存在: " + deps + "，将回退至 npm install",
                      "install.deps_file_missing", Json{{"path", deps}});
        } else if (!path_exists(package_dir)) {
            emit_line(ctx, "⚠️ package 目录不存在，跳过预置依赖解压", "install.deps_no_package_dir");
        } else {
            std::string dir = text_of(target / "package");
            emit_line(ctx, "正在解压预置依赖到 " + dir + " ...", "install.deps_extracting", Json{{"dir", dir}});
            if (auto r = extract::extract_deps_archive(ctx, deps, package_dir.string()); !r)
                return std::unexpected(r.error());
        }
    }
    diagnose_prebuilt_deps(ctx, package_dir, "预置依赖解压后");

    // The node to run npm with and whose folder goes on the user's PATH.
    std::string node;
    if (!node_path.empty() && path_exists(fs::path(node_path))) {
        node = node_path;
    } else {
        emit_line(ctx, "指定的 node 路径不存在: " + node_path + "，尝试系统 PATH...", "install.node_path_missing",
                  Json{{"path", node_path}});
        if (auto found = find_in_path("node")) {
            emit_line(ctx, "使用系统 Node.js: " + *found, "install.using_system_node", Json{{"path", *found}});
            node = *found;
        } else {
            emit_line(ctx, "⚠️ 未找到可用的 Node.js，跳过 npm 全局安装", "install.node_not_found");
        }
    }
    bool node_found = !node.empty() && path_exists(fs::path(node));
    fs::path node_dir = node_found ? fs::path(node).parent_path() : fs::path();

    if (node_found && path_exists(package_dir)) {
        if (skip_npm_install) {
            emit_deploy_line(*ctx.events, "⏭️ skip_npm_install=true，已跳过 npm install 兜底步骤");
        } else if (auto npm = find_npm_cli(node_dir)) {
            if (auto r = run_npm(ctx, *npm, node_dir, package_dir); !r) return std::unexpected(r.error());
        } else {
            emit_line(ctx, "⚠️ 未找到 npm-cli.js，跳过依赖安装", "install.npm_cli_not_found");
        }
    } else {
        emit_line(ctx, "npm 或 package 目录未找到，跳过全局安装", "install.npm_or_package_not_found");
    }
    if (auto r = move_into_place(staging->path(), target); !r) return std::unexpected(r.error());

    auto entry = node_dir.empty() ? std::nullopt : korvex_entry_from_node_dir(node_dir);
    std::string shown = entry.value_or("N/A");
    emit_line(ctx, "Korvex CLI 安装完成: " + shown, "install.korvex_install_done", Json{{"path", shown}});

    if (node_found && is_dir(node_dir)) {
        std::string dir = text_of(node_dir);
        emit_line(ctx, "正在将 " + dir + " 添加到系统 PATH...", "install.adding_to_path", Json{{"dir", dir}});
        if (auto r = user_path::add_to_user_path(ctx, dir); !r)
            emit_line(ctx, "⚠️ 自动设置 PATH 失败: " + r.error() + "，请手动添加", "install.set_path_failed",
                      Json{{"error", r.error()}});
    }
    logger().info("[install] Korvex 安装完成: {}", shown);
    return InstallResult{true, entry.value_or(""), std::nullopt};
}

// ---- commands ------------------------------------------------------------------------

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
    std::optional<std::string> deps_archive_path;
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
