/*
 * Covers the chat channels from the tool's raw output to the log-in terminal. The first part calls
 * the helper functions directly with tables of input and result: finding JSON in output, summing
 * up channels, picking out secrets and checking names. The command tests run a deployed fake tool,
 * whose recorded arguments and scripted replies show what was passed on and how the outcome was
 * read. Others edit korvex.json in a sandbox, or start a fake terminal that writes down how it was
 * launched.
 */
#include "services/channels.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/logging.hpp"
#include "services/shim.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

using ChannelTool = test::DeployedTool;

std::pair<bool, OJson> ok(OJson v) {
    return {true, std::move(v)};
}
std::pair<bool, OJson> err(const std::string& text) {
    return {false, OJson(text)};
}

// Going through a vector always gives a JSON array of texts; a brace list handed straight to Json
// may be taken for an object when it consists of pairs.
Json argv(std::initializer_list<std::string> words) {
    return Json(std::vector<std::string>(words));
}

// ---- the JSON object in tool output ----

TEST(Channels, ExtractJsonObject) {
    std::string hundred_fifty(150, 'a');
    // 199 ASCII bytes, then a two-byte character on bytes 200 and 201, then 99 more.
    std::string split = std::string(199, 'x') + "é" + std::string(99, 'y');
    ASSERT_EQ(split.size(), 300u);
    struct Case {
        std::string output;
        bool ok;
        std::string want;  // the value dumped, or the error text (a prefix for parse errors)
    };
    // The object is taken from the first brace to the end of the output. Log lines in front and
    // white space behind are harmless, but "{x}" in an earlier line becomes the start and spoils
    // the parse, and so does "Done." after the object. The excerpt is cut at 200 bytes and then
    // back to a whole character: 199 for the split text, while len still says 300.
    const Case cases[] = {
        {"{\"a\":1}", true, "{\"a\":1}"},
        {"[warn] plugin slow\n{\"a\": {\"b\": [1]}}\n\r\t ", true, "{\"a\":{\"b\":[1]}}"},
        {"{\"a\":1}\nDone.", false, "Failed to parse JSON: "},
        {"loading {x}\n{\"a\":1}", false, "Failed to parse JSON: "},
        {"", false, "No JSON object found in CLI output (len=0, first 200 chars=)"},
        {hundred_fifty, false, "No JSON object found in CLI output (len=150, first 200 chars=" + hundred_fifty + ")"},
        {split, false, "No JSON object found in CLI output (len=300, first 200 chars=" + std::string(199, 'x') + ")"},
    };
    for (const auto& c : cases) {
        auto r = channels::extract_json_object(c.output);
        ASSERT_EQ(r.has_value(), c.ok) << c.output;
        if (c.ok) {
            EXPECT_EQ(r->dump(), c.want);
        } else if (c.want.starts_with("Failed to parse JSON: ")) {
            EXPECT_TRUE(r.error().starts_with(c.want)) << r.error();
            // The parser's own message is kept, since its position helps to find the fault in long
            // output.
            EXPECT_NE(r.error().find("line"), std::string::npos) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.want);
        }
    }
}

// ---- channel summaries ----

