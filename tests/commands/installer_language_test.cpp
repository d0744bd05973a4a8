/*
 * Drives the installer language commands against a sandboxed registry store and checks the table
 * between language codes and numeric ids in both directions. Reading is tested with values placed
 * straight into the registry, writing by looking at the stored value and then reading it back
 * through the get command. The last test damages the store file to check that neither command
 * changes it.
 */
#include <gtest/gtest.h>

#include "commands/installer_language.hpp"
#include "core/dispatcher.hpp"
#include "platform/registry.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

using platform::RegValue;
using test::Sandbox;

using test::call_command;

TEST(InstallerLanguage, ReadTable) {
    Sandbox sb;
    EXPECT_TRUE(call_command("get_installer_language").second.is_null());
    auto reg = platform::Registry::open(test::paths(), platform::Hive::CurrentUser);
    ASSERT_TRUE(reg);
    // Matching is exact after trailing NULs are dropped: "1033" with two NULs is "en", while "1033
    // ", "01033" and a number-typed 1033 give null. The explicit length 6 keeps those NULs in the
    // string.
    const std::vector<std::pair<RegValue, OJson>> cases = {
        {RegValue::string("1033"), "en"},
        {RegValue::string("1028"), "zh-Hant"},
        {RegValue::string("2052"), "zh-Hans"},
        {RegValue::string("1041"), "ja"},
        {RegValue::string("1066"), "vi"},
        {RegValue::expand_string("1041"), "ja"},
        {RegValue::string(std::string("1033\0\0", 6)), "en"},
        {RegValue::string("1033 "), nullptr},
        {RegValue::string("01033"), nullptr},
        {RegValue::string("1036"), nullptr},
        {RegValue::dword_value(1033), nullptr},
    };
    for (const auto& [value, expected] : cases) {
        ASSERT_TRUE(reg->set("SOFTWARE\\Quollen\\Halvane", "Installer Language", value));
        EXPECT_EQ(call_command("get_installer_language").second, expected) << value.text;
    }
}

TEST(InstallerLanguage, WriteTableAndUnknownCodes) {
    Sandbox sb;
    auto reg = platform::Registry::open(test::paths(), platform::Hive::CurrentUser);
    for (auto [code, id] : std::vector<std::pair<std::string, std::string>>{
             {"ja", "1041"}, {"zh-Hans", "2052"}, {"zh-Hant", "1028"}, {"vi", "1066"}, {"en", "1033"}}) {
        ASSERT_TRUE(call_command("set_installer_language", Json{{"lang", code}}).first);
        auto v = reg->get("SOFTWARE\\Quollen\\Halvane", "Installer Language");
        ASSERT_TRUE(v && *v);
        EXPECT_EQ((*v)->type, platform::RegType::String);
        EXPECT_EQ((*v)->text, id);
        EXPECT_EQ(call_command("get_installer_language").second, OJson(code));
    }
    // The loop above ends with "en" stored, so these codes must leave the reading at "en";
    // "zh-hant" must not pass for "zh-Hant".
    for (std::string code : {"de", "", "EN", "zh-hant"}) {
        auto r = call_command("set_installer_language", Json{{"lang", code}});
        EXPECT_TRUE(r.first);
        EXPECT_TRUE(r.second.is_null());
        EXPECT_EQ(call_command("get_installer_language").second, OJson("en")) << code;
    }
}

TEST(InstallerLanguage, DamagedStoreIsNeverOverwritten) {
    Sandbox sb;
    auto file = sb.root() / "registry-user.json";
    sb.write(file, "{not json");
    EXPECT_TRUE(call_command("get_installer_language").second.is_null());
    auto r = call_command("set_installer_language", Json{{"lang", "ja"}});
    EXPECT_FALSE(r.first);
    // A result of 0 from rfind at position 0 means the text starts with this prefix.
    EXPECT_EQ(r.second.get<std::string>().rfind("Failed to open registry key: ", 0), 0u);
    EXPECT_EQ(Sandbox::read(file), "{not json");
}

}  // namespace
}  // namespace halvane
