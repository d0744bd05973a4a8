// Every command that carries the Korvex tool's output masks the keys the
// tool prints, in every form a tool prints them: the command's answer, the
// page's log lines and the log file never hold a piece of the key.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/logging.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

namespace fs = std::filesystem;

// Holds /, + and =, the characters that JSON and percent encoding may rewrite. Two lines in
// key_forms spell the key out by hand, so a change here has to be repeated there.
const std::string kKey = "sk-AbC/dEf+GhI=JkL0123456789";

std::string escaped_each(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += fmt::format("\\u{:04x}", c);
    return out;
}

// The key as tools print it, one form per line.
std::string key_forms() {
    // The colour, wrapped and hyperlink lines cut the key after 6, 12 and 9 characters and put
    // other text into the gap, so a search for the whole key would miss them. The percent line
    // mixes upper-case and lower-case hex digits on purpose.
    const std::string lines[] = {
        "raw " + kKey,
        "colour " + kKey.substr(0, 6) + "\x1b[1;33m" + kKey.substr(6) + "\x1b[0m",
        "json {\"apiKey\":\"sk-AbC\\/dEf+GhI=JkL0123456789\"}",
        "percent https://x.invalid/?key=sk-AbC%2FdEf%2bGhI%3DJkL0123456789&a=1",
        "unicode " + escaped_each(kKey),
        "wrapped " + kKey.substr(0, 12) + "\n        " + kKey.substr(12),
        "hyperlink " + kKey.substr(0, 9) + "\x1b]8;;https://x.invalid/k\x1b\\" + kKey.substr(9) + "\x1b]8;;\x1b\\",
    };
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Every piece of the key long enough to matter, as itself and escaped.
std::vector<std::string> needles() {
    std::vector<std::string> out;
    // The key has 28 characters, so start positions 0 to 20 give 21 overlapping pieces of 8.
    for (size_t i = 0; i + 8 <= kKey.size(); ++i) out.push_back(kKey.substr(i, 8));
    const std::string u = escaped_each(kKey);
    // Steps by 6 to stay on escape boundaries; 24 characters are four escaped key characters. The
    // 168 characters of the escaped key give 25 pieces.
    for (size_t i = 0; i + 24 <= u.size(); i += 6) out.push_back(u.substr(i, 24));
    return out;
}

TEST(ToolOutputMasking, EveryCommandCarryingToolOutputMasksEveryKeyForm) {
    struct Case {
        const char* command;
        Json args;
    };
    // run_onboard is the one case that also receives the key as an argument; the others can only
    // meet it in the tool's output or in the stored configuration.
    const Case cases[] = {
        {"run_doctor", Json::object()},
        {"get_korvex_version", Json::object()},
        {"run_onboard", {{"authChoice", "zai-api-key"}, {"apiKey", kKey}, {"port", 18789}, {"installDaemon", false}}},
        {"add_channel", {{"channel", "matrix"}, {"flags", Json::array()}}},
        {"remove_channel", {{"channel", "matrix"}}},
        {"get_channel_logs", {{"channel", "matrix"}, {"lines", 100}}},
        {"get_channels_status", Json::object()},
        {"list_plugins", Json::object()},
        {"install_channel_plugin", {{"package", "@korvex/matrix"}}},
        {"uninstall_channel_plugin", {{"id", "matrix"}}},
    };
    // Both outcomes are tried because a failing run may carry the tool's output into an error
    // message instead of an answer.
    for (const char* exit_code : {"0", "1"}) {
        for (const auto& c : cases) {
            // Built anew for each case, so d.calls() below counts only the runs made by this
            // command.
            test::DeployedTool d;
            d.sb.write(d.sb.korvex_dir() / "korvex.json",
                       Json{{"models", {{"providers", {{"openai", {{"apiKey", kKey}}}}}}}}.dump());
            d.sb.set_env("KORVEX_FAKE_STDOUT", key_forms());
            d.sb.set_env("KORVEX_FAKE_STDERR", key_forms());
            d.sb.set_env("KORVEX_FAKE_VERSION", key_forms());
            d.sb.set_env("KORVEX_FAKE_EXIT", exit_code);
            const fs::path log_dir = d.sb.root() / "logs";
            log::init({.to_stdout = false, .log_dir = log_dir});
            auto sink = std::make_shared<test::RecordingSink>();
            Context ctx = test::context();
            ctx.events = sink;
            auto [ok, value] = test::call_command(c.command, c.args, ctx);
            // Logging is closed before logs.log is read, and before the next round starts it again
            // on another folder.
            log::shutdown();

            const std::string what = std::string(c.command) + " exit " + exit_code;
            // A command that gave up before starting the tool would have nothing to mask and pass
            // for the wrong reason, so at least one recorded call is required.
            ASSERT_FALSE(d.calls().empty()) << what << " did not run the tool: " << value.dump();
            std::vector<std::pair<std::string, std::string>> places = {
                {"answer", value.dump()}, {"logs.log", test::Sandbox::read(log_dir / "logs.log")}};
            // Event payloads are searched next to the answer and the log file, since log lines
            // reach the page this way.
            for (const auto& e : sink->events()) places.emplace_back("event " + e.name, e.payload.dump());
            for (const auto& [where, text] : places)
                for (const auto& n : needles())
                    EXPECT_EQ(text.find(n), std::string::npos) << what << ": " << where << " holds " << n << "\n"
                                                               << text;
        }
    }
}

}  // namespace
}  // namespace halvane
