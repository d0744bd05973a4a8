/*
 * Checks how the JSON configuration under a sandboxed home directory is read and rewritten, both
 * through direct `config::` calls taking `test::paths()` and through named commands. Each test
 * creates its own `Sandbox` first, writes raw file content into it, runs an operation, then
 * compares the result or the exact bytes left on disk. `call_command` yields a pair: a success
 * flag, then either the result or the error text. Steps inside a test share the same files, so
 * later expectations often depend on what an earlier step left behind.
 */
#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "services/config_files.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

using test::Sandbox;

using test::call_command;

// The input keys are deliberately out of order, because the stored form is sorted at both levels
// with two-space indentation and no trailing newline. Values must survive the round trip in kind
// as well as in amount: `18789.0` stays a float, `é` stays raw UTF-8 and the control character
// stays escaped.
TEST(GatewayConfig, UpdatePortRewritesSortedStoredFormAndKeepsOtherMembers) {
    Sandbox sb;
    auto path = sb.korvex_dir() / "korvex.json";
    sb.write(
        path,
        R"({"gateway": {"port": 20000, "bind": "loopback"}, "zeta": 1, "alpha": [true], "n": 18789.0, "s": "é/\u0001"})");
    ASSERT_TRUE(config::update_gateway_port(test::paths(), 18800));
    EXPECT_EQ(
        Sandbox::read(path),
        "{\n  \"alpha\": [\n    true\n  ],\n  \"gateway\": {\n    \"bind\": \"loopback\",\n    \"port\": 18800\n  },\n"
        "  \"n\": 18789.0,\n  \"s\": \"é/\\u0001\",\n  \"zeta\": 1\n}");
}

// A missing file is created holding just the gateway object, and a null `gateway` is replaced by
// an object instead of being rejected. Port 0 is accepted at this level, whereas the
// `update_gateway_port` command refuses it.
TEST(GatewayConfig, UpdatePortOnMissingFileAndNullGateway) {
    Sandbox sb;
    ASSERT_TRUE(config::update_gateway_port(test::paths(), 0));
    EXPECT_EQ(Sandbox::read(sb.korvex_dir() / "korvex.json"), "{\n  \"gateway\": {\n    \"port\": 0\n  }\n}");
    sb.write(sb.korvex_dir() / "korvex.json", R"({"gateway": null, "x": {}})");
    ASSERT_TRUE(config::update_gateway_port(test::paths(), 5));
    EXPECT_EQ(Sandbox::read(sb.korvex_dir() / "korvex.json"),
              "{\n  \"gateway\": {\n    \"port\": 5\n  },\n  \"x\": {}\n}");
}

// A failed update must leave the user's file byte for byte as it was, since rewriting a document
// that could not be understood would lose its content.
TEST(GatewayConfig, UnreadableOrOddDocumentsAreReportedAndLeftUntouched) {
    Sandbox sb;
    auto path = sb.korvex_dir() / "korvex.json";
    struct Case {
        std::string content;
        std::string error_prefix;
    };
    // The prefix tells which stage failed. Comments, a byte order mark, a trailing comma, a huge
    // number and deep nesting fail in parsing; the invalid UTF-8 byte `\xff` already fails in
    // reading; valid JSON of the wrong shape, at the root or in `gateway`, is an invalid config.
    const std::vector<Case> cases = {
        {"{ // comment\n \"gateway\": {} }", "Failed to parse " + path.string() + ": "},
        {"\xEF\xBB\xBF{}", "Failed to parse " + path.string() + ": "},
        {"{\"a\": 1,}", "Failed to parse " + path.string() + ": "},
        {"{\"a\": \"\xff\"}", "Failed to read " + path.string() + ": "},
        {"[1, 2]", "Invalid config: "},
        {"{\"gateway\": 5}", "Invalid config: "},
        {Sandbox::read(std::filesystem::path(HALVANE_FIXTURES_DIR) / "json" / "huge-number.json"),
         "Failed to parse " + path.string() + ": "},
        {Sandbox::read(std::filesystem::path(HALVANE_FIXTURES_DIR) / "json" / "deep.json"),
         "Failed to parse " + path.string() + ": "},
    };
    for (const auto& c : cases) {
        sb.write(path, c.content);
        auto r = config::update_gateway_port(test::paths(), 1234);
        ASSERT_FALSE(r) << c.content;
        // `rfind` with position 0 can match only at the start, so 0 means the message begins with
        // the prefix; the parser's own detail after it is left open.
        EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
        EXPECT_EQ(Sandbox::read(path), c.content);
    }
}

