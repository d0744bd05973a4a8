/*
 * Runs the plug-in commands against a deployed fake tool and checks both ends of each call: the
 * arguments that the tool received and the answer that the page gets. The first test is one
 * continuous story, in which every step builds on the state left by the steps before it, with a
 * recording sink collecting the lines sent to the page. The second replaces the tool's output to
 * show how a listing is read when it is noisy, empty, failed or malformed.
 */
#include "services/channel_plugins.hpp"

#include <gtest/gtest.h>

#include "services/korvex_sdk/runner.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

using PluginTool = test::DeployedTool;

// Builds the success flag and value in the shape that call_command returns, so a whole answer is
// compared at once.
std::pair<bool, OJson> ok(OJson v) {
    return {true, std::move(v)};
}
// A failure carries its message as a JSON string.
std::pair<bool, OJson> err(const std::string& text) {
    return {false, OJson(text)};
}

// One plug-in's life through the fake tool: each call's argument vector and answer.
TEST(ChannelPlugins, LifeCycleThroughTheTool) {
    PluginTool t;
    auto sink = std::make_shared<test::RecordingSink>();
    Context ctx = test::context();
    ctx.events = sink;
    struct Step {
        const char* command;
        Json body;
        Json argv;  // null: refused before the tool runs
        std::pair<bool, OJson> answer;
    };
    // A scoped name with a version and a prerelease tag must pass the package check and reach the
    // tool as one unchanged argument.
    const std::string pkg = "@korvex/whatsapp@1.2.0-beta.1";
    // The order matters, since the tool remembers what was installed: enabling fails before the
    // install and works after it, and the second listing shows the plug-in as installed but not
    // yet enabled. An empty id or package is left for the tool to refuse. A leading "-", which the
    // tool could take for an option, or a control character is refused before it starts.
    const Step steps[] = {
        {"list_plugins", Json::object(), {"plugins", "list", "--json"}, ok(OJson::parse(R"({"plugins":[]})"))},
        {"enable_channel_plugin",
         {{"id", "whatsapp"}},
         {"plugins", "enable", "whatsapp"},
         err("error: plugin not found: whatsapp")},
        {"install_channel_plugin",
         {{"package", pkg}},
         {"plugins", "install", pkg},
         ok("Installing " + pkg + "...\nadded 1 package\n✓ Installed plugin whatsapp\n")},
        {"list_plugins",
         Json::object(),
         {"plugins", "list", "--json"},
         ok(OJson::parse(R"({"plugins":[{"enabled":false,"id":"whatsapp","name":"whatsapp","package":")" + pkg +
                         R"("}]})"))},
        {"enable_channel_plugin", {{"id", "whatsapp"}}, {"plugins", "enable", "whatsapp"}, ok(true)},
        {"enable_channel_plugin", {{"id", "whatsapp"}}, {"plugins", "enable", "whatsapp"}, ok(true)},
        {"disable_channel_plugin", {{"id", "whatsapp"}}, {"plugins", "disable", "whatsapp"}, ok(true)},
        {"uninstall_channel_plugin", {{"id", "whatsapp"}}, {"plugins", "uninstall", "whatsapp"}, ok(true)},
        {"uninstall_channel_plugin",
         {{"id", ""}},
         {"plugins", "uninstall", ""},
         err("error: plugins uninstall needs an argument")},
        {"install_channel_plugin",
         {{"package", ""}},
         {"plugins", "install", ""},
         err("error: plugins install needs an argument")},
        {"install_channel_plugin",
         {{"package", "--registry=http://127.0.0.1:1/"}},
         nullptr,
         err("invalid plugin package")},
        {"install_channel_plugin", {{"package", "a\tb"}}, nullptr, err("invalid plugin package")},
        {"enable_channel_plugin", {{"id", "-h"}}, nullptr, err("invalid plugin id")},
        {"disable_channel_plugin", {{"id", "x\x7f"}}, nullptr, err("invalid plugin id")},
        {"uninstall_channel_plugin", {{"id", "--all"}}, nullptr, err("invalid plugin id")},
        {"enable_channel_plugin", Json::object(), nullptr,
         err("invalid args `id` for command `enable_channel_plugin`: command enable_channel_plugin missing required "
             "key id")},
        {"install_channel_plugin",
         {{"package", 3}},
         nullptr,
         err("invalid args `package` for command `install_channel_plugin`: invalid type: integer `3`, expected a "
             "string")},
    };
    for (const auto& s : steps) {
        // The tool's record grows over the whole test, so each step is measured against the count
        // just before it.
        size_t before = t.argvs().size();
        EXPECT_EQ(test::call_command(s.command, s.body, ctx), s.answer) << s.command << " " << s.body.dump();
        auto runs = t.argvs();
        if (s.argv.is_null()) {
            // A refused call must leave no trace: the answer alone would not show whether the tool
            // had run.
            EXPECT_EQ(runs.size(), before) << s.body.dump();
        } else {
            ASSERT_EQ(runs.size(), before + 1) << s.command;
            EXPECT_EQ(runs.back(), s.argv);
        }
    }
    // The streaming commands sent the tool's lines to the page; the list did not.
    auto lines = sink->log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "✓ Installed plugin whatsapp"), lines.end());
    // Enabling a second time prints this line and still answers true, so repeating the command
    // does no harm.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Plugin whatsapp is already enabled"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Loaded plug-in registry"), lines.end());
}

TEST(ChannelPlugins, ListOutputs) {
    PluginTool t;
    struct Case {
        Json entry;
        std::pair<bool, OJson> answer;
    };
    // Lines before the object are skipped, and its keys come back sorted: "a" before "plugins".
    // Without any brace the error quotes the output and its length, 11 for "no plugins" with its
    // newline. A failing exit code is answered with standard error instead.
    const Case cases[] = {
        {{{"stdout", "warn: slow disk\n[plugins] ok\n{\"plugins\":[{\"id\":\"line\",\"v\":1}],\"a\":0}\n"}},
         ok(OJson::parse(R"({"a":0,"plugins":[{"id":"line","v":1}]})"))},
        {{{"stdout", ""}}, err("No JSON object found in CLI output (len=0, first 200 chars=)")},
        {{{"stdout", "no plugins\n"}},
         err("No JSON object found in CLI output (len=11, first 200 chars=no plugins\n)")},
        {{{"stderr", "registry locked\n"}, {"exit", 1}}, err("registry locked")},
    };
    for (const auto& c : cases) {
        t.scenario({{"plugins list", c.entry}});
        EXPECT_EQ(test::call_command("list_plugins"), c.answer) << c.entry.dump();
    }
    // Text is skipped only in front of the object. Anything but white space behind it makes the
    // parse fail, even though the object itself is complete.
    t.scenario({{"plugins list", {{"stdout", "{\"plugins\": []} trailing"}}}});
    auto r = test::call_command("list_plugins");
    ASSERT_FALSE(r.first);
    // Only the beginning is compared, because the rest of the message comes from the JSON parser.
    EXPECT_TRUE(r.second.get<std::string>().starts_with("Failed to parse JSON: ")) << r.second.dump();
}

}  // namespace
}  // namespace halvane
