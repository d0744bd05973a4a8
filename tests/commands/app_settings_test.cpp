/*
 * Runs the get_app_settings and set_app_setting commands against app_settings.json in a sandbox,
 * then calls the loader directly to see what it logs. Reading falls back to true for both
 * settings, while writing replaces the file with exactly those two members in a fixed order. Each
 * test builds its own Sandbox, so no settings file carries over from one to another.
 */
#include <gtest/gtest.h>

#include "commands/app_settings.hpp"
#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

using test::Sandbox;

using test::call_command;

TEST(AppSettings, ReadingRules) {
    Sandbox sb;
    auto path = sb.korvex_dir() / "app_settings.json";
    EXPECT_EQ(call_command("get_app_settings").second.dump(), R"({"close_to_tray":true,"news_push_enabled":true})");
    // Pairs of file content and expected answer. A missing member takes its default and an unknown
    // one is ignored, but a wrong type, a null or a duplicate rejects the whole file: in the third
    // pair news_push_enabled is a valid false, yet comes back true because close_to_tray is a
    // string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"news_push_enabled": false})", R"({"close_to_tray":true,"news_push_enabled":false})"},
        {R"({"close_to_tray": false, "theme": "dark"})", R"({"close_to_tray":false,"news_push_enabled":true})"},
        {R"({"close_to_tray": "false", "news_push_enabled": false})",
         R"({"close_to_tray":true,"news_push_enabled":true})"},
        {R"({"close_to_tray": null})", R"({"close_to_tray":true,"news_push_enabled":true})"},
        {R"({"close_to_tray": false, "close_to_tray": false})", R"({"close_to_tray":true,"news_push_enabled":true})"},
        {"", R"({"close_to_tray":true,"news_push_enabled":true})"},
        {"[false]", R"({"close_to_tray":true,"news_push_enabled":true})"},
    };
    for (const auto& [content, expected] : cases) {
        sb.write(path, content);
        EXPECT_EQ(call_command("get_app_settings").second.dump(), expected) << content;
    }
}

TEST(AppSettings, SetWritesBothMembersInOrderAndRefusesUnknownKeys) {
    Sandbox sb;
    auto path = sb.korvex_dir() / "app_settings.json";
    auto r = call_command("set_app_setting", Json{{"key", "closeToTray"}, {"value", false}});
    EXPECT_EQ(r.second, OJson("未知的设置项: closeToTray"));
    // The key is refused before anything is written, so not even the folder exists yet.
    EXPECT_FALSE(std::filesystem::exists(sb.korvex_dir()));

    ASSERT_TRUE(call_command("set_app_setting", Json{{"key", "close_to_tray"}, {"value", false}}).first);
    EXPECT_EQ(Sandbox::read(path), "{\n  \"close_to_tray\": false,\n  \"news_push_enabled\": true\n}");

    sb.write(path, R"({"news_push_enabled": false, "theme": "x"})");
    // Changing one setting keeps the stored false of the other, and drops the unknown "theme".
    ASSERT_TRUE(call_command("set_app_setting", Json{{"key", "close_to_tray"}, {"value", true}}).first);
    EXPECT_EQ(Sandbox::read(path), "{\n  \"close_to_tray\": true,\n  \"news_push_enabled\": false\n}");

    auto missing = call_command("set_app_setting", Json{{"key", "close_to_tray"}});
    EXPECT_EQ(
        missing.second,
        OJson(
            "invalid args `value` for command `set_app_setting`: command set_app_setting missing required key value"));
    // With both arguments missing the error names key, so key is checked before value.
    auto none = call_command("set_app_setting", Json::object());
    EXPECT_EQ(
        none.second,
        OJson("invalid args `key` for command `set_app_setting`: command set_app_setting missing required key key"));
}

TEST(AppSettings, WarningsGoToTheLogButAMissingFileIsSilent) {
    Sandbox sb;
    log::init(log::Options{false, sb.root() / "logs"});
    app_settings::load_app_settings(test::paths());
    sb.write(sb.korvex_dir() / "app_settings.json", "{oops");
    app_settings::load_app_settings(test::paths());
    log::shutdown();
    std::string text = Sandbox::read(sb.root() / "logs" / "logs.log");
    // One newline means one line for two loads: the missing file added nothing, the broken one a
    // single warning.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("[WARN][korvex_app_lib::commands::app_settings] [app_settings] 设置文件解析失败，使用默认值: "),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace halvane