// Reading a port never reports an error: whatever is not an integer from 0 to 65535 gives the
// default 18789. Narrowing to `uint16_t` without a range check would turn 65536 into 0, 70000 into
// 4464 and -1 into 65535, all plausible ports. `18800.0` is refused for being a float, despite its
// whole value.
TEST(GatewayConfig, PortReadingRules) {
    Sandbox sb;
    auto path = sb.korvex_dir() / "korvex.json";
    const std::vector<std::pair<std::string, uint16_t>> cases = {
        {R"({"gateway":{"port":65535}})", 65535},
        {R"({"gateway":{"port":0}})", 0},
        // Values past 65535 are invalid like any other, never reduced.
        {R"({"gateway":{"port":65536}})", 18789},
        {R"({"gateway":{"port":70000}})", 18789},
        {R"({"gateway":{"port":-1}})", 18789},
        {R"({"gateway":{"port":18800.0}})", 18789},
        {R"({"gateway":{"port":"18800"}})", 18789},
        {R"({"gateway":{"port":null}})", 18789},
        {R"({"gateway":{"port":1e309}})", 18789},
        {R"({"gateway":[1]})", 18789},
        {R"([1])", 18789},
        {R"(not json)", 18789},
    };
    for (const auto& [content, port] : cases) {
        sb.write(path, content);
        EXPECT_EQ(config::read_gateway_port(test::paths()), port) << content;
    }
    // With no file at all, the command gives the same default as the direct call does for bad
    // content.
    std::filesystem::remove(path);
    EXPECT_EQ(call_command("get_config_gateway_port").second, OJson(18789));
}

// Unlike the port, the token has no default, so a missing file is an error that carries the
// system's reason.
TEST(GatewayConfig, TokenLookup) {
    Sandbox sb;
    auto path = sb.korvex_dir() / "korvex.json";
    auto r = call_command("get_gateway_token");
    EXPECT_FALSE(r.first);
    EXPECT_EQ(r.second.get<std::string>().rfind(
                  "Failed to read " + path.string() + ": No such file or directory (os error 2)", 0),
              0u);
    // An empty token counts as found, which is why the expectation is an optional: `""` and
    // `std::nullopt` are different outcomes. A token of the wrong type is treated like an absent
    // one.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"gateway":{"auth":{"token":""}}})", ""},
        {R"({"gateway":{"auth":{"token":"abc"}}})", "abc"},
        {R"({"gateway":{"auth":{"token":5}}})", std::nullopt},
        {R"({"gateway":{"auth":null}})", std::nullopt},
        {R"({"gateway":{}})", std::nullopt},
        {R"("text")", std::nullopt},
    };
    for (const auto& [content, token] : cases) {
        sb.write(path, content);
        auto t = config::get_gateway_token(test::paths());
        if (token) {
            ASSERT_TRUE(t) << content;
            EXPECT_EQ(*t, *token);
        } else {
            ASSERT_FALSE(t) << content;
            EXPECT_EQ(t.error(), "Gateway token not found in config");
        }
    }
}

// `USERPROFILE` is consulted once `HOME` is unset. With neither, the port still falls back to its
// default and the direct lookups come back empty, while the commands report the error.
TEST(ConfigRoot, HomeFallbacksAndMissingHome) {
    Sandbox sb;
    sb.set_env("HOME", std::nullopt);
    sb.set_env("USERPROFILE", (sb.root() / "profile").string());
    EXPECT_EQ(*config::korvex_config_dir(test::paths()), sb.root() / "profile" / ".korvex");
    sb.set_env("USERPROFILE", std::nullopt);
    EXPECT_EQ(config::korvex_config_dir(test::paths()).error(), "Failed to get HOME directory");
    EXPECT_EQ(config::read_gateway_port(test::paths()), 18789);
    EXPECT_FALSE(config::find_tools_dir(test::paths()));
    EXPECT_FALSE(config::read_install_path(test::paths()));
    EXPECT_EQ(call_command("get_configured_model").second, OJson("Failed to get HOME directory"));
    EXPECT_EQ(call_command("is_ai_auth_configured").second, OJson("Failed to get HOME directory"));
    // `/x` is an absolute path, so the refusal comes from the missing home and not from the
    // argument check.
    EXPECT_EQ(call_command("save_install_path", Json{{"installPath", "/x"}}).second,
              OJson("Failed to get HOME directory"));
}

