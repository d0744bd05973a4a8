/*
 * Composes, writes, removes and looks for the launcher script. create_shim finds the entry script
 * and hands it to write_shim, which creates the folder, writes the text from posix_shim_text and
 * then sets the file's mode. Removing and testing look at the directory entry itself, without
 * following a link. Failures come back as error texts.
 */
#include "services/shim.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "platform/fileio.hpp"
#include "services/korvex_sdk/discovery.hpp"

namespace halvane::shim {

namespace fs = std::filesystem;

namespace {
constexpr const char* kNodeFlag = "--disable-warning=ExperimentalWarning";
}

std::string windows_shim_text(bool node_beside, const std::string& entry_text) {
    std::string node_word = node_beside ? "\"%~dp0node.exe\"" : "node";
    return fmt::format("@echo off\r\n{} {} \"{}\" %*\r\n", node_word, kNodeFlag, entry_text);
}

// A single quote cannot be escaped inside single quotes, so each one closes the quoted part, adds
// an escaped quote and opens a new part: it's becomes 'it'\''s'. An empty text gives '', which is
// still one word.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

std::string posix_shim_text(bool node_beside, const std::string& entry_path) {
    std::string quoted = shell_quote(entry_path);
    if (!node_beside) return fmt::format("#!/bin/sh\nexec node {} {} \"$@\"\n", kNodeFlag, quoted);
    // The folder of the script itself, found without any outside program.
    return fmt::format(
        "#!/bin/sh\n"
        "case $0 in */*) here=${{0%/*}} ;; *) here=. ;; esac\n"
        "exec \"$here/node\" {} {} \"$@\"\n",
        kNodeFlag, quoted);
}

std::expected<void, std::string> write_shim(const fs::path& folder, bool node_beside, const fs::path& entry) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("创建脚本目录失败: {}", os_error_text(ec)));
    fs::path file = folder / kShimFileName;
    if (auto w = write_file_atomic(file, posix_shim_text(node_beside, entry.string()), 0755); !w)
        return std::unexpected(fmt::format("写入 korvex.cmd 失败: {}", w.error()));
    // An earlier file may have carried other permission bits.
    fs::permissions(file, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
    if (ec) return std::unexpected(fmt::format("写入 korvex.cmd 失败: {}", os_error_text(ec)));
    return {};
}

std::expected<void, std::string> create_shim(const Paths& paths, const fs::path& folder, bool node_beside) {
    auto entry = korvex_sdk::find_korvex_entry(paths);
    if (!entry) return std::unexpected(std::string("找不到 korvex.mjs，请确认 Korvex 已完成部署"));
    return write_shim(folder, node_beside, *entry);
}

std::expected<void, std::string> remove_shim(const fs::path& folder) {
    fs::path file = folder / kShimFileName;
    std::error_code ec;
    // Reads the entry, not what a link points to, so a dangling link is still found and removed. A
    // missing launcher counts as success.
    auto st = fs::symlink_status(file, ec);
    if (ec || !fs::exists(st)) return {};
    // Only a file or a link goes, never a folder of that name.
    if (fs::is_directory(st))
        ec = std::make_error_code(std::errc::is_a_directory);
    else
        fs::remove(file, ec);
    if (ec) return std::unexpected(fmt::format("删除 korvex 脚本失败: {}", os_error_text(ec)));
    return {};
}

bool shim_exists(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(folder / kShimFileName, ec));
}

}  // namespace halvane::shim
