/*
 * Runs the shell integration and terminal commands by name through a CommandTable, inside a
 * sandbox that supplies the home folder, the environment and the stored user Path value.
 * ShellFixture must be built first, because it registers the commands and hooks up the recording
 * sink. Most tests then lay out a Korvex installation in the same sandbox before calling a
 * command. Results are checked from outside the command: in fresh bash login shells, in the stored
 * Path value, in the shim on disk, or in the JSON record a fake terminal writes.
 */
#include "commands/shell_integration.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/user_path.hpp"
#include "services/shim.hpp"
#include "services/terminal.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoInstallDir = "找不到安装目录，请确认 Korvex 已完成部署";

struct ShellFixture {
    test::Sandbox sb;
    CommandTable table;
    // Shared with ctx.events, so a test can read the emitted log keys here after the calls have
    // returned.
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    Context ctx = test::context();

    ShellFixture() {
        ctx.events = sink;
        // The commands prefix the program's own PATH; it comes back afterwards.
        const char* path = std::getenv("PATH");
        sb.set_env("PATH", path ? path : "/usr/bin:/bin");
        // A TERMINAL inherited from the machine running the tests must not decide which program
        // open_terminal starts; tests that want one set it themselves after building the fixture.
        sb.set_env("TERMINAL", std::nullopt);
        shell_integration::register_commands(table);
    }

    std::pair<bool, OJson> call(const char* name, Json body = Json::object()) {
        return call_now(table, ctx, name, body);
    }

    // A new login shell of the sandbox user, started as a fresh terminal
    // would be: nothing inherited from this program's PATH.
    platform::ProcessResult login_shell(const std::string& script) {
        platform::SpawnOptions opts;
        // As a login shell, bash reads the profile files under HOME, so PATH changes made for the
        // sandbox user show up here although path_env itself holds just the system folders.
        opts.argv = {"/bin/bash", "-lc", script};
        opts.path_env = "/usr/bin:/bin";
        opts.env = {{"HOME", sb.home().string()}};
        // Bash can read startup files named by these variables, and an inherited one could change
        // PATH behind the test's back.
        opts.unset_env = {"BASH_ENV", "ENV"};
        auto r = platform::run_capture(opts);
        EXPECT_TRUE(r) << r.error();
        // A shell that could not start has already been recorded as a failure; the empty result
        // lets the caller go on to its own checks instead of dereferencing an error.
        return r ? *r : platform::ProcessResult{};
    }
};

// Polls for up to 500 x 20 ms, about 10 seconds, because a terminal runs on its own and its record
// may appear after the command has returned. False means the time ran out.
bool wait_for_file(const fs::path& p) {
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Builds the expected answer with the same encoder the status type uses, so the tests compare the
// two flags without spelling out JSON keys.
OJson status_of(bool path_registered, bool shim_exists) {
    return encode(shell_integration::ShellIntegrationStatus{path_registered, shim_exists});
}

TEST(ShellIntegration, LoginShellFindsShimOnlyWhileEnabled) {
    ShellFixture f;
    auto layout = test::make_korvex_layout(f.sb);
    // Two foreign entries and the ExpandString type are stored up front; the checks after
    // disabling need both back exactly as written here.
    ASSERT_TRUE(
        platform::write_user_path(test::paths(), "/opt/other;/usr/local/tools", platform::RegType::ExpandString));
    // Taken before enabling, as the baseline that the login shell's PATH has to match again at the
    // end.
    std::string before = f.login_shell("printf %s \"$PATH\"").out;

    auto on = f.call("setup_shell_integration", {{"enable", true}});
    ASSERT_TRUE(on.first) << on.second.dump();
    EXPECT_EQ(on.second, OJson(nullptr));
    auto found = f.login_shell("command -v korvex && korvex --version");
    EXPECT_TRUE(found.success()) << found.err;
    // The first line is what command -v resolved, proving that the shim in node_dir was picked,
    // and the second is the version printed by running it.
    EXPECT_EQ(found.out, (layout.node_dir / "korvex").string() + "\n2026.2.1\n");
    EXPECT_EQ(f.call("get_shell_integration_status").second, status_of(true, true));

    auto off = f.call("setup_shell_integration", {{"enable", false}});
    ASSERT_TRUE(off.first) << off.second.dump();
    EXPECT_FALSE(f.login_shell("command -v korvex").success());
    EXPECT_EQ(f.login_shell("printf %s \"$PATH\"").out, before);
    auto stored = platform::read_user_path(test::paths());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text, "/opt/other;/usr/local/tools");
    EXPECT_EQ(stored->type, platform::RegType::ExpandString);
    EXPECT_EQ(f.call("get_shell_integration_status").second, status_of(false, false));

    // The exact list fixes the order of the steps: the shim is created before the PATH entry is
    // added, and removed before the entry is dropped. It also shows that the status calls log no
    // keys.
    EXPECT_EQ(f.sink->log_keys(), (std::vector<std::string>{"shell.shim_created", "install.path_added",
                                                            "shell.shim_removed", "shell.path_removed"}));
}

