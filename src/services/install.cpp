/*
 * Installs from archives in two stages: unpack into a staging folder near the target, then move
 * the result into place. The Node.js routine moves the archive's top-level entries one by one into
 * a folder that may hold other things, while the Korvex routine completes the package with
 * dependencies first and then swaps one whole folder. Each keeps its staging handle in a local
 * variable until it returns, because the paths it works with point into that folder. Progress goes
 * out as log events along the way, and failures come back as text.
 */
#include "services/install.hpp"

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
#include "services/npm.hpp"
#include "services/user_path.hpp"

namespace halvane::install {

namespace fs = std::filesystem;

namespace {

auto& logger() {
    return log::get("korvex_app_lib::commands::install");
}

// The conversion is lossy: a path holding bytes that are not valid UTF-8 yields text that no
// longer names the same file.
std::string text_of(const fs::path& p) {
    return to_lossy_utf8(p.string());
}

// Counts in units of 1024 * 1024 bytes with one decimal: 1572864 gives "1.5", and 0 gives "0.0".
std::string size_text(uint64_t bytes) {
    return fmt::format("{:.1f}", static_cast<double>(bytes) / 1024.0 / 1024.0);
}

void emit_line(const Context& ctx, const std::string& line, const char* key) {
    emit_deploy_log(*ctx.events, line, key);
}

// Callers put into `params`, as named values, what they have already spliced into `line`; a change
// to one needs the same change in the other.
void emit_line(const Context& ctx, const std::string& line, const char* key, Json params) {
    emit_deploy_log(*ctx.events, line, key, std::move(params));
}

// An installation is assembled in a staging folder beside its target and
// moved into place only once it is complete, so a run that is killed or fails
// part-way never leaves a half installation where the program looks for one.
// The folders of runs that were killed are removed at the next run.
constexpr std::string_view kStagingPrefix = ".halvane-staging-";

// The parent has to exist before a folder can be made in it, and an existing one is no error.
// Leftovers are cleared before the new folder is created, since it carries the same prefix the
// cleanup looks for. The caller must hold on to the returned handle for as long as it uses the
// folder.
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
    // A folder that is missing or can't be read counts as holding no Node.js; callers get no
    // separate error for it.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = to_lossy_utf8(it->path().filename().string());
        // The directory test skips a downloaded archive lying in the same folder, such as
        // node-v20.tar.gz, whose name has the right beginning too.
        if (!name.starts_with("node-") || !is_directory_path(it->path())) continue;
        fs::path bin = it->path() / "bin" / "node";
        // The answer is built on `folder` as it was passed in, so silent_install_node can make it
        // relative to its staging folder again.
        if (path_exists(bin)) return text_of(folder / it->path().filename() / "bin" / "node");
        fs::path exe = it->path() / "node.exe";
        if (path_exists(exe)) return text_of(folder / it->path().filename() / "node.exe");
    }
    return std::nullopt;
}

// Tries up to three places and answers the first that exists. For /t/node-v20/bin these are
// /t/korvex/package/korvex.mjs, /t/node-v20/bin/node_modules/korvex/korvex.mjs and
// /t/node-v20/lib/node_modules/korvex/korvex.mjs. For /t/node-v20 itself, with the binary directly
// inside, the first is the same, the second is /t/node-v20/node_modules/korvex/korvex.mjs, and
// there is no third.
std::optional<std::string> korvex_entry_from_node_dir(const fs::path& node_dir) {
    // In the Unix archive layout the node binary sits in node-<ver>/bin; the
    // tools folder is then the parent of node-<ver>, not of bin.
    fs::path dist = node_dir;
    // A folder named bin is not enough: /usr/bin fails the "node-" test on its parent, so it is
    // treated as the distribution folder itself.
    bool unix_layout = node_dir.filename() == "bin" && node_dir.has_parent_path() &&
                       to_lossy_utf8(node_dir.parent_path().filename().string()).starts_with("node-");
    if (unix_layout) dist = node_dir.parent_path();
    // The parent of a root folder is that root again, so the comparison keeps the lookup from
    // treating "/" as its own tools folder.
    if (dist.has_parent_path() && dist.parent_path() != dist) {
        fs::path p = dist.parent_path() / "korvex" / "package" / "korvex.mjs";
        if (path_exists(p)) return text_of(p);
    }
    fs::path global = node_dir / "node_modules" / "korvex" / "korvex.mjs";
    if (path_exists(global)) return text_of(global);
    if (unix_layout) {
        // On Unix, npm keeps global packages under lib/node_modules of its prefix, which is the
        // folder above bin.
        fs::path lib = dist / "lib" / "node_modules" / "korvex" / "korvex.mjs";
        if (path_exists(lib)) return text_of(lib);
    }
    return std::nullopt;
}

std::optional<std::string> find_in_path(const std::string& name) {
    auto path = program_path::get();
    // A PATH that is unset or not valid UTF-8 is answered like a program that isn't there.
    if (!path || !is_valid_utf8(*path)) return std::nullopt;
    auto found = platform::find_program(name, *path);
    if (!found) return std::nullopt;
    return text_of(*found);
}

// ---- Node.js -------------------------------------------------------------------------

