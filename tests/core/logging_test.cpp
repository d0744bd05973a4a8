/*
 * Checks the format of a log line, the levels kept for different targets and the size limit of the
 * log file. The file tests call init() with the sandbox's root, log through get(), and call
 * shutdown() before they read `logs.log`. Logging can be started again with another limit after a
 * shutdown, and the file left by the earlier run then counts.
 */
#include <gtest/gtest.h>

#include "core/logging.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

using test::Sandbox;

TEST(Logging, LineFormatUsesLocalTime) {
    Sandbox sb;
    sb.set_env("TZ", "Asia/Tokyo");
    tzset();
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 1;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 7;
    tm.tm_isdst = -1;
    // tm_mon counts from 0, so 2 is March. The 999 ms are cut off, not rounded: the line still
    // shows second 07.
    auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(999);
    EXPECT_EQ(
        log::format_line(when, spdlog::level::info, "korvex_app_lib::commands::app_settings", "[app_settings] hi"),
        "[2026-03-01][09:05:07][INFO][korvex_app_lib::commands::app_settings] [app_settings] hi");
    EXPECT_EQ(log::format_line(when, spdlog::level::warn, "t", "m"), "[2026-03-01][09:05:07][WARN][t] m");
    EXPECT_EQ(log::format_line(when, spdlog::level::err, "t", "m"), "[2026-03-01][09:05:07][ERROR][t] m");
    sb.set_env("TZ", std::nullopt);
    // Needed again, as the C library may otherwise keep Tokyo time for later tests.
    tzset();
}

TEST(Logging, LevelsPerTarget) {
    Sandbox sb;
    log::init(log::Options{false, sb.root()});
    log::get("korvex_app_lib::levels").debug("dropped debug");
    log::get("korvex_app_lib::levels").info("kept info");
    log::get("http_client::pool").info("dropped http info");
    log::get("http_client::pool").warn("kept http warn");
    log::get("webkit").info("dropped webkit info");
    log::shutdown();
    std::string text = Sandbox::read(sb.root() / "logs.log");
    EXPECT_NE(text.find("kept info"), std::string::npos);
    EXPECT_NE(text.find("kept http warn"), std::string::npos);
    // The records below their target's level all contain this word, so one search covers them.
    EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
}

TEST(Logging, FullFileIsDiscardedAndBegunAnew) {
    Sandbox sb;
    auto file = sb.root() / "logs.log";
    // A file at the limit when logging starts is deleted.
    sb.write(file, std::string(1000, '#'));
    log::init(log::Options{false, sb.root(), 1000});
    log::get("korvex_app_lib::size").info("first");
    log::shutdown();
    std::string text = Sandbox::read(file);
    EXPECT_EQ(text.find('#'), std::string::npos);
    ASSERT_NE(text.find("first"), std::string::npos);

    // A record that would take a non-empty file past the limit starts a new file with it.
    log::init(log::Options{false, sb.root(), 200});
    log::get("korvex_app_lib::size").info("{}", std::string(100, 'a'));
    log::get("korvex_app_lib::size").info("{}", std::string(100, 'b'));
    log::shutdown();
    text = Sandbox::read(file);
    EXPECT_EQ(text.find("first"), std::string::npos);
    EXPECT_EQ(text.find('a' + std::string(99, 'a')), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_NE(text.find(std::string(100, 'b')), std::string::npos);

    // A single record larger than the limit into an empty file is written whole.
    std::filesystem::remove(file);
    log::init(log::Options{false, sb.root(), 50});
    log::get("korvex_app_lib::size").info("{}", std::string(300, 'c'));
    log::shutdown();
    EXPECT_NE(Sandbox::read(file).find(std::string(300, 'c')), std::string::npos);
}

}  // namespace
}  // namespace halvane
