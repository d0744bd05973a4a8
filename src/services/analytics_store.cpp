/*
 * Keeps analytics lines in one file under the application folder until a caller reads or clears
 * them. append, read_pending and clear each get the path from store_path, which also creates the
 * folder, and then hold one process-wide mutex while they work on the file. The lock covers a
 * single call, and clear deletes the whole file as it stands at that moment.
 */
#include "services/analytics_store.hpp"

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace halvane::analytics_store {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() {
    return log::get("korvex_app_lib::commands::analytics_store");
}

// One queue operation at a time in this process: a size check and the
// write that follows it belong together, and appends never interleave.
std::mutex& queue_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

// The folder is made on every call, an existing one being no error; the file itself may not exist
// yet.
std::expected<fs::path, std::string> store_path(const Paths& paths) {
    const auto& app = paths.app_data;
    if (!app) return std::unexpected(std::string("无法获取 app_data_dir: neither XDG_DATA_HOME nor HOME is set"));
    fs::path dir = *app / "analytics";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("无法创建 analytics 目录: {}", os_error_text(ec)));
    return dir / "pending.ndjson";
}

std::expected<void, std::string> append(const Paths& paths, const std::string& lines) {
    auto path = store_path(paths);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(queue_mutex());
    std::error_code size_ec;
    // The size is tested before the write, so one batch can carry the file past the limit. A full
    // queue keeps its old events and still answers success. A missing file sets size_ec and goes
    // on to be created.
    if (auto size = fs::file_size(*path, size_ec); !size_ec && size >= kMaxQueueBytes) {
        logger().warn("[analytics_store] 文件已超 {}MB 上限，丢弃新事件", kMaxQueueBytes / (1024 * 1024));
        return {};
    }
    auto file = platform::File::open_append(*path);
    if (!file) return std::unexpected(fmt::format("打开 analytics store 失败: {}", os_error_text(file.error())));
    if (auto ec = file->write_all(lines))
        return std::unexpected(fmt::format("写入 analytics store 失败: {}", os_error_text(ec)));
    // On Linux an interrupted close has already released the descriptor, so it does not count as a
    // failed write.
    if (auto ec = file->close(); ec && ec != std::errc::interrupted)
        return std::unexpected(fmt::format("写入 analytics store 失败: {}", os_error_text(ec)));
    return {};
}

std::expected<std::string, std::string> read_pending(const Paths& paths) {
    auto path = store_path(paths);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(queue_mutex());
    std::error_code ec;
    // exists() also answers false when the status cannot be read, which then gives empty text, not
    // an error.
    if (!fs::exists(*path, ec)) return std::string();
    auto bytes = read_file(*path);
    if (!bytes) return std::unexpected(fmt::format("读取 analytics store 失败: {}", bytes.error().text));
    // Line by line: a line that is not UTF-8 (an append cut short by a kill
    // ends inside a character) is dropped and the lines after it are kept.
    std::string text;
    text.reserve(bytes->size());
    size_t start = 0, dropped = 0;
    while (start < bytes->size()) {
        size_t end = bytes->find('\n', start);
        // The newline stays with its line: "ab\ncd" gives "ab\n" (0 to 3), then "cd" (3 to 5).
        size_t next = end == std::string::npos ? bytes->size() : end + 1;
        std::string_view line = std::string_view(*bytes).substr(start, next - start);
        if (is_valid_utf8(line)) {
            text += line;
        } else {
            ++dropped;
            logger().warn("[analytics_store] 丢弃损坏的一行 ({} 字节, 第 {} 字节起)", line.size(), start);
        }
        start = next;
    }
    if (dropped > 0) logger().warn("[analytics_store] 共丢弃 {} 行无效 UTF-8", dropped);
    return text;
}

std::expected<void, std::string> clear(const Paths& paths) {
    auto path = store_path(paths);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(queue_mutex());
    std::error_code ec;
    if (!fs::exists(*path, ec)) return {};
    // Only ec decides: a file already gone by now counts as cleared.
    if (fs::remove(*path, ec); ec)
        return std::unexpected(fmt::format("清理 analytics store 失败: {}", os_error_text(ec)));
    return {};
}

}  // namespace halvane::analytics_store
