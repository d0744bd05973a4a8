/*
 * Covers the onboarding run of the korvex tool at two levels. The first tests call the pure
 * helpers directly: building the argument list, masking the secret, and recognising gateway
 * connection errors. The rest send run_onboard through the command table against a fake tool in a
 * sandbox, steered by KORVEX_FAKE_* variables, and check the answer, the events recorded by the
 * sink, and the files left behind. A thread through both levels is that the API key reaches the
 * child unchanged but appears masked in events and logs.
 */
#include "services/korvex_sdk/onboard.hpp"

#include <gtest/gtest.h>

#include "commands/cli_runtime.hpp"
#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "services/korvex_sdk/runner.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane::korvex_sdk {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;
using Strings = std::vector<std::string>;

// The arguments common to every expected list below. "CHOICE" and "PORT" are placeholders that
// head() overwrites by position, at index 6 and index 8.
const Strings kHead = {"onboard", "--non-interactive", "--accept-risk", "--mode",
                       "local",   "--auth-choice",     "CHOICE",        "--gateway-port",
                       "PORT",    "--gateway-bind",    "loopback",      "--daemon-runtime",
                       "node",    "--skip-skills"};

// Works on a copy of kHead. The two indexes must move along if an argument is ever inserted ahead
// of them, or the wrong entries get replaced.
Strings head(const std::string& choice, const std::string& port) {
    Strings h = kHead;
    h[6] = choice;
    h[8] = port;
    return h;
}

// Takes the first list by value, so the caller's list is not changed by the append.
Strings concat(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Onboard, ArgumentsPerAuthChoice) {
    struct Case {
        const char* what;
        // Filled by position in the table: choice, key, base URL, model, compatibility, port,
        // install daemon. Several neighbours take strings, so reordering those fields would still
        // compile and silently mix up the values.
        OnboardOptions opts;
        Strings want;
    };
    // Expected order is head, then --install-daemon if asked for, then the key option with its
    // plaintext mode, then the custom fields. For most choices the key option is "--" plus the
    // choice itself, so "Skip" gives "--Skip"; zai-coding-cn shares --zai-api-key, and the exact
    // word "skip" drops the key. An empty pair of braces means no key was given, whereas "" is
    // passed on as a key.
    const Case cases[] = {
        {"zai with key and daemon",
         {"zai-api-key", "k1", {}, {}, {}, 18789, true},
         concat(head("zai-api-key", "18789"),
                {"--install-daemon", "--zai-api-key", "k1", "--secret-input-mode", "plaintext"})},
        {"zai-coding-cn uses the same key option",
         {"zai-coding-cn", "k1", {}, {}, {}, 1, false},
         concat(head("zai-coding-cn", "1"), {"--zai-api-key", "k1", "--secret-input-mode", "plaintext"})},
        {"skip ignores a key",
         {"skip", "k1", {}, {}, {}, 18789, true},
         concat(head("skip", "18789"), {"--install-daemon"})},
        {"case differs from skip: any other choice",
         {"Skip", "k1", {}, {}, {}, 18789, false},
         concat(head("Skip", "18789"), {"--Skip", "k1", "--secret-input-mode", "plaintext"})},
        {"custom without key but with model",
         {"custom-api-key", {}, {}, "m1", {}, 18789, false},
         concat(head("custom-api-key", "18789"), {"--custom-model-id", "m1"})},
        {"custom with everything",
         {"custom-api-key", "k1", "https://x/v1", "m1", "openai", 18789, false},
         concat(head("custom-api-key", "18789"),
                {"--custom-api-key", "k1", "--secret-input-mode", "plaintext", "--custom-base-url", "https://x/v1",
                 "--custom-model-id", "m1", "--custom-compatibility", "openai"})},
        {"zai ignores custom fields",
         {"zai-api-key", {}, "https://x", "m1", "openai", 18789, false},
         head("zai-api-key", "18789")},
        {"empty key is still a given key",
         {"zai-api-key", "", {}, {}, {}, 18789, false},
         concat(head("zai-api-key", "18789"), {"--zai-api-key", "", "--secret-input-mode", "plaintext"})},
        {"other provider",
         {"openai-api-key", "k1", {}, {}, {}, 0, false},
         concat(head("openai-api-key", "0"), {"--openai-api-key", "k1", "--secret-input-mode", "plaintext"})},
        {"other provider without key",
         {"openai-api-key", {}, {}, {}, {}, 65535, false},
         head("openai-api-key", "65535")},
    };
    for (const auto& c : cases) EXPECT_EQ(build_onboard_args(c.opts), c.want) << c.what;
}