TEST(Channels, SummaryMapping) {
    // Builds a status document with one channel. A null argument leaves its member out altogether,
    // so "missing" and "present but empty" can be tested apart.
    auto one = [](Json channels, Json accounts, Json entry = {{"id", "telegram"}}) {
        Json doc = {{"channelMeta", Json::array({entry})}};
        if (!channels.is_null()) doc["channels"] = {{"telegram", channels}};
        if (!accounts.is_null()) doc["channelAccounts"] = {{"telegram", accounts}};
        Json out = encode(channels::summarize_channels(doc));
        EXPECT_EQ(out.size(), 1u) << doc.dump();
        // Null stands in for a missing summary, so the comparison in the loop fails normally
        // instead of indexing into an empty array.
        return out.empty() ? Json() : out[0];
    };
    auto summary = [](const char* account, bool enabled, const char* name, const char* status) {
        return Json{{"account", account}, {"enabled", enabled}, {"id", "telegram"}, {"name", name}, {"status", status}};
    };
    struct Case {
        const char* what;
        Json got;
        Json want;
    };
    // The status takes the strongest of connected, running and configured, and only a real JSON
    // true counts. Enabled follows configured alone: a channel that is running and connected but
    // not configured is listed as not enabled. The account is the first entry's accountId; if that
    // entry has none, the answer is "default" and the second entry is not consulted. Empty texts
    // are kept, values of a wrong type are ignored.
    const Case cases[] = {
        {"nothing known", one(nullptr, nullptr), summary("default", false, "telegram", "unknown")},
        {"text true is not true", one({{"configured", "true"}}, nullptr),
         summary("default", false, "telegram", "unknown")},
        {"configured", one({{"configured", true}}, nullptr), summary("default", true, "telegram", "configured")},
        {"running beats configured", one({{"configured", true}, {"running", true}}, nullptr),
         summary("default", true, "telegram", "running")},
        {"connected beats running", one({{"running", true}, {"connected", true}}, nullptr),
         summary("default", false, "telegram", "connected")},
        {"channel entry not an object", one(Json::array({true}), nullptr),
         summary("default", false, "telegram", "unknown")},
        {"first account", one(nullptr, Json::array({{{"accountId", "bot1"}}, {{"accountId", "bot2"}}})),
         summary("bot1", false, "telegram", "unknown")},
        {"empty account id kept", one(nullptr, Json::array({{{"accountId", ""}}})),
         summary("", false, "telegram", "unknown")},
        {"no accounts", one(nullptr, Json::array()), summary("default", false, "telegram", "unknown")},
        {"first account without id", one(nullptr, Json::array({{{"name", "x"}}, {{"accountId", "bot2"}}})),
         summary("default", false, "telegram", "unknown")},
        {"accounts not an array", one(nullptr, {{"accountId", "bot1"}}),
         summary("default", false, "telegram", "unknown")},
        {"label", one(nullptr, nullptr, {{"id", "telegram"}, {"label", "Telegram"}}),
         summary("default", false, "Telegram", "unknown")},
        {"empty label kept", one(nullptr, nullptr, {{"id", "telegram"}, {"label", ""}}),
         summary("default", false, "", "unknown")},
        {"numeric label ignored", one(nullptr, nullptr, {{"id", "telegram"}, {"label", 7}}),
         summary("default", false, "telegram", "unknown")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    // Bad entries are left out, the rest keep their order, repeats stay.
    Json doc = {
        {"channelMeta",
         Json::array({{{"id", "b"}}, {{"id", ""}}, {{"id", 5}}, "a", {{"label", "x"}}, {{"id", "a"}}, {{"id", "b"}}})}};
    std::vector<std::string> ids;
    for (const auto& s : channels::summarize_channels(doc)) ids.push_back(s.id);
    // Of the seven entries, the empty id, the number, the bare text and the one without an id fall
    // out, which leaves b, a, b.
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "b"}));
    // A document of the wrong shape gives an empty list and no error, even when its root is an
    // array.
    for (Json bad : {Json::object(), Json{{"channelMeta", Json::object()}}, Json{{"channelMeta", "x"}}, Json::array()})
        EXPECT_TRUE(channels::summarize_channels(bad).empty()) << bad.dump();
    // Keys in sorted order on the wire.
    EXPECT_EQ(
        encode(channels::summarize_channels({{"channelMeta", Json::array({Json{{"id", "telegram"}}})}})).at(0).dump(),
        R"({"account":"default","enabled":false,"id":"telegram","name":"telegram","status":"unknown"})");
}

TEST(ChannelCommands, ListAndStatusThroughTheTool) {
    ChannelTool t;
    // The channels the fake has set up: none, then the one added.
    EXPECT_EQ(test::call_command("list_channels"), ok(OJson::array()));
    ASSERT_EQ(test::call_command("add_channel", {{"channel", "telegram"}, {"flags", {"--token", "123:abc"}}}).first,
              true);
    // The same command now gives one summary: the label supplies the name, and the fake's probe
    // reports the new channel as connected.
    auto listed = test::call_command("list_channels");
    ASSERT_TRUE(listed.first) << listed.second.dump();
    ASSERT_EQ(listed.second.size(), 1u);
    EXPECT_EQ(listed.second[0].dump(),
              R"({"account":"default","enabled":true,"id":"telegram","name":"Telegram","status":"connected"})");

    // Unlike the list, this command hands on the tool's whole object and not a summary of it.
    auto status = test::call_command("get_channels_status");
    ASSERT_TRUE(status.first);
    EXPECT_TRUE(status.second.contains("channelMeta"));
    // Object keys come back sorted, whatever order the tool printed them in.
    EXPECT_EQ(status.second.begin().key(), "channelAccounts");
    EXPECT_EQ(t.argvs().back(), argv({"channels", "status", "--probe", "--json"}));

    // One scripted reply serves both commands, because both read the output of "channels status".
    // They differ only in what they make of it.
    struct Case {
        Json entry;
        std::pair<bool, OJson> list, status;
    };
    // Failures look the same from both commands: colour codes and the closing newline are taken
    // off standard error, and a silent failure gets a fixed text. With usable output the list
    // boils the object down to summaries. A channelMeta of the wrong type makes the list empty but
    // passes through the status command unchanged.
    const Case cases[] = {
        {{{"exit", 2}, {"stderr", "\x1b[31mgateway unreachable\x1b[0m\n"}},
         err("gateway unreachable"),
         err("gateway unreachable")},
        {{{"exit", 1}}, err("Command failed with no error output"), err("Command failed with no error output")},
        {{{"stdout", ""}},
         err("No JSON object found in CLI output (len=0, first 200 chars=)"),
         err("No JSON object found in CLI output (len=0, first 200 chars=)")},
        {{{"stdout", "probing...\n{\"channelMeta\":[{\"id\":\"x\"}],\"zz\":1,\"aa\":2}\n"}},
         ok(OJson::parse(R"([{"account":"default","enabled":false,"id":"x","name":"x","status":"unknown"}])")),
         ok(OJson::parse(R"({"aa":2,"channelMeta":[{"id":"x"}],"zz":1})"))},
        {{{"stdout", "{\"channelMeta\":{}}"}}, ok(OJson::array()), ok(OJson::parse(R"({"channelMeta":{}})"))},
    };
    for (const auto& c : cases) {
        t.scenario({{"channels status", c.entry}});
        EXPECT_EQ(test::call_command("list_channels"), c.list) << c.entry.dump();
        EXPECT_EQ(test::call_command("get_channels_status"), c.status) << c.entry.dump();
    }
}