std::expected<InstallResult, std::string> silent_install_node(const Context& ctx, const std::string& archive_path,
                                                              const std::string& install_dir) {
    emit_line(ctx, "正在解压 Node.js 到 " + install_dir + " ...", "install.node_extracting",
              Json{{"dir", install_dir}});
    std::string_view p = archive_path;
    // The name's ending alone decides, and case counts: "node.ZIP" is refused. The refusal comes
    // before any folder is created.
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
        // The first component names the distribution folder: with "node-v20/bin/node" as the
        // relative path, it is "node-v20".
        fs::path node_folder = *relative.begin();
        std::vector<fs::path> entries;
        std::error_code ec;
        // The names are gathered before anything moves, because a directory iterator gives no
        // guarantee about entries that are renamed away while it runs.
        for (fs::directory_iterator it(staged, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->path().filename() != node_folder) entries.push_back(it->path().filename());
        // One check covers both a failed open and a failed step of the listing; an incomplete list
        // must not lead to a partial move.
        if (ec) return std::unexpected("Failed to extract: " + os_error_text(ec));
        entries.push_back(node_folder);
        for (const auto& name : entries) {
            fs::path from = staged / name, to = fs::path(install_dir) / name;
            std::error_code tec;
            // symlink_status doesn't follow links, so a link to a folder is moved as the link it
            // is, by the rename below.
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
        // The staged path stopped being valid with the move, so the same relative path is put onto
        // the final folder.
        node = text_of(fs::path(install_dir) / relative);
    }
    std::string shown = node.value_or("N/A");
    emit_line(ctx, "Node.js 安装完成: " + shown, "install.node_install_done", Json{{"path", shown}});
    // Without a node binary the moving block above was skipped, so nothing from the archive has
    // reached install_dir.
    if (!node) return std::unexpected("Extraction succeeded but node binary not found");
    logger().info("[install] Node.js 已解压: {}", *node);
    return InstallResult{true, *node, std::nullopt};
}

// ---- Korvex package ------------------------------------------------------------------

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
    // When file_size fails it returns the largest possible value, which would be shown as an
    // absurd size and handed on to the extraction.
    if (ec) size = 0;
    std::string mb = size_text(size);
    emit_line(ctx, "文件大小: " + mb + " MB", "install.file_size", Json{{"size", mb}});

    if (!extract::archive_kind(archive_path)) return std::unexpected("Unsupported archive format: " + archive_path);
    // Everything happens in a staging folder beside install_dir, which takes
    // its place once the dependencies are in; the texts name the final place.
    fs::path target = fs::path(install_dir);
    // A trailing slash leaves the filename empty: "/opt/korvex/" becomes "/opt/korvex". Otherwise
    // the parent taken next would be the target itself, and the staging folder would land inside
    // the folder it is to replace. A bare name such as "korvex" has no parent, hence the "."
    // there.
    if (target.filename().empty()) target = target.parent_path();
    auto staging = begin_staging(target.has_parent_path() ? target.parent_path() : fs::path("."));
    if (!staging) return std::unexpected(staging.error());
    if (auto r = extract::extract_package_archive(ctx, archive_path, staging->path().string(), size); !r)
        return std::unexpected(r.error());

    fs::path package_dir = staging->path() / "package";
    // A deps archive that is missing, or has no package folder to go into, is only reported and
    // the run goes on. One that is there but fails to unpack ends the installation.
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
    // Runs with or without a deps archive, and no later step depends on its outcome.
    diagnose_prebuilt_deps(ctx, package_dir, "预置依赖解压后");

    // The node to run npm with and whose folder goes on the user's PATH.
    std::string node;
    // An empty node_path takes the same fallback to PATH as one that doesn't exist. Finding no
    // node at all is no error either: `node` stays empty and the steps that need it are skipped.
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
            // npm works on the staged package, so a failure here returns before the move and
            // leaves an earlier installation in `target` as it was. A missing npm, by contrast, is
            // only reported.
            if (auto r = install_package_deps(ctx, *npm, node_dir, package_dir); !r) return std::unexpected(r.error());
        } else {
            emit_line(ctx, "⚠️ 未找到 npm-cli.js，跳过依赖安装", "install.npm_cli_not_found");
        }
    } else {
        emit_line(ctx, "npm 或 package 目录未找到，跳过全局安装", "install.npm_or_package_not_found");
    }
    // Up to here `target` is untouched. What follows can no longer fail the installation: a PATH
    // that can't be set is only reported.
    if (auto r = move_into_place(staging->path(), target); !r) return std::unexpected(r.error());

    // This has to come after the move, as it looks in final locations. It starts from the node
    // folder and not from `target`: with node in /t/node-v20/bin, a target of /t/korvex is found
    // through the tools folder. node_dir is empty when no node was found.
    auto entry = node_dir.empty() ? std::nullopt : korvex_entry_from_node_dir(node_dir);
    std::string shown = entry.value_or("N/A");
    emit_line(ctx, "Korvex CLI 安装完成: " + shown, "install.korvex_install_done", Json{{"path", shown}});

    if (node_found && is_directory_path(node_dir)) {
        std::string dir = text_of(node_dir);
        emit_line(ctx, "正在将 " + dir + " 添加到系统 PATH...", "install.adding_to_path", Json{{"dir", dir}});
        if (auto r = user_path::add_to_user_path(ctx, dir); !r)
            emit_line(ctx, "⚠️ 自动设置 PATH 失败: " + r.error() + "，请手动添加", "install.set_path_failed",
                      Json{{"error", r.error()}});
    }
    logger().info("[install] Korvex 安装完成: {}", shown);
    // Success with an empty path means that the package is in place but no entry script was seen
    // from the node folder.
    return InstallResult{true, entry.value_or(""), std::nullopt};
}

}  // namespace halvane::install