TEST(ShellIntegration, DisableDropsEveryFormOfTheFolderAndBlankEntries) {
    ShellFixture f;
    auto layout = test::make_korvex_layout(f.sb);
    std::string shim = layout.node_dir.string();
    std::string upper = shim;
    // The cast to unsigned char matters because std::toupper is undefined for negative char
    // values, which non-ASCII path bytes can be.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(platform::write_user_path(test::paths(),
                                          "/a; /b ;;" + shim + ";" + upper + "/;  " + shim + "  ; ;/c;" + shim + "2",
                                          platform::RegType::String));

    auto off = f.call("setup_shell_integration", {{"enable", false}});
    ASSERT_TRUE(off.first) << off.second.dump();
    auto stored = platform::read_user_path(test::paths());
    ASSERT_TRUE(stored);
    // With S for the shim folder, the input splits into "/a", " /b ", "", S, upper-case S with a
    // slash, S padded with spaces, " ", "/c" and S2. The blanks and the three forms of S go. " /b
    // " keeps its spaces, since entries are trimmed for comparing but not for storing, and S2
    // stays because sharing a prefix is not a match.
    EXPECT_EQ(stored->text, "/a; /b ;/c;" + shim + "2");
    EXPECT_EQ(stored->type, platform::RegType::String);
}

// Enabling registers the folder's canonical form; with a home folder reached
// through a link, status and disabling still recognise it.
TEST(ShellIntegration, RoundTripWhenHomeIsReachedThroughALink) {
    ShellFixture f;
    test::make_korvex_layout(f.sb);
    fs::path linked_home = f.sb.root() / "home-link";
    fs::create_directory_symlink(f.sb.home(), linked_home);
    // Set after the layout is made in the real home, so the same files are now reached by the
    // link's path.
    f.sb.set_env("HOME", linked_home.string());
    ASSERT_TRUE(platform::write_user_path(test::paths(), "/opt/x", platform::RegType::String));

    ASSERT_TRUE(f.call("setup_shell_integration", {{"enable", true}}).first);
    auto stored = platform::read_user_path(test::paths());
    ASSERT_TRUE(stored);
    // The link's path must not appear in the stored value, so a plain string comparison with the
    // folder as seen through HOME would miss the entry in the two steps below.
    EXPECT_EQ(stored->text.find(linked_home.string()), std::string::npos) << stored->text;
    EXPECT_EQ(f.call("get_shell_integration_status").second, status_of(true, true));

    ASSERT_TRUE(f.call("setup_shell_integration", {{"enable", false}}).first);
    stored = platform::read_user_path(test::paths());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text, "/opt/x");
}

// A stored value that is not text is never replaced by a filtered copy.
TEST(ShellIntegration, DisableLeavesUnreadablePathValueAlone) {
    ShellFixture f;
    auto layout = test::make_korvex_layout(f.sb);
    // Gives disabling a shim to remove, so the last check can tell that this step happens even
    // though the PATH step fails.
    ASSERT_TRUE(shim::write_shim(layout.node_dir, true, layout.entry));
    auto reg = platform::Registry::open(test::paths(), platform::Hive::CurrentUser);
    ASSERT_TRUE(reg);
    // A number stored where text is expected: it can be read back but not split into entries.
    ASSERT_TRUE(reg->set("Environment", "Path", platform::RegValue::dword_value(7)));

    auto off = f.call("setup_shell_integration", {{"enable", false}});
    EXPECT_FALSE(off.first);
    EXPECT_TRUE(off.second.get<std::string>().starts_with("清理 PATH 注册表失败: ")) << off.second.dump();
    auto value = reg->get("Environment", "Path");
    // Two levels are checked: the outer one says the read worked, the inner one that a value is
    // present.
    ASSERT_TRUE(value && *value);
    EXPECT_EQ((*value)->type, platform::RegType::Dword);
    EXPECT_EQ((*value)->dword, 7u);
    EXPECT_FALSE(shim::shim_exists(layout.node_dir));
}

TEST(ShellIntegration, WithoutDeploymentOrEntryScript) {
    ShellFixture f;
    // No layout exists yet, so turning the integration off is refused with the same message as
    // turning it on.
    for (bool enable : {true, false})
        EXPECT_EQ(f.call("setup_shell_integration", {{"enable", enable}}), std::make_pair(false, OJson(kNoInstallDir)));
    EXPECT_EQ(f.call("open_terminal"), std::make_pair(false, OJson(kNoInstallDir)));
    // Unlike the commands above, the status query does not fail without an installation; it
    // reports both flags as false.
    EXPECT_EQ(f.call("get_shell_integration_status").second, status_of(false, false));

    // Tools folder without a Node.js folder or entry script: the shim would
    // go to the install folder's bin, but there is nothing to launch.
    auto layout = test::make_korvex_layout(f.sb, {.with_node = false, .with_entry = false});
    EXPECT_EQ(f.call("setup_shell_integration", {{"enable", true}}),
              std::make_pair(false, OJson("找不到 korvex.mjs，请确认 Korvex 已完成部署")));
    // The entry script has to be checked before the folder is created, or a refused call would
    // leave an empty bin behind.
    EXPECT_FALSE(fs::exists(layout.install_dir / "bin"));
    EXPECT_TRUE(f.sink->log_keys().empty());
}