TEST(ChannelCommands, WithoutDeploymentTheStartErrorIsAnswered) {
    Sandbox sb;
    // With no deployment in the sandbox, a korvex on the machine's own PATH might be found;
    // pointing PATH at a folder that does not exist rules that out.
    sb.set_env("PATH", (sb.root() / "nothing").string());
    auto r = test::call_command("list_channels");
    EXPECT_FALSE(r.first);
    EXPECT_TRUE(r.second.get<std::string>().starts_with("Failed to execute korvex: ")) << r.second.dump();
    r = test::call_command("add_channel", {{"channel", "telegram"}, {"flags", Json::array()}});
    // The wording differs by the way the tool is started: "execute" where the output is only
    // captured, "spawn" where its lines are streamed to the page.
    EXPECT_TRUE(r.second.get<std::string>().starts_with("Failed to spawn korvex: ")) << r.second.dump();
}

// ---- add, remove, logs ----

TEST(ChannelCommands, ArgumentVectorsReachTheTool) {
    struct Case {
        const char* command;
        Json body;
        Json argv;  // null: refused before the tool runs
        std::pair<bool, OJson> answer;
    };
    // This is what the fake prints on success; adding a channel answers with that output, whereas
    // removing one answers true.
    auto added_text = [](const std::string& id) {
        return "Adding channel " + id + "...\n✓ Channel " + id + " added\n";
    };
    // Values with spaces or quotes must arrive as one argument each, since no shell stands in
    // between. A value may contain "-" but not begin with it, or the tool would read it as an
    // option. A lines value of null counts as absent, while 0 and 4294967295, the largest 32-bit
    // number, are both passed on. An empty channel name is left for the tool to refuse.
    const Case cases[] = {
        {"add_channel",
         {{"channel", "matrix"}, {"flags", Json::array()}},
         argv({"channels", "add", "--channel", "matrix"}),
         ok(added_text("matrix"))},
        {"add_channel",
         {{"channel", "slack"}, {"flags", {"--bot-token", "xoxb 1 \"q\"", "--app-token", "xapp-1"}}},
         argv({"channels", "add", "--channel", "slack", "--bot-token", "xoxb 1 \"q\"", "--app-token", "xapp-1"}),
         ok(added_text("slack"))},
        {"add_channel",
         {{"channel", ""}, {"flags", Json::array()}},
         argv({"channels", "add", "--channel", ""}),
         err("error: --channel requires a channel id")},
        {"add_channel", {{"channel", "--help"}, {"flags", Json::array()}}, nullptr, err("invalid channel name")},
        {"add_channel", {{"channel", "tele\ngram"}, {"flags", Json::array()}}, nullptr, err("invalid channel name")},
        {"add_channel",
         {{"channel", "tele\u0085gram"}, {"flags", Json::array()}},
         nullptr,
         err("invalid channel name")},
        {"add_channel",
         {{"channel", "telegram"}},
         nullptr,
         err("invalid args `flags` for command `add_channel`: command add_channel missing required key flags")},
        {"add_channel",
         {{"channel", "telegram"}, {"flags", {"--token", 5}}},
         nullptr,
         err("invalid args `flags` for command `add_channel`: invalid type: integer `5`, expected a string")},
        // A value that the tool would read as an option of its own.
        {"add_channel",
         {{"channel", "telegram"}, {"flags", {"--token", "--help"}}},
         nullptr,
         err("invalid args `flags` for command `add_channel`: the value of --token may not begin with \"-\"")},
        {"add_channel",
         {{"channel", "slack"}, {"flags", {"--bot-token", "xoxb-1", "--app-token", "-v"}}},
         nullptr,
         err("invalid args `flags` for command `add_channel`: the value of --app-token may not begin with \"-\"")},
        {"add_channel",
         {{"channel", "telegram"}, {"flags", {"--token", "12:a-b"}}},
         argv({"channels", "add", "--channel", "telegram", "--token", "12:a-b"}),
         ok(added_text("telegram"))},
        {"remove_channel",
         {{"channel", "matrix"}},
         argv({"channels", "remove", "--channel", "matrix", "--delete"}),
         ok(true)},
        {"remove_channel",
         {{"channel", "matrix"}},
         argv({"channels", "remove", "--channel", "matrix", "--delete"}),
         err("error: channel matrix is not configured")},
        {"remove_channel", {{"channel", "-rf"}}, nullptr, err("invalid channel name")},
        {"get_channel_logs", {{"channel", "nothing"}}, argv({"channels", "logs", "--channel", "nothing"}), ok("")},
        {"get_channel_logs",
         {{"channel", "nothing"}, {"lines", nullptr}},
         argv({"channels", "logs", "--channel", "nothing"}),
         ok("")},
        {"get_channel_logs",
         {{"channel", "nothing"}, {"lines", 0}},
         argv({"channels", "logs", "--channel", "nothing", "--lines", "0"}),
         ok("")},
        {"get_channel_logs",
         {{"channel", "nothing"}, {"lines", 4294967295u}},
         argv({"channels", "logs", "--channel", "nothing", "--lines", "4294967295"}),
         ok("")},
        {"get_channel_logs", {{"channel", "-x"}, {"lines", 100}}, nullptr, err("invalid channel name")},
    };
    for (const auto& c : cases) {
        // Every case gets a fresh tool, so a channel added in one case cannot change the answer of
        // the next.
        ChannelTool t;
        // A removal can succeed only if the channel exists, so it is added first. The case that
        // expects "not configured" has the same arguments and relies on this step being skipped.
        if (std::string(c.command) == "remove_channel" && c.answer.first) {
            ASSERT_TRUE(test::call_command("add_channel", {{"channel", "matrix"}, {"flags", Json::array()}}).first);
        }
        // Counted after the preparing add, so that only the run under test is measured.
        size_t before = t.argvs().size();
        EXPECT_EQ(test::call_command(c.command, c.body), c.answer) << c.command << " " << c.body.dump();
        auto runs = t.argvs();
        if (c.argv.is_null()) {
            EXPECT_EQ(runs.size(), before) << c.body.dump();
        } else {
            ASSERT_EQ(runs.size(), before + 1) << c.body.dump();
            EXPECT_EQ(runs.back(), c.argv);
        }
    }
}