TEST(Onboard, MaskSecretCoversEveryOccurrence) {
    const Strings args = {"--daemon-runtime", "node", "--zai-api-key", "node"};
    // The secret here equals an ordinary argument, and both places are masked: hiding only the
    // value after the key option would let the secret show elsewhere in the same line.
    EXPECT_EQ(mask_secret(args, "node"), "--daemon-runtime *** --zai-api-key ***");
    // The arguments are joined with blanks before the masking, so "--mode local --x" contains
    // "local --x" although no single argument does.
    EXPECT_EQ(mask_secret({"--mode", "local", "--x"}, "local --x"), "--mode ***");  // across a blank
    // An empty secret masks nothing. The blank after "a" is the separator in front of the empty
    // second argument.
    EXPECT_EQ(mask_secret({"a", ""}, ""), "a ");
    EXPECT_EQ(mask_secret({"a", "b"}, std::nullopt), "a b");
    // A missing secret must not be represented by some marker text, or an argument that happened
    // to equal it would be masked.
    EXPECT_EQ(mask_secret({"__none__"}, std::nullopt), "__none__");
}

TEST(Onboard, GatewayConnectionErrors) {
    // Matching ignores case. "WebSocket" counts only together with "gateway", as the pair of cases
    // with and without that word shows.
    const std::pair<const char*, bool> cases[] = {
        {"Error: GATEWAY CLOSED unexpectedly", true},
        {"ws closed with code 1006", true},
        {"Abnormal Closure", true},
        {"no close reason given", true},
        {"schtasks /create failed", true},
        {"Service install failed", true},
        {"Gateway handshake over WebSocket timed out", true},
        {"websocket error without the other word", false},
        {"invalid api key", false},
        {"", false},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(is_gateway_connection_error(text), want) << text;
}

// A sandbox with the fake tool deployed and the command table of the family.
struct OnboardRun {
    // Must stay the first member: members are initialised in declaration order, and the layout
    // below is built inside this sandbox.
    Sandbox sb;
    test::KorvexLayout layout = test::make_korvex_layout(sb);
    CommandTable table;
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    Context ctx = test::context();
    OnboardRun() {
        cli::register_runtime_commands(table);
        // Replaces the context's event target with the sink, so that the tests can read what the
        // command sends to the page.
        ctx.events = sink;
    }
    std::pair<bool, OJson> call(const Json& body) { return call_now(table, ctx, "run_onboard", body); }
};

// Builds the command's JSON arguments. A missing key leaves "apiKey" out altogether instead of
// sending null, and the daemon is never requested.
Json body(const std::string& choice, std::optional<std::string> key, uint16_t port) {
    Json b = {{"authChoice", choice}, {"port", port}, {"installDaemon", false}};
    if (key) b["apiKey"] = *key;
    return b;
}

TEST(OnboardCommand, WritesTheConfigurationAndKeepsTheKeyOutOfLogsAndPage) {
    OnboardRun r;
    const std::string key = "sk-onboard-SECRET-42";
    fs::path log_dir = r.sb.root() / "logs";
    log::init({.to_stdout = false, .log_dir = log_dir});
    // Makes the fake tool print the key itself, wrapped in colour codes and followed by an empty
    // line. The page must then show one line, without colours and with the key masked.
    r.sb.set_env("KORVEX_FAKE_STDOUT", "\x1b[32mConfigured provider with " + key + "\x1b[0m\n\n");
    auto [ok, value] = r.call(body("zai-api-key", key, 18800));
    // Closes the log before its file is read below, and while the sandbox that contains the folder
    // still exists.
    log::shutdown();

    ASSERT_TRUE(ok) << value.dump();
    EXPECT_EQ(value, true);
    auto models = parse_json_strict(Sandbox::read(r.sb.korvex_dir() / "agents/main/agent/models.json"));
    ASSERT_TRUE(models);
    EXPECT_EQ((*models)["providers"]["zai"]["apiKey"], key);  // the child got the key unchanged
    auto config = parse_json_strict(Sandbox::read(r.sb.korvex_dir() / "korvex.json"));
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["gateway"]["port"], 18800);

    // The empty third key belongs to the line printed by the tool, which is passed on as plain
    // text without a message key.
    EXPECT_EQ(r.sink->log_keys(), (Strings{"cli.onboard_running", "cli.onboard_command", "", "cli.onboard_success"}));
    auto lines = r.sink->log_lines();
    EXPECT_TRUE(lines[1].starts_with("命令: korvex onboard --non-interactive")) << lines[1];
    EXPECT_NE(lines[1].find("--zai-api-key ***"), std::string::npos);
    EXPECT_EQ(lines[2], "Configured provider with ***");
    // Searches the payload of each recorded event, not just the log lines, so a key leaking
    // through another event type is caught as well.
    for (const auto& e : r.sink->events()) EXPECT_EQ(e.payload.dump().find(key), std::string::npos) << e.payload;
    std::string logged = Sandbox::read(log_dir / "logs.log");
    // Shows that the run really was logged; without this, an empty file would satisfy the check
    // for the key that follows.
    EXPECT_NE(logged.find("[cli] run_onboard:"), std::string::npos);
    EXPECT_EQ(logged.find(key), std::string::npos) << logged;
}