TEST(Terminal, OpensInInstallFolderWithShimFirstOnPath) {
    ShellFixture f;
    auto layout = test::make_korvex_layout(f.sb);
    fs::path log = f.sb.root() / "terminal.json";
    f.sb.set_env("TERMINAL", HALVANE_FIXTURES_DIR "/terminal/fake-terminal.mjs");
    f.sb.set_env("FAKE_TERMINAL_LOG", log.string());
    // Copied before the call as the expected tail of the terminal's PATH. getenv cannot return
    // null here because the fixture has set PATH.
    std::string own_path = std::getenv("PATH");

    auto r = f.call("open_terminal");
    ASSERT_TRUE(r.first) << r.second.dump();
    ASSERT_TRUE(wait_for_file(log));
    auto rec = Json::parse(test::Sandbox::read(log));
    // A process sees its working folder with links resolved, so the expected path is made
    // canonical too.
    EXPECT_EQ(rec["cwd"], fs::canonical(layout.install_dir).string());
    EXPECT_EQ(rec["path"], layout.node_dir.string() + ":" + own_path);
    // open_terminal only opens a window, so no command line is handed to the terminal.
    EXPECT_EQ(rec["args"], Json::array());
    // The missing shim was written on the way.
    EXPECT_TRUE(shim::shim_exists(layout.node_dir));
}

// The terminal runs the command line with the prepared PATH: korvex works.
TEST(Terminal, RunsCommandLineThatFindsKorvex) {
    ShellFixture f;
    auto layout = test::make_korvex_layout(f.sb);
    ASSERT_TRUE(shim::write_shim(layout.node_dir, true, layout.entry));
    fs::path log = f.sb.root() / "terminal.json";
    f.sb.set_env("TERMINAL", HALVANE_FIXTURES_DIR "/terminal/fake-terminal.mjs");
    f.sb.set_env("FAKE_TERMINAL_LOG", log.string());
    f.sb.set_env("FAKE_TERMINAL_RUN", "1");

    // Calls the service directly, since open_terminal has no way to pass a command line. The PATH
    // value is prepared separately by terminal_path_value and handed in.
    auto r = terminal::run_in_terminal(test::paths(), terminal::terminal_path_value(layout.node_dir), f.sb.root(),
                                       "korvex --version");
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(wait_for_file(log));
    auto rec = Json::parse(test::Sandbox::read(log));
    EXPECT_EQ(rec["cwd"], fs::canonical(layout.install_dir).string());
    EXPECT_EQ(rec["args"][0], "-e");
    // The command line arrives whole as the last argument, not split at its space.
    EXPECT_EQ(rec["args"].back(), "korvex --version");
    EXPECT_EQ(rec["status"], 0);
    EXPECT_TRUE(rec["stdout"].get<std::string>().starts_with("2026.2.1\n")) << rec.dump();
}

TEST(Terminal, FallsBackThroughCandidatesAndFailsWithoutAny) {
    ShellFixture f;
    test::make_korvex_layout(f.sb);
    fs::path bin = f.sb.root() / "bin";
    fs::create_directories(bin);
    // PATH is about to shrink to this one folder, which hides the machine's real terminals. Node
    // must stay reachable there for the fake terminal script to run later.
    fs::create_symlink(test::system_node(), bin / "node");
    fs::path log = f.sb.root() / "terminal.json";
    f.sb.set_env("FAKE_TERMINAL_LOG", log.string());
    f.sb.set_env("PATH", bin.string());
    // Points at a file that does not exist, so starting $TERMINAL fails and the remaining
    // candidates get their turn.
    f.sb.set_env("TERMINAL", (f.sb.root() / "no-such-terminal").string());

    // Nothing to start at all.
    EXPECT_EQ(f.call("open_terminal"),
              std::make_pair(false, OJson("无法打开命令行窗口: No such file or directory (os error 2)")));

    // $TERMINAL cannot start; x-terminal-emulator from PATH opens instead.
    fs::create_symlink(HALVANE_FIXTURES_DIR "/terminal/fake-terminal.mjs", bin / "x-terminal-emulator");
    auto r = f.call("open_terminal");
    ASSERT_TRUE(r.first) << r.second.dump();
    EXPECT_TRUE(wait_for_file(log));
}

}  // namespace
}  // namespace halvane