TEST(ChannelCommands, LogLinesArgumentIsRejectedBeforeTheToolRuns) {
    ChannelTool t;
    // These are the values just outside an unsigned 32-bit integer: below zero, a fraction, 2^32,
    // text, and a boolean. "1e2" equals 100, but the parser stores it as a floating-point number,
    // and that is refused too.
    for (Json lines : {Json(-1), Json(1.5), Json(4294967296ull), Json("100"), Json::parse("1e2"), Json(true)}) {
        auto r = test::call_command("get_channel_logs", {{"channel", "telegram"}, {"lines", lines}});
        EXPECT_FALSE(r.first) << lines.dump();
        EXPECT_TRUE(r.second.get<std::string>().starts_with("invalid args `lines` for command `get_channel_logs`"))
            << r.second.dump();
    }
    // All six calls are covered here: a wrong argument must never cost a run of the tool.
    EXPECT_TRUE(t.argvs().empty());
}

TEST(ChannelCommands, OutcomesFollowTheExitCode) {
    ChannelTool t;
    auto sink = std::make_shared<test::RecordingSink>();
    Context ctx = test::context();
    ctx.events = sink;
    // From here on the fake gives scripted replies for these subcommands instead of acting on its
    // own state, so channel "x" need not exist.
    t.scenario({{"channels remove", {{"stdout", ""}}},
                {"channels add", {{"stdout", ""}}},
                {"channels logs", {{"stdout", "line 1\n\nline 2"}}}});
    EXPECT_EQ(test::call_command("remove_channel", {{"channel", "x"}}, ctx), ok(true));
    EXPECT_EQ(test::call_command("add_channel", {{"channel", "x"}, {"flags", Json::array()}}, ctx), ok(""));
    // The captured log comes back as printed, with the blank line inside it and without a newline
    // added at the end.
    EXPECT_EQ(test::call_command("get_channel_logs", {{"channel", "x"}, {"lines", 100}}, ctx), ok("line 1\n\nline 2"));

    // An error message with exit code 0 is still a success; lines reach the page.
    t.scenario({{"channels remove", {{"stdout", "\x1b[33mwarning: nothing to delete\x1b[0m\n"}}},
                {"channels add", {{"stdout", "partial\n"}, {"stderr", "line a\n\nline b\n"}, {"exit", 3}}}});
    // Lines from the earlier calls would otherwise be counted in the comparison below.
    sink->clear();
    EXPECT_EQ(test::call_command("remove_channel", {{"channel", "x"}}, ctx), ok(true));
    // On failure the error is built from standard error without its blank lines. The "partial"
    // from standard output reaches the page but not the error.
    EXPECT_EQ(test::call_command("add_channel", {{"channel", "x"}, {"flags", Json::array()}}, ctx),
              err("line a\nline b"));
    // Both streams are shown on the page, with colour codes taken off and empty lines left out.
    EXPECT_EQ(sink->log_lines(),
              (std::vector<std::string>{"warning: nothing to delete", "partial", "line a", "line b"}));
    // Logs are captured only: no page lines.
    sink->clear();
    t.scenario({{"channels logs", {{"stderr", "no such channel\n"}, {"exit", 1}}}});
    EXPECT_EQ(test::call_command("get_channel_logs", {{"channel", "x"}}, ctx), err("no such channel"));
    EXPECT_TRUE(sink->events().empty());
}

