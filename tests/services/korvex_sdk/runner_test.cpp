#include "services/korvex_sdk/runner.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/logging.hpp"
#include "core/secret_lines.hpp"
#include "services/korvex_sdk/hidden_process.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane::korvex_sdk {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

using Deployed = test::DeployedTool;

TEST(Runner, StripAnsi) {
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b[1;32mok\x1b[0m", "ok"}, {"\x1b]0;title", "]0;title"}, {"abc\x1b[12", "abc"}, {"a\x1b", "a"},
        {"a\x1b\x1b[31mb", "ab"},      {"中\r\t文", "中\r\t文"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(strip_ansi(in), want) << in;
}

TEST(Runner, QuoteArgFollowsTheCommandLineConvention) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"hello world", "\"hello world\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"C:\\a b\\", "\"C:\\a b\\\\\""},
        {"x\\\\\"y", "\"x\\\\\\\\\\\"y\""},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(quote_arg(in), want) << in;
}

TEST(Runner, DisplayCommandLine) {
    Sandbox sb;
    sb.set_env("PATH", (sb.root() / "nothing").string());
    EXPECT_EQ(display_command_line(test::paths(), "korvex", {"gateway", "stop"}),
              "node --disable-warning=ExperimentalWarning korvex gateway stop");
    EXPECT_EQ(display_command_line(test::paths(), "/x/tool.mjs", {"a b"}),
              "\"node\" --disable-warning=ExperimentalWarning \"/x/tool.mjs\" \"a b\"");
    EXPECT_EQ(display_command_line(test::paths(), "git", {"--version"}), "\"git\" --version");
    auto l = test::make_korvex_layout(sb);
    EXPECT_EQ(
        display_command_line(test::paths(), "korvex", {"gateway", "stop"}),
        "\"" + l.node.string() + "\" --disable-warning=ExperimentalWarning \"" + l.entry.string() + "\" gateway stop");
}

TEST(Runner, LogExcerptCutsOnAWholeCharacter) {
    std::string text;
    while (text.size() < 3000) text += "中";  // 3 bytes each: 2,000 falls inside one
    std::string ex = log_excerpt(text);
    const std::string tail = "...(截断)";
    ASSERT_TRUE(ex.ends_with(tail));
    std::string head = ex.substr(0, ex.size() - tail.size());
    EXPECT_EQ(head.size(), 1998u);
    EXPECT_EQ(log_excerpt("short"), "short");
}

TEST(Runner, ArgumentsReachTheChildUnchanged) {
    Deployed d;
    d.sb.set_env("KORVEX_FAKE_ECHO_ARGS", "1");
    const std::vector<std::string> args = {"echo", "hello world", "", "a\"b", "C:\\a b\\", "--flag=x y"};
    auto out = run_cmd(test::paths(), args);
    ASSERT_TRUE(out) << out.error();
    Json echoed = Json::parse(*out);
    EXPECT_EQ(echoed, Json(std::vector<std::string>(args.begin() + 1, args.end())));
    auto calls = d.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["execArgv"], Json::array({"--disable-warning=ExperimentalWarning"}));
    EXPECT_EQ(calls[0]["script"], d.layout.entry.string());
    // The deployed Node.js folder comes first on the child's PATH.
    EXPECT_TRUE(calls[0]["path"].get<std::string>().starts_with(d.layout.node_dir.string() + ":"));
}

TEST(Runner, RunCmdOutcomes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        bool ok;
        std::string answer;
    };
    std::string big;
    while (big.size() < 3000) big += "汉";
    const Case cases[] = {
        {"exit 0 answers stdout untouched",
         {{"KORVEX_FAKE_STDOUT", "a\r\nb"}, {"KORVEX_FAKE_STDERR", "warn\n"}},
         true,
         "a\r\nb"},
        {"long output answered whole", {{"KORVEX_FAKE_STDOUT", big}}, true, big},
        {"exit 1 without stderr", {{"KORVEX_FAKE_EXIT", "1"}}, false, "Command failed with no error output"},
        {"exit 1 with stderr",
         {{"KORVEX_FAKE_EXIT", "1"}, {"KORVEX_FAKE_STDERR", "\x1b[31mError: bad\x1b[0m\n"}},
         false,
         "Error: bad"},
        {"signal death fails",
         {{"KORVEX_FAKE_STDOUT", "partial\n"}, {"KORVEX_FAKE_SIGNAL", "SIGKILL"}},
         false,
         "Command failed with no error output"},
    };
    for (const auto& c : cases) {
        Deployed d;
        for (const auto& [k, v] : c.env) d.sb.set_env(k, v);
        auto r = run_cmd(test::paths(), {"scripted"});
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        EXPECT_EQ(r ? *r : r.error(), c.answer) << c.name;
    }
}