TEST(InstallConfig, SaveReadAndToolsFolder) {
    Sandbox sb;
    EXPECT_TRUE(call_command("get_install_path").second.is_null());
    auto cfg = sb.korvex_dir() / "install_config.json";
    sb.write(cfg, R"({"install_path": "/old", "other": 1})");
    auto r = call_command("save_install_path", Json{{"installPath", (sb.root() / "inst").string()}});
    ASSERT_TRUE(r.first) << r.second.dump();
    // Saving replaces the whole file, so `other` is gone, in contrast to the port update, which
    // keeps unrelated members.
    EXPECT_EQ(Sandbox::read(cfg), "{\n  \"install_path\": \"" + (sb.root() / "inst").string() + "\"\n}");
    // The saved path alone is not enough: its `tools` folder does not exist yet. The folder under
    // home then serves as fallback, until the one under the install path exists and takes
    // precedence.
    EXPECT_FALSE(config::find_tools_dir(test::paths()));
    std::filesystem::create_directories(sb.home() / "vnqkorvex" / "tools");
    EXPECT_EQ(config::find_tools_dir(test::paths()), sb.home() / "vnqkorvex" / "tools");
    std::filesystem::create_directories(sb.root() / "inst" / "tools");
    EXPECT_EQ(config::find_tools_dir(test::paths()), sb.root() / "inst" / "tools");

    // Null and a number both read as null, but an empty string is returned as stored. The last
    // case must stay last, because the refusal checks below expect its content to be still in the
    // file.
    for (auto [content, expected] : std::vector<std::pair<std::string, OJson>>{{R"({"install_path": null})", nullptr},
                                                                               {R"({"install_path": 5})", nullptr},
                                                                               {R"({"install_path": ""})", ""}}) {
        sb.write(cfg, content);
        EXPECT_EQ(call_command("get_install_path").second, expected) << content;
    }
    // The argument is checked before anything is written.
    auto bad = call_command("save_install_path", Json{{"installPath", 5}});
    EXPECT_FALSE(bad.first);
    EXPECT_EQ(Sandbox::read(cfg), R"({"install_path": ""})");
    // Only an absolute path of sane length is stored; NUL never cuts one short.
    for (const std::string& value :
         {std::string(""), std::string("relative/inst"), "/" + std::string(10 * 1024 * 1024, 'a')}) {
        // The third value is one slash plus 10 MiB of letters, hence the shortened failure
        // messages.
        auto refused = call_command("save_install_path", Json{{"installPath", value}});
        EXPECT_FALSE(refused.first) << value.substr(0, 20);
        EXPECT_TRUE(refused.second.get<std::string>().starts_with("Invalid install path: "))
            << refused.second.dump().substr(0, 80);
    }
    // The explicit length 10 keeps the NUL and the `st` after it; without it the string would end
    // at `/opt/in` and be a valid path. The error names the argument, unlike the `Invalid install
    // path: ` refusals above.
    auto nul = call_command("save_install_path", Json{{"installPath", std::string("/opt/in\0st", 10)}});
    EXPECT_FALSE(nul.first);
    EXPECT_TRUE(
        nul.second.get<std::string>().starts_with("invalid args `installPath` for command `save_install_path`: "
                                                  "invalid value: a string with a NUL character"))
        << nul.second.dump();
    EXPECT_EQ(Sandbox::read(cfg), R"({"install_path": ""})");
}

TEST(ConfiguredModel, SourcesOrderAndTrimming) {
    Sandbox sb;
    auto korvex = sb.korvex_dir() / "korvex.json";
    auto models = sb.korvex_dir() / "agents" / "main" / "agent" / "models.json";
    EXPECT_TRUE(call_command("get_configured_model").second.is_null());
    EXPECT_EQ(call_command("is_ai_auth_configured").second, OJson(false));

    // `alpha` sorts first but its key consists only of Unicode whitespace, so it counts as unset
    // and `zeta` is chosen, with the id of its first model.
    sb.write(korvex,
             R"({"models":{"providers":{"zeta":{"apiKey":"zk","baseUrl":"http://z","models":[{"id":"m1"},{"id":"m2"}]},
                           "alpha":{"apiKey":" \u3000\u00a0 "}}}})");
    EXPECT_EQ(call_command("get_configured_model").second.dump(),
              R"({"apiKey":"zk","baseUrl":"http://z","modelId":"m1"})");
    // Both providers now have keys, and `alpha` wins although `zeta` is written first: the order
    // is by name. Trimming only decides whether a key is blank; the returned key keeps its spaces.
    sb.write(korvex, R"({"models":{"providers":{"zeta":{"apiKey":"zk"},"alpha":{"apiKey":" ak "}}}})");
    EXPECT_EQ(call_command("get_configured_model").second.dump(), R"({"apiKey":" ak ","baseUrl":"","modelId":""})");

    // korvex.json without a configured provider falls through to models.json.
    sb.write(korvex, R"({"models":{"providers":{"a":"not an object","b":{"apiKey":7}}}})");
    // Here `providers` sits at the top level, not under `models`. The model entry 5 has no id,
    // which gives an empty `modelId` without disqualifying the provider.
    sb.write(models, R"({"providers":{"p":{"apiKey":"mk","models":[5]}}})");
    EXPECT_EQ(call_command("get_configured_model").second.dump(), R"({"apiKey":"mk","baseUrl":"","modelId":""})");
    EXPECT_EQ(call_command("is_ai_auth_configured").second, OJson(true));

    // Two unparsable files mean "nothing configured", not an error.
    sb.write(korvex, "{broken");
    sb.write(models, "{broken");
    EXPECT_TRUE(call_command("get_configured_model").second.is_null());
    EXPECT_EQ(call_command("is_ai_auth_configured").second, OJson(false));
}

// An update would create the missing file, so its absence at the end shows that all five values
// were refused before any write.
TEST(ConfigCommands, PortArgumentRefusedBeforeAnythingIsWritten) {
    Sandbox sb;
    for (Json port : {Json(65536), Json(-1), Json("80"), Json(1.5), Json(0)}) {
        auto r = call_command("update_gateway_port", Json{{"port", port}});
        EXPECT_FALSE(r.first);
        EXPECT_EQ(r.second.get<std::string>().rfind("invalid args `port` for command `update_gateway_port`: ", 0), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(sb.korvex_dir() / "korvex.json"));
}

}  // namespace
}  // namespace halvane