TEST(Channels, FlagSecrets) {
    using S = korvex_sdk::Secrets;
    struct Case {
        // The flags as add_channel receives them, names and values mixed in one list.
        std::vector<std::string> flags;
        S want;
    };
    // Whatever follows a flag is its value, even if it looks like a flag itself, and
    // "--name=value" is split at the equals sign. A value with a space or a quote is listed twice,
    // once plain and once in quotes with inner quotes escaped, since it may be printed either way.
    // A stray word is treated as a secret to be on the careful side; an empty value and a lone
    // flag such as "--use-env" give nothing.
    const Case cases[] = {
        {{}, {}},
        {{"--token", "abc"}, {"abc"}},
        {{"--token", "--looks-like-a-flag", "--bot-token", "x"}, {"--looks-like-a-flag", "x"}},
        {{"--token", "a b"}, {"a b", "\"a b\""}},
        {{"--token", "q\"x"}, {"q\"x", "\"q\\\"x\""}},
        {{"--app-token=xapp", "--bot-token", ""}, {"xapp"}},
        {{"stray", "--token", "t"}, {"stray", "t"}},
        {{"--use-env"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(channels::flag_secrets(c.flags), c.want) << c.flags.size();
}

TEST(ChannelCommands, CredentialsNeverReachTheLogThePageOrTheError) {
    ChannelTool t;
    const std::string token = "8123456:AAH-secret-token";
    // (A value that begins with "-" is refused before the tool runs.)
    const std::string dashed = "x--dashed-secret";
    // The space, the quotes and the backslash make this value look different once it is quoted for
    // a command line, so masking the plain form alone would miss it.
    const std::string quoted = "xapp \"quoted\\ secret";
    fs::path log_dir = t.sb.root() / "logs";
    log::init({.to_stdout = false, .log_dir = log_dir});
    auto sink = std::make_shared<test::RecordingSink>();
    Context ctx = test::context();
    ctx.events = sink;
    // The tool echoes what it got, on both streams, and fails.
    t.scenario({{"channels add",
                 {{"stdout", "using token " + token + " and " + dashed + "\n"},
                  {"stderr", "rejected: " + quoted + " / " + token + "\n"},
                  {"exit", 1}}}});
    // One flag for each kind of value: plain, with dashes inside, and in need of quoting.
    Json flags = {"--token", token, "--bot-token", dashed, "--app-token", quoted};
    auto r = test::call_command("add_channel", {{"channel", "slack"}, {"flags", flags}}, ctx);
    // A successful run logs its output too.
    t.scenario({{"channels add", {{"stdout", "ok " + token + "\n"}}}});
    auto r2 = test::call_command("add_channel", {{"channel", "slack"}, {"flags", flags}}, ctx);
    // The log is closed before its file is read, so the search below sees everything that both
    // runs wrote.
    log::shutdown();

    // The failure quotes standard error and the success quotes standard output, so masking has to
    // cover both ways back to the caller.
    EXPECT_EQ(r, err("rejected: *** / ***"));
    EXPECT_EQ(r2, ok("ok ***\n"));
    std::string logged = Sandbox::read(log_dir / "logs.log");
    // The command line is logged with its flag names, so a reader can still see which options were
    // given.
    EXPECT_NE(logged.find("--channel slack --token *** --bot-token *** --app-token ***"), std::string::npos) << logged;
    // Two of these are fragments: "quoted" and "AAH" would also turn up if a value were masked
    // only in part or printed in an escaped form.
    for (const auto& s : {token, dashed, std::string("quoted"), std::string("AAH")}) {
        EXPECT_EQ(logged.find(s), std::string::npos) << s << "\n" << logged;
        // The whole payload of every event is searched, not only the log lines picked out below.
        for (const auto& e : sink->events()) EXPECT_EQ(e.payload.dump().find(s), std::string::npos) << s;
    }
    EXPECT_EQ(sink->log_lines(),
              (std::vector<std::string>{"using token *** and ***", "rejected: *** / ***", "ok ***"}));
    // The tool itself got every value unchanged.
    EXPECT_EQ(t.argvs()[0], argv({"channels", "add", "--channel", "slack", "--token", token, "--bot-token", dashed,
                                  "--app-token", quoted}));
}

// ---- channel names ----

TEST(Channels, ValidateChannelName) {
    struct Case {
        // The raw name; the second argument of the call is the error text for a name that is blank
        // after trimming, here "EMPTY".
        std::string in;
        bool ok;
        std::string want;
    };
    // Unicode white space is trimmed from both ends, U+3000 and U+00A0 included. After that each
    // character must be a letter or digit of any script, "-" or "_". Dots, slashes, spaces and
    // shell characters are all refused, so a valid name can be neither a path such as ".." nor a
    // piece of shell syntax. Bytes that are not UTF-8 are refused as well.
    const Case cases[] = {
        {"telegram", true, "telegram"},
        {"  feishu-bot_2 \t", true, "feishu-bot_2"},
        {"\u3000企业微信\u00a0", true, "企业微信"},
        {"ไทย", true, "ไทย"},
        {"กิน", true, "กิน"},                      // a Thai vowel sign counts as alphabetic
        {"ไลน์", false, "invalid channel name"},  // a Thai tone-cancelling mark does not
        {"٣٤", true, "٣٤"},                      // Arabic-Indic digits
        {"x²", true, "x²"},                      // superscript two (No)
        {"", false, "EMPTY"},
        {" \n\u2003", false, "EMPTY"},
        {"tele gram", false, "invalid channel name"},
        {"a/b", false, "invalid channel name"},
        {"a\\b", false, "invalid channel name"},
        {".", false, "invalid channel name"},
        {"..", false, "invalid channel name"},
        {"a.b", false, "invalid channel name"},
        {"a;b", false, "invalid channel name"},
        {"$(x)", false, "invalid channel name"},
        {"😀", false, "invalid channel name"},
        {"bad\xff", false, "invalid channel name"},
    };
    for (const auto& c : cases) {
        auto r = channels::validate_channel_name(c.in, "EMPTY");
        EXPECT_EQ(r.has_value(), c.ok) << c.in;
        // The result is either the trimmed name or the error, and the flag compared just before
        // tells which of them is meant.
        EXPECT_EQ(r ? *r : r.error(), c.want) << c.in;
    }
}

// ---- channel configuration in korvex.json ----

TEST(ChannelCommands, WriteChannelConfigEditsOnlyItsMember) {
    Sandbox sb;
    fs::path file = sb.korvex_dir() / "korvex.json";

    // No file yet: created with only the channel.
    EXPECT_EQ(test::call_command("write_channel_config", {{"channel", " qqbot "}, {"config", {{"appId", "1"}}}}),
              ok(nullptr));
    // The name was given as " qqbot " and is stored trimmed; otherwise the later writes to "qqbot"
    // would make a second entry.
    EXPECT_EQ(Json::parse(Sandbox::read(file)), Json::parse(R"({"channels":{"qqbot":{"appId":"1"}}})"));

    // Other members and channels stay byte for byte; the entry is replaced whole.
    Json doc =
        Json::parse(R"({"gateway":{"port":18790,"auth":{"token":"t"}},"models":{"providers":{"a":{"apiKey":"k"}}},
        "channels":{"feishu":{"appId":"x","appSecret":"y","extra":[1,2.5,"三"]},"qqbot":{"appId":"1","old":true}}})");
    // The file is laid down in the program's own stored form, so that the comparisons after each
    // write can be byte for byte.
    sb.write(file, to_stored_form(doc));
    EXPECT_EQ(test::call_command("write_channel_config", {{"channel", "qqbot"}, {"config", {{"appId", "2"}}}}),
              ok(nullptr));
    Json want = doc;
    // The new entry replaces the old one and is not merged with it: the member "old" must be gone.
    want["channels"]["qqbot"] = {{"appId", "2"}};
    EXPECT_EQ(Sandbox::read(file), to_stored_form(want));

    // null is stored as null.
    EXPECT_EQ(test::call_command("write_channel_config", {{"channel", "qqbot"}, {"config", nullptr}}), ok(nullptr));
    // Storing null does not remove the channel; its key stays in the file with the value null.
    want["channels"]["qqbot"] = nullptr;
    EXPECT_EQ(Sandbox::read(file), to_stored_form(want));

    // A root of null, and channels of null, count as empty objects.
    for (const char* text : {"null", R"({"channels":null,"x":1})"}) {
        sb.write(file, text);
        EXPECT_EQ(test::call_command("write_channel_config", {{"channel", "a"}, {"config", 1}}), ok(nullptr));
        EXPECT_EQ(Json::parse(Sandbox::read(file))["channels"], Json::parse(R"({"a":1})")) << text;
    }
    // Null given on purpose is accepted above, but leaving config out is an error, so a forgotten
    // argument cannot blank an entry.
    EXPECT_EQ(test::call_command("write_channel_config", {{"channel", "a"}}),
              err("invalid args `config` for command `write_channel_config`: command write_channel_config missing "
                  "required key config"));
}

TEST(ChannelCommands, WriteChannelConfigNeverReplacesABadFile) {
    Sandbox sb;
    fs::path file = sb.korvex_dir() / "korvex.json";
    struct Case {
        std::string text;
        // Only the beginning is fixed, because a parse error goes on with the parser's own
        // details.
        std::string error;  // a prefix
    };
    // The first text is cut off in the middle; the others are valid JSON whose channels member or
    // root has the wrong type. Writing to any of them would mean throwing away what the user has
    // there.
    const Case cases[] = {
        {"{\"channels\": {\"a\": 1},", "Failed to parse " + file.string() + ": "},
        {"{\"channels\": [1]}", "Invalid config: channels in korvex.json is not a JSON object"},
        {"{\"channels\": \"x\"}", "Invalid config: channels in korvex.json is not a JSON object"},
        {"[1, 2]", "Invalid config: korvex.json does not hold a JSON object"},
        {"\"text\"", "Invalid config: korvex.json does not hold a JSON object"},
        {"7", "Invalid config: korvex.json does not hold a JSON object"},
    };
    for (const auto& c : cases) {
        sb.write(file, c.text);
        auto r = test::call_command("write_channel_config", {{"channel", "a"}, {"config", Json::object()}});
        EXPECT_FALSE(r.first) << c.text;
        EXPECT_TRUE(r.second.get<std::string>().starts_with(c.error)) << r.second.dump();
        // The bytes must be the same as before, so even a reformatted copy of the damaged file
        // would fail.
        EXPECT_EQ(Sandbox::read(file), c.text);
    }
    for (const auto& [name, want] : std::vector<std::pair<std::string, std::string>>{
             {"  ", "invalid channel name"}, {"a.b", "invalid channel name"}, {"..", "invalid channel name"}}) {
        // The file is sound this time, so the refusal can only come from the name. A blank name
        // gets the general text here, while the log-in command has a text of its own for it.
        sb.write(file, "{}");
        EXPECT_EQ(test::call_command("write_channel_config", {{"channel", name}, {"config", 1}}), err(want));
        EXPECT_EQ(Sandbox::read(file), "{}");
    }
}

// ---- the log-in terminal ----

bool wait_for_file(const fs::path& p) {
    // Polls up to 500 times with 20 ms between, about ten seconds in all. The terminal is a
    // process of its own, and the command may answer before that process has written its file.
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Puts a deployed tool together with a fake terminal that writes its arguments, folder and PATH to
// a JSON file. t has to be declared before log, because members are initialised in that order and
// log is built from the tool's sandbox.
struct LoginTerminal {
    ChannelTool t;
    fs::path log = t.sb.root() / "terminal.json";
    std::string own_path;
    explicit LoginTerminal(const test::KorvexLayoutOptions& opts = {}) : t(opts) {
        const char* path = std::getenv("PATH");
        // getenv gives null when PATH is not set, and a std::string may not be made from null. The
        // value is kept because the tests expect it at the end of the terminal's PATH.
        own_path = path ? path : "/usr/bin:/bin";
        t.sb.set_env("PATH", own_path);
        // The launcher takes its terminal from TERMINAL, so no real window opens during the tests.
        t.sb.set_env("TERMINAL", HALVANE_FIXTURES_DIR "/terminal/fake-terminal.mjs");
        t.sb.set_env("FAKE_TERMINAL_LOG", log.string());
    }
    // Waits for the terminal's file and parses it. If the file does not appear, the expectation
    // fails and the result is null.
    Json record() {
        EXPECT_TRUE(wait_for_file(log));
        return fs::exists(log) ? Json::parse(Sandbox::read(log)) : Json();
    }
};

TEST(ChannelLogin, TerminalRunsTheLoginWithTheShimOnPath) {
    LoginTerminal f;
    // This makes the fake carry out the command it was given, which is where the status and the
    // output in its record come from.
    f.t.sb.set_env("FAKE_TERMINAL_RUN", "1");
    EXPECT_EQ(test::call_command("launch_channel_login", {{"channel", " whatsapp "}}), ok(nullptr));
    Json rec = f.record();
    // The recorded folder has its symbolic links resolved, so the expected one must be resolved
    // too, for instance where the temporary folder is itself a link.
    EXPECT_EQ(rec["cwd"], fs::canonical(f.t.layout.install_dir).string());
    // The tool's folder comes first, so the bare word "korvex" in the command finds the shim there
    // before any other korvex on the user's PATH.
    EXPECT_EQ(rec["path"], f.t.layout.node_dir.string() + ":" + f.own_path);
    EXPECT_EQ(rec["args"][0], "-e");
    // The whole command is one argument after "-e", with the name already trimmed of the spaces it
    // was given with.
    EXPECT_EQ(rec["args"].back(), "korvex channels login --channel whatsapp");
    EXPECT_EQ(rec["status"], 0) << rec.dump();
    EXPECT_NE(rec["stdout"].get<std::string>().find("✓ Logged in"), std::string::npos) << rec.dump();
    // The missing shim was written, and the tool ran through it.
    EXPECT_TRUE(shim::shim_exists(f.t.layout.node_dir));
    // Exactly one run: preparing the terminal must not call the tool itself.
    ASSERT_EQ(f.t.argvs().size(), 1u);
    EXPECT_EQ(f.t.argvs()[0], argv({"channels", "login", "--channel", "whatsapp"}));
}

TEST(ChannelLogin, ExistingShimIsKeptAndAMissingEntryDoesNotStopTheTerminal) {
    {
        LoginTerminal f;
        fs::path shim_file = f.t.layout.node_dir / shim::kShimFileName;
        // A shim that does something else entirely shows by its content whether it was
        // overwritten; checking that it exists would not be enough.
        f.t.sb.write(shim_file, "#!/bin/sh\necho mine\n");
        EXPECT_EQ(test::call_command("launch_channel_login", {{"channel", "line"}}), ok(nullptr));
        // Waiting for the record makes sure that the launch is over before the shim is looked at.
        f.record();
        EXPECT_EQ(Sandbox::read(shim_file), "#!/bin/sh\necho mine\n");
    }
    {
        // No entry script: the shim cannot be written, the terminal opens all the same.
        LoginTerminal f({.with_entry = false});
        // Writing the shim is an attempt only: when it fails, the command still answers with
        // success and the terminal gets the same command line.
        EXPECT_EQ(test::call_command("launch_channel_login", {{"channel", "line"}}), ok(nullptr));
        EXPECT_EQ(f.record()["args"].back(), "korvex channels login --channel line");
        EXPECT_FALSE(shim::shim_exists(f.t.layout.node_dir));
    }
}

TEST(ChannelLogin, Refusals) {
    {
        LoginTerminal f;
        // Blank names have a message of their own. "--help" and "-x" consist of permitted
        // characters only, so it is the leading "-" that gets them refused.
        const std::pair<std::string, std::string> cases[] = {
            {"", "channel name is required"},  {" \t ", "channel name is required"},
            {"a b", "invalid channel name"},   {"a;reboot", "invalid channel name"},
            {"$(id)", "invalid channel name"}, {"--help", "invalid channel name"},
            {"-x", "invalid channel name"},
        };
        for (const auto& [name, want] : cases)
            EXPECT_EQ(test::call_command("launch_channel_login", {{"channel", name}}), err(want)) << name;
        // The fake leaves its file as soon as it is started, so a missing file means that no
        // terminal was opened for these names.
        EXPECT_FALSE(fs::exists(f.log));
    }
    {
        // A bare sandbox has no installation in it, and that is reported before any terminal is
        // looked for.
        Sandbox sb;
        EXPECT_EQ(test::call_command("launch_channel_login", {{"channel", "whatsapp"}}),
                  err("找不到安装目录，请确认 Korvex 已完成部署"));
    }
    {
        LoginTerminal f;
        // PATH leads to a folder that the test never fills, and TERMINAL names a program that does
        // not exist, so neither way leads to a terminal. The system's "not found" error, number 2,
        // is then passed on in the message.
        f.t.sb.set_env("PATH", (f.t.sb.root() / "empty").string());
        f.t.sb.set_env("TERMINAL", (f.t.sb.root() / "no-such-terminal").string());
        EXPECT_EQ(test::call_command("launch_channel_login", {{"channel", "whatsapp"}}),
                  err("无法打开命令行窗口: No such file or directory (os error 2)"));
    }
}

}  // namespace
}  // namespace halvane