TEST(Runner, SignalDeathIsNeverExitCodeZero) {
    Deployed d;
    d.sb.set_env("KORVEX_FAKE_SIGNAL", "SIGTERM");
    auto r = run_hidden_captured(test::paths(), "korvex", {"scripted"});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->success);
    EXPECT_FALSE(r->exit_code);
    EXPECT_EQ(r->term_signal, SIGTERM);
}

TEST(Runner, CapturedRunDetails) {
    Deployed d;
    d.sb.set_env("KORVEX_FAKE_READ_STDIN", "1");
    d.sb.set_env("KORVEX_FAKE_STDOUT_HEX", "61ff62");
    auto r = run_hidden_captured(test::paths(), "korvex", {"scripted"});
    ASSERT_TRUE(r);
    // No standard input: the read ends at once instead of waiting.
    EXPECT_EQ(r->out,
              "stdin:0\na\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_TRUE(r->success);
}

TEST(Runner, MissingProgramGivesTheStartError) {
    Sandbox sb;
    sb.set_env("PATH", (sb.root() / "nothing").string());
    auto r = run_hidden_captured(test::paths(), "/no/such/program", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Failed to execute /no/such/program: CreateProcessW 失败: No such file or directory (os error 2)");
    auto c = run_cmd(test::paths(), {"--version"});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "Failed to execute korvex: Korvex is not deployed");
    auto l = run_cmd_with_logs(test::context(), {"--version"});
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), "Failed to spawn korvex: Korvex is not deployed");
}

TEST(Runner, StreamedRunOrdersLinesAndSurvivesABigStderr) {
    Deployed d;
    auto sink = std::make_shared<test::RecordingSink>();
    Context ctx = test::context();
    ctx.events = sink;
    d.sb.set_env("KORVEX_FAKE_STDERR_BYTES", "1000000");  // 10,000 lines of 100 bytes
    d.sb.set_env("KORVEX_FAKE_STDOUT", "first\r\n\x1b[32m  \x1b[0m\nlast");
    d.sb.set_env("KORVEX_FAKE_STDOUT_HEX", "0a6261640aff0a");  // "\nbad\n", then an invalid line
    auto r = run_cmd_with_logs(ctx, {"scripted"});
    ASSERT_TRUE(r) << r.error();
    // The colour-only line stays in the collected output but is not shown;
    // the invalid line is dropped.
    EXPECT_EQ(*r, "first\n\x1b[32m  \x1b[0m\nlast\nbad\n");
    auto lines = sink->log_lines();
    ASSERT_EQ(lines.size(), 3u + 10000u);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], "last");
    EXPECT_EQ(lines[2], "bad");
    for (size_t i = 3; i < lines.size(); ++i) ASSERT_EQ(lines[i], std::string(99, 'e')) << i;
    for (const auto& e : sink->named("deploy:log")) EXPECT_FALSE(e.payload.contains("i18n_key"));
}