TEST(OnboardCommand, Outcomes) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> env;
        bool ok;
        std::string answer;  // error text when !ok
        // Key of the last log event. It is empty when the tool's own output came last, and
        // "cli.onboard_command" when the tool printed nothing after the command line was shown.
        const char* last_key;
        size_t errors;
    };
    // Each case ends with a non-zero exit, so the output decides: a gateway connection error still
    // answers ok, while anything else becomes "onboard failed: " plus the cleaned text. For
    // example, "  invalid key " in red, with its line end, turns into "onboard failed: invalid
    // key".
    const Case cases[] = {
        {"gateway not reachable counts as saved",
         {{"KORVEX_FAKE_STDERR", "Error: GATEWAY CLOSED (1006)\n"}, {"KORVEX_FAKE_EXIT", "1"}},
         true,
         "",
         "cli.onboard_config_saved",
         0},
        {"plain failure: stripped, trimmed error",
         {{"KORVEX_FAKE_STDERR", "  \x1b[31minvalid key\x1b[0m \n"}, {"KORVEX_FAKE_EXIT", "1"}},
         false,
         "onboard failed: invalid key",
         "",
         1},
        {"websocket alone is no gateway error",
         {{"KORVEX_FAKE_STDERR", "WebSocket refused\n"}, {"KORVEX_FAKE_EXIT", "2"}},
         false,
         "onboard failed: WebSocket refused",
         "",
         1},
        {"empty output",
         {{"KORVEX_FAKE_EXIT", "1"}, {"KORVEX_FAKE_ONBOARD_NO_WRITE", "1"}},
         false,
         "onboard failed: ",
         "cli.onboard_command",
         1},
    };
    for (const auto& c : cases) {
        // A new sandbox and sink for each case, so that the events counted below come from this
        // run alone.
        OnboardRun r;
        for (const auto& [k, v] : c.env) r.sb.set_env(k, v);
        auto [ok, value] = r.call(body("skip", std::nullopt, 18801));
        EXPECT_EQ(ok, c.ok) << c.what << ": " << value.dump();
        if (!c.ok) {
            EXPECT_EQ(value, c.answer) << c.what;
        }
        auto keys = r.sink->log_keys();
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(keys.back(), c.last_key) << c.what;
        auto errors = r.sink->named("deploy:error");
        // Stops the test on a wrong count, so errors[0] below is read only when it exists.
        ASSERT_EQ(errors.size(), c.errors) << c.what;
        if (c.errors) {
            EXPECT_EQ(errors[0].payload["step"], 4);
            // The page receives the same text that the command returns as its error.
            EXPECT_EQ(errors[0].payload["message"], c.answer);
        }
        // The port is stored whatever the outcome.
        auto config = parse_json_strict(Sandbox::read(r.sb.korvex_dir() / "korvex.json"));
        ASSERT_TRUE(config) << c.what;
        // Holds for the failing runs too, including the one started with
        // KORVEX_FAKE_ONBOARD_NO_WRITE.
        EXPECT_EQ((*config)["gateway"]["port"], 18801) << c.what;
    }
}

TEST(OnboardCommand, ExplicitProgramIsRunAndAnythingElseRefused) {
    OnboardRun r;
    fs::path args_file = r.sb.root() / "args.json";
    r.sb.set_env("KORVEX_FAKE_ONBOARD_ARGS", args_file.string());
    Json b = body("skip", std::nullopt, 18802);
    b["korvexBin"] = (fs::path(HALVANE_FIXTURES_DIR) / "korvex" / "korvex.mjs").string();
    auto [ok, value] = r.call(b);
    ASSERT_TRUE(ok) << value.dump();
    // The recorded list leaves out the leading "onboard", so the choice at index 6 of kHead is
    // found at index 5 here.
    EXPECT_EQ(parse_json_strict(Sandbox::read(args_file))->at(5), "skip");
    // The page shows the plain name "korvex" even though a script path was given.
    EXPECT_TRUE(r.sink->log_lines()[1].starts_with("命令: korvex onboard")) << r.sink->log_lines()[1];

    // Anything but "korvex" or an existing script is refused before anything runs or is written.
    for (std::string bad :
         {(r.sb.root() / "missing-korvex.mjs").string(), std::string("/bin/sh"), std::string("korvex.mjs")}) {
        // Removes the events of the successful run and of earlier rounds, as the check at the end
        // of the loop expects no log event whatsoever.
        r.sink->clear();
        b["korvexBin"] = bad;
        b["port"] = 18803;
        auto [ok2, value2] = r.call(b);
        ASSERT_FALSE(ok2) << bad;
        // One answer covers three different reasons: an absolute script path that does not exist,
        // an existing program that is not a script, and a script name that is not absolute.
        EXPECT_EQ(value2.get<std::string>(),
                  "invalid args `korvexBin` for command `run_onboard`: only \"korvex\" or the absolute path of an "
                  "existing .mjs or .js script is accepted")
            << bad;
        EXPECT_TRUE(r.sink->named("deploy:log").empty()) << bad;
    }
}

}  // namespace
}  // namespace halvane::korvex_sdk
