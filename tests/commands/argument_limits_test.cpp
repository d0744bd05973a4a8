// Values that decode but that no user could mean (a port 0, a name or a
// text of megabytes) are refused with the argument error text, and nothing
// is stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

namespace fs = std::filesystem;

TEST(ArgumentLimits, ValuesNoUserCouldMeanAreRefusedAndNothingIsStored) {
    const std::string huge(1 << 20, 'a');
    // key is the argument the error must name. The other arguments of a call are acceptable, so
    // the refusal can only come from that one.
    struct Case {
        const char* command;
        const char* key;
        Json args;
    };
    const Case cases[] = {
        {"update_gateway_port", "port", {{"port", 0}}},
        {"run_onboard", "port", {{"authChoice", "skip"}, {"port", 0}, {"installDaemon", false}}},
        {"write_channel_config", "channel", {{"channel", huge}, {"config", Json::object()}}},
        {"write_channel_config", "config", {{"channel", "telegram"}, {"config", {{"note", huge}}}}},
        {"add_channel", "channel", {{"channel", huge}, {"flags", Json::array()}}},
        {"set_installer_language", "lang", {{"lang", huge}}},
        {"analytics_store_append", "lines", {{"lines", huge + "\n"}}},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that nothing an earlier command left behind can hide or
        // fake a write.
        test::DeployedTool d;  // a tool that would run and store, were it reached
        const fs::path config = d.sb.korvex_dir() / "korvex.json";
        // Gives the config file known content, so that a port 0 or a huge channel name reaching it
        // would show up in the comparison with before.
        test::write_gateway_port(d.sb, 18789);
        const std::string before = test::Sandbox::read(config);
        auto [ok, value] = test::call_command(c.command, c.args);
        EXPECT_FALSE(ok) << c.command;
        const std::string prefix = std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ";
        // The type is tested first because get<std::string>() throws on a value that is not a
        // string. Only the prefix is compared, leaving the wording of the reason free, and the
        // dump is cut to 200 characters in case it repeats the megabyte of text.
        EXPECT_TRUE(value.is_string() && value.get<std::string>().starts_with(prefix))
            << c.command << ": " << value.dump().substr(0, 200);
        EXPECT_EQ(test::Sandbox::read(config), before) << c.command;
        EXPECT_TRUE(d.calls().empty()) << c.command;
        EXPECT_FALSE(fs::exists(d.sb.home() / ".local/share/com.quollen.korvex/analytics/pending.ndjson")) << c.command;
        EXPECT_FALSE(fs::exists(d.sb.home() / ".config/com.quollen.korvex/registry.json")) << c.command;
        EXPECT_FALSE(fs::exists(d.sb.root() / "registry-user.json")) << c.command;
    }
}

TEST(ArgumentLimits, TheWholePortRangeIsStill1To65535) {
    test::Sandbox sb;
    // Both ends must be accepted, so a limit that is off by one fails here. Reading the port back
    // through the second command shows it was stored and not merely let through.
    for (int port : {1, 65535}) {
        auto [ok, value] = test::call_command("update_gateway_port", {{"port", port}});
        ASSERT_TRUE(ok) << value.dump();
        EXPECT_EQ(test::call_command("get_config_gateway_port").second, port);
    }
}

}  // namespace
}  // namespace halvane