TEST(Runner, StreamedRunFailureAnswersCollectedStderr) {
    Deployed d;
    d.sb.set_env("KORVEX_FAKE_EXIT", "2");
    d.sb.set_env("KORVEX_FAKE_STDERR", "\x1b[31mno such channel\x1b[0m\n\n");
    auto r = run_cmd_with_logs(test::context(), {"scripted"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no such channel");
    d.sb.set_env("KORVEX_FAKE_STDERR", std::nullopt);
    r = run_cmd_with_logs(test::context(), {"scripted"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command failed with no error output");
}

// In real time: the pipes are drained for a short while after the child
// exits, on the steady clock. The run takes about a second; the bound holds on
// a machine loaded to several times its cores and still lies far below the
// grandchild's two minutes.
TEST(Runner, SlowGrandchildHoldingThePipesDoesNotHangTheRun) {
    Deployed d;
    d.sb.set_env("KORVEX_FAKE_HOLD_PIPES_MS", "120000");
    d.sb.set_env("KORVEX_FAKE_STDOUT", "done\n");
    auto begin = std::chrono::steady_clock::now();
    auto s = run_cmd_with_logs(test::context(), {"scripted"});
    auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, "done\n");
    EXPECT_LT(took, std::chrono::seconds(60));
}

TEST(Runner, SecretsNeverReachTheLogOrThePage) {
    Deployed d;
    const std::string secret = "sk-live-SECRET-1234";
    fs::path log_dir = d.sb.root() / "logs";
    log::init({.to_stdout = false, .log_dir = log_dir});
    auto sink = std::make_shared<test::RecordingSink>();
    Context ctx = test::context();
    ctx.events = sink;
    d.sb.set_env("KORVEX_FAKE_ECHO_ARGS", "1");
    d.sb.set_env("KORVEX_FAKE_STDERR", "token " + secret + " rejected\n");
    d.sb.set_env("KORVEX_FAKE_EXIT", "1");

    auto a = run_cmd(test::paths(), {"channels", "add", "--token", secret}, {secret});
    auto b = run_cmd_with_logs(ctx, {"channels", "add", "--token", secret}, {secret});
    emit_cli_output_line(ctx, "echo " + secret, {secret});
    log::shutdown();

    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "token *** rejected");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "token *** rejected");
    std::string logged = Sandbox::read(log_dir / "logs.log");
    EXPECT_NE(logged.find("--token ***"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
    ASSERT_FALSE(sink->named("deploy:log").empty());
    for (const auto& e : sink->named("deploy:log")) EXPECT_EQ(e.payload.dump().find(secret), std::string::npos);
    // The child itself got the secret unchanged.
    auto calls = d.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["argv"][3], secret);
}

// A key holding a quote and a backslash, echoed by the tool split by colour
// codes, JSON-escaped, and where the log's excerpt of the output ends: no
// form of it, and no piece of it, reaches the log file, the page or the
// answer, on any of the runner's paths.
TEST(Runner, EchoedKeyInAnyFormIsMaskedOnEveryPath) {
    Deployed d;
    const std::string key = "Zq\"9\\Xw-SECRET-77";
    const std::string escaped = "Zq\\\"9\\\\Xw-SECRET-77";
    const std::string piece = key.substr(0, 6);
    fs::path log_dir = d.sb.root() / "logs";
    log::init({.to_stdout = false, .log_dir = log_dir});
    auto sink = std::make_shared<test::RecordingSink>();
    Context ctx = test::context();
    ctx.events = sink;
    const std::string output = "split \x1b[1m" + key.substr(0, 5) + "\x1b[22m" + key.substr(5) + " ok\n" +
                               R"({"apiKey":")" + escaped + "\"}\n" + std::string(1923, '.') + key + "\n";
    ASSERT_EQ(output.find(std::string(1923, '.')) + 1923, 1992u);  // the log's 2,000-byte excerpt ends inside the key
    d.sb.set_env("KORVEX_FAKE_STDOUT", output);
    d.sb.set_env("KORVEX_FAKE_STDERR", "\x1b[31m" + key.substr(0, 3) + "\x1b[0m" + key.substr(3) + "\n");

    auto a = run_cmd(test::paths(), {"channels", "add", "--token", key}, {key});
    auto b = run_cmd_with_logs(ctx, {"channels", "add", "--token", key}, {key});
    d.sb.set_env("KORVEX_FAKE_EXIT", "1");
    auto c = run_cmd(test::paths(), {"channels", "add", "--token", key}, {key});
    auto e = run_cmd_with_logs(ctx, {"channels", "add", "--token", key}, {key});
    log::shutdown();

    ASSERT_TRUE(a && b && !c && !e);
    for (const std::string* text : {&*a, &*b, &c.error(), &e.error()}) {
        EXPECT_EQ(text->find(piece), std::string::npos) << *text;
        EXPECT_EQ(text->find(escaped.substr(0, 6)), std::string::npos) << *text;
    }
    EXPECT_EQ(a->substr(0, 14), "split *** ok\n{");
    EXPECT_EQ(c.error(), "***");
    std::string logged = Sandbox::read(log_dir / "logs.log");
    EXPECT_EQ(logged.find(piece), std::string::npos) << logged;
    EXPECT_EQ(logged.find(escaped.substr(0, 6)), std::string::npos) << logged;
    auto lines = sink->log_lines();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(piece), std::string::npos) << line;
        EXPECT_EQ(line.find(escaped.substr(0, 6)), std::string::npos) << line;
    }
    EXPECT_EQ(lines[0], "split *** ok");
    EXPECT_EQ(lines[1], R"({"apiKey":"***"})");
}

