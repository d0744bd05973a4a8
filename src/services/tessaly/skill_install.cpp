/*
 * Installs a skill into the workspace's skills folder, first through the command-line tool and,
 * when that reports an error, from the registry's zip archive. The download passes through a
 * temporary archive and a staging folder, each held by a guard object that deletes it on return,
 * and the skill's own folder is touched only by the final swap. The slug becomes a folder name and
 * a command argument, so install_skill and download_skill_zip put it through slug_accepted first.
 */
#include "services/tessaly/skill_install.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/safe_remove.hpp"
#include "platform/staging.hpp"
#include "services/config_files.hpp"
#include "services/korvex_sdk/runner.hpp"

namespace halvane::tessaly {

namespace fs = std::filesystem;

bool slug_accepted(std::string_view slug) {
    // A leading '-' could be taken for an option by the command-line tool, "." would name the
    // skills folder itself, and ".." is refused anywhere in the text, so "a..b" fails too.
    if (slug.empty() || slug == "." || slug.front() == '-') return false;
    if (slug.find("..") != std::string_view::npos) return false;
    for (size_t i = 0; i < slug.size();) {
        size_t len = 1;
        // The tests run on whole code points, with len giving the bytes to step over: a byte-wise
        // test for U+0080 to U+009F would also hit the second byte of ordinary letters such as À
        // (C3 80). Malformed UTF-8 refuses the slug.
        auto c = utf8_decode_at(slug, i, len);
        if (!c) return false;
        if (*c == '/' || *c == '\\' || *c == ':' || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return false;
        i += len;
    }
    return true;
}

std::string slug_refused_text(std::string_view slug) {
    // Quoting as JSON shows control characters as escapes, and the replace handler puts U+FFFD for
    // malformed UTF-8, on which dump would otherwise throw.
    return fmt::format("无效的 skill 标识: {}",
                       Json(std::string(slug)).dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::expected<fs::path, std::string> skills_dir(const Paths& paths) {
    auto root = config::korvex_config_dir(paths);
    if (!root) return std::unexpected(root.error());
    fs::path workspace = *root / "workspace";
    // Each level is checked for its type; an unreadable config or a missing or non-string
    // agents.defaults.workspace leaves the default folder in place.
    if (auto doc = config::read_gateway_config(paths)) {
        if (doc->is_object()) {
            auto agents = doc->find("agents");
            if (agents != doc->end() && agents->is_object()) {
                auto defaults = agents->find("defaults");
                if (defaults != agents->end() && defaults->is_object()) {
                    auto ws = defaults->find("workspace");
                    if (ws != defaults->end() && ws->is_string()) workspace = fs::path(ws->get<std::string>());
                }
            }
        }
    }
    fs::path dir = workspace / "skills";
    std::error_code ec;
    // The folder is made on demand, so even is_skill_installed can create it. A folder already
    // there is no error.
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("创建 skills 目录失败: " + os_error_text(ec));
    return dir;
}

bool is_skill_installed(const Paths& paths, const std::string& slug) {
    if (!slug_accepted(slug)) return false;
    auto dir = skills_dir(paths);
    if (!dir) return false;
    std::error_code ec;
    // Only SKILL.md counts: a skill folder without it is not installed, and a file system error
    // gives the same answer.
    return fs::exists(*dir / slug / "SKILL.md", ec) && !ec;
}

std::string_view install_way_text(InstallWay way) {
    return way == InstallWay::Cli ? "cli" : "download";
}

std::expected<std::string, std::string> install_skill_via_cli(const Paths& paths, const std::string& slug) {
    // The slug is not checked here; install_skill does that before calling.
    return korvex_sdk::run_cmd(paths, {"skills", "install", slug});
}

namespace {

// Removes the temporary archive however the download ends.
struct TempFile {
    fs::path path;
    ~TempFile() {
        if (!path.empty()) {
            // The error_code overload keeps a failed removal from throwing, which in a destructor
            // would end the program.
            std::error_code ec;
            fs::remove(path, ec);
        }
    }
};

struct TempDir {
    fs::path path;
    ~TempDir() {
        if (!path.empty()) (void)platform::remove_tree(path);
    }
};

}  // namespace

std::expected<fs::path, std::string> download_skill_zip(const Paths& paths, TessalyProvider& provider,
                                                        const std::string& slug,
                                                        const extract::ContainedZipLimits& limits) {
    if (!slug_accepted(slug)) return std::unexpected(slug_refused_text(slug));
    auto skills = skills_dir(paths);
    if (!skills) return std::unexpected(skills.error());
    const fs::path skill_dir = *skills / slug;
    if (provider.backend().empty()) return std::unexpected(settings::not_configured_text("SKILL_REGISTRY_BACKEND"));

    const std::string url = provider.backend() + "/api/v1/download?slug=" + percent_encode(slug);
    diag("[Tessaly] 开始下载 skill zip: " + url);
    http::Request request;
    request.url = url;
    request.headers = {
        {"Accept", "*/*"},
        {"Accept-Language", std::string(kAcceptLanguage)},
        {"DNT", "1"},
        {"Origin", provider.origin()},
        {"Referer", provider.origin() + "/"},
        {"User-Agent", std::string(kBrowserUserAgent)},
    };
    auto response = provider.send(request);
    if (!response) return std::unexpected("下载请求失败: " + response.error());
    if (!response->head.success()) return std::unexpected("下载返回 HTTP " + http::status_text(response->head.status));
    if (!response->body) return std::unexpected("读取下载内容失败: " + response->body.error());
    const std::string& bytes = *response->body;

    // A unique private file, removed afterwards whatever happens.
    auto written =
        platform::write_unique_file(platform::private_temp_dir(paths), "tessaly_skill_" + slug, ".zip", bytes);
    if (!written)
        return std::unexpected((written.error().created ? "写入临时文件失败: " : "创建临时文件失败: ") +
                               written.error().text);
    TempFile archive{*written};
    diag(fmt::format("[Tessaly] 下载完成，大小 {} 字节，开始解压到 {}", bytes.size(), skill_dir.string()));

    // Unpacked beside the skill folder first, swapped in only when whole.
    auto staging = platform::create_unique_dir(*skills, "." + slug + ".staging-");
    if (!staging) return std::unexpected("创建 skill 目录失败: " + staging.error());
    // Sharing a parent with skill_dir normally keeps the swap within one file system. From here on
    // a failed return deletes whatever was unpacked.
    TempDir staged{*staging};
    auto unpacked = extract::unpack_contained_zip(archive.path.string(), staged.path.string(), limits);
    if (!unpacked) {
        // An installed older copy of the skill is still intact at this point, so a broken archive
        // does not disturb it.
        switch (unpacked.error().stage) {
            case extract::ZipStage::Open:
                return std::unexpected("打开 zip 文件失败: " + unpacked.error().text);
            case extract::ZipStage::Read:
                return std::unexpected("解析 zip 文件失败: " + unpacked.error().text);
            case extract::ZipStage::Entry:
                return std::unexpected("解压 zip 失败: " + unpacked.error().text);
        }
    }
    auto swapped = platform::replace_dir(staged.path, skill_dir);
    if (!swapped)
        return std::unexpected((swapped.error().cleared ? "清理已有 skill 目录失败: " : "创建 skill 目录失败: ") +
                               swapped.error().text);
    // After the swap the tree is the installed skill; an empty path leaves ~TempDir nothing to
    // delete.
    staged.path.clear();
    diag(fmt::format("[Tessaly] Skill '{}' 安装完成: {}", slug, skill_dir.string()));
    return skill_dir;
}

std::expected<InstallWay, std::string> install_skill(const Paths& paths, TessalyProvider& provider,
                                                     const std::string& slug, const CliInstaller& cli) {
    if (!slug_accepted(slug)) return std::unexpected(slug_refused_text(slug));
    std::expected<std::string, std::string> tool;
    try {
        // An empty cli selects install_skill_via_cli. Only an error value leads on to the
        // download; an exception ends the installation in the handlers below.
        tool = cli ? cli(slug) : install_skill_via_cli(paths, slug);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("CLI 执行线程异常: {}", e.what()));
    } catch (...) {
        return std::unexpected("CLI 执行线程异常: unknown failure");
    }
    if (tool) {
        diag(fmt::format("[Tessaly] Skill '{}' 通过 CLI 安装成功", slug));
        return InstallWay::Cli;
    }
    diag(fmt::format("[Tessaly] CLI 安装失败: {}，尝试 zip 下载降级", tool.error()));
    // Called without limits, so the defaults of its declaration apply. If it fails too, the error
    // carries both reasons.
    auto downloaded = download_skill_zip(paths, provider, slug);
    if (!downloaded)
        return std::unexpected(
            fmt::format("CLI 安装失败: {}；zip 下载安装也失败: {}", tool.error(), downloaded.error()));
    diag(fmt::format("[Tessaly] Skill '{}' 通过 zip 下载安装成功: {}", slug, downloaded->string()));
    return InstallWay::Download;
}

}  // namespace halvane::tessaly
