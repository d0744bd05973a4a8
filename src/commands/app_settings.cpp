/*
 * Keeps two yes/no preferences in a JSON file and offers them through a read and a write command.
 * Reading resolves the path, loads the text and parses it, and gives the defaults at the first
 * step that fails. A change loads the current values, sets one in memory and writes the whole
 * struct back, and its failures do reach the caller.
 */
#include "commands/app_settings.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "platform/fileio.hpp"
#include "services/config_files.hpp"

namespace halvane::app_settings {

namespace fs = std::filesystem;

namespace {
spdlog::logger& logger() {
    return log::get("korvex_app_lib::commands::app_settings");
}

std::expected<AppSettings, std::string> parse_settings(const std::string& text) {
    auto doc = parse_json_no_duplicates(text);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object())
        return std::unexpected(fmt::format("invalid type: {}, expected struct AppSettings", describe_json_value(*doc)));
    AppSettings s;
    // Pairs each JSON name with the member it fills. A missing key keeps the member's initial
    // value and an unknown key is ignored: {"close_to_tray": false} turns off the first and leaves
    // news_push_enabled true.
    for (auto [name, field] :
         {std::pair{"close_to_tray", &s.close_to_tray}, std::pair{"news_push_enabled", &s.news_push_enabled}}) {
        auto it = doc->find(name);
        if (it == doc->end()) continue;
        // One value of the wrong type, such as 0, null or "true", rejects the whole text, so
        // load_app_settings then returns the defaults for both fields.
        if (!it->is_boolean())
            return std::unexpected(
                fmt::format("invalid type: {}, expected a boolean (field {})", describe_json_value(*it), name));
        *field = it->get<bool>();
    }
    return s;
}
}  // namespace

std::expected<fs::path, std::string> app_settings_path(const Paths& paths) {
    auto root = config::korvex_config_dir(paths);
    if (!root) return std::unexpected("无法获取用户目录");
    return *root / "app_settings.json";
}

AppSettings load_app_settings(const Paths& paths) {
    auto path = app_settings_path(paths);
    if (!path) {
        logger().warn("[app_settings] 获取设置文件路径失败: {}", path.error());
        return {};
    }
    auto text = read_text_file(*path);
    if (!text) {
        // Before the first change there is no file yet, so its absence gives the defaults without
        // a warning; other read errors are logged.
        if (!text.error().not_found()) logger().warn("[app_settings] 读取设置文件失败: {}", text.error().text);
        return {};
    }
    auto parsed = parse_settings(*text);
    if (!parsed) {
        logger().warn("[app_settings] 设置文件解析失败，使用默认值: {}", parsed.error());
        return {};
    }
    return *parsed;
}

std::expected<void, std::string> set_app_setting(const Paths& paths, const std::string& key, bool value) {
    AppSettings s = load_app_settings(paths);
    if (key == "close_to_tray") {
        s.close_to_tray = value;
    } else if (key == "news_push_enabled") {
        s.news_push_enabled = value;
    } else {
        // An unknown key ends here, before the folder is created or the file written.
        return std::unexpected(fmt::format("未知的设置项: {}", key));
    }
    auto path = app_settings_path(paths);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("创建配置目录失败: {}", os_error_text(ec)));
    std::string text;
    try {
        text = to_stored_form(encode(s));
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("序列化设置失败: {}", json_error_text(e)));
    }
    std::lock_guard lock(file_lock(*path));
    if (auto w = write_file_atomic(*path, text, 0644); !w)
        return std::unexpected(fmt::format("写入设置文件失败: {}", w.error()));
    return {};
}

namespace {
struct SetAppSettingArgs {
    std::string key;
    bool value = false;
    static constexpr auto fields() {
        return std::tuple{field("key", &SetAppSettingArgs::key), field("value", &SetAppSettingArgs::value)};
    }
};
}  // namespace

void register_commands(CommandTable& table) {
    table.add("get_app_settings", Mode::Sync,
              [](const Context& ctx) -> Result<AppSettings> { return load_app_settings(ctx.paths); });
    table.add("set_app_setting", Mode::Sync, [](const Context& ctx, const SetAppSettingArgs& a) -> Result<void> {
        return with_code(set_app_setting(ctx.paths, a.key, a.value), ErrorCode::Io);
    });
}

}  // namespace halvane::app_settings