TEST(Runner, MaskSecretsReplacesLongestFirst) {
    EXPECT_EQ(mask_secrets("abc abcdef x", {"abc", "abcdef", ""}), "*** *** x");
    EXPECT_EQ(mask_secrets("nothing", {}), "nothing");
}

TEST(Runner, MaskSecretsEdgeCases) {
    struct Case {
        std::string text;
        Secrets secrets;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Secrets made of the same characters: one pass, no growth.
        {"****", Secrets(16, "*"), "****"},
        {"aaaa", {"aa", "aaa", "a", ""}, "***a"},
        {"x**y", {"**", "***"}, "x***y"},
        // Colour codes inside the secret in the tool's output.
        {"key sk-\x1b[1mSECRET\x1b[0m1 ok", {"sk-SECRET1"}, "key *** ok"},
        // Echoed inside JSON: quote and backslash escaped, or non-ASCII as \u.
        {R"({"apiKey":"k\"ey\\1"})", {"k\"ey\\1"}, R"({"apiKey":"***"})"},
        {R"({"apiKey":"p\u00e9ss"})", {"p\u00e9ss"}, R"({"apiKey":"***"})"},
        // Forms tools print: percent-encoded (either case of hex), escaped
        // character by character, a surrogate pair, \/ and \x.
        {"u=ab%2Fc%2bd=1&x", {"ab/c+d=1"}, "u=***&x"},
        {R"(k=\u0061\u0062\u002F\u0063 z)", {"ab/c"}, "k=*** z"},
        {R"("\ud83d\ude00ok")", {"\U0001F600ok"}, R"("***")"},
        {R"({"k":"ab\/cd"} \x61\x62/cd)", {"ab/cd"}, R"({"k":"***"} ***)"},
        // Wrapped over two lines (with the next line's indentation); a short
        // secret never joins over a line break.
        {"key: sk-0123\n    456789 ok", {"sk-0123456789"}, "key: *** ok"},
        {"key: sk-0123\r\n456789", {"sk-0123456789"}, "key: ***"},
        {"ab\ncd", {"abcd"}, "ab\ncd"},
        // Split by a hyperlink escape, with its ESC bytes or after they were
        // dropped; the part inside the key goes with it.
        {"k \x1b]8;;https://h.invalid/\x1b\\sk-01\x1b]8;;\x1b\\23456789 z",
         {"sk-0123456789"},
         "k ]8;;https://h.invalid/\\*** z"},
        {"k sk-01]8;;https://h.invalid/\\23456789]8;;\\ z", {"sk-0123456789"}, "k ***]8;;\\ z"},
        {"k sk-01\x1b]8;;u\x07"
         "23456789",
         {"sk-0123456789"},
         "k ***"},
        // Nothing masked: the text stays as it was, escapes included.
        {"\x1b[32mok\x1b[0m 50%25", {"sk-0123456789"}, "\x1b[32mok\x1b[0m 50%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_secrets(c.text, c.secrets), c.expected) << c.text;
    std::string many(20000, '*');
    EXPECT_EQ(mask_secrets(many, Secrets(16, "**")).size(), 3u * 10000);
    // Masked before quoting: a key holding a quote is not found in the quoted line.
    std::string line = display_command_line(test::paths(), "git", {"--key", "a\"b c"}, {"a\"b c"});
    EXPECT_EQ(line.find("a\\\"b"), std::string::npos) << line;
    EXPECT_EQ(line, "\"git\" --key ***");
}

TEST(Runner, LineMaskerHoldsALineOnlyWhileASecretMayContinue) {
    SecretLineMasker m({"sk-0123456789"});
    using L = std::vector<std::string>;
    EXPECT_EQ(m.push("plain line"), L{"plain line"});
    EXPECT_EQ(m.push("key: sk-012"), L{});  // may go on in the next line
    EXPECT_EQ(m.push("  3456789 done"), L{"key: *** done"});
    EXPECT_EQ(m.push("ends in s"), L{});
    EXPECT_EQ(m.push("next"), (L{"ends in s", "next"}));
    EXPECT_EQ(m.push("sk-0"), L{});
    EXPECT_EQ(m.finish(), L{"sk-0"});
    EXPECT_EQ(m.finish(), L{});
    SecretLineMasker none({});
    EXPECT_EQ(none.push("\x1b[1mx"), L{"\x1b[1mx"});
}

TEST(Runner, SplitOutputLines) {
    EXPECT_EQ(split_output_lines("a\r\nb"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split_output_lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(split_output_lines("").empty());
}

}  // namespace
}  // namespace halvane::korvex_sdk
