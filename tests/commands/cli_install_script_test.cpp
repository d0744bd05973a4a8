/*
 * Runs the run_install_script command end to end: a local file server hands out the script, the
 * command downloads it to a private temporary file, runs it and reports through deploy:log events.
 * ScriptRun ties together the sandbox, the server, the command table and a recording sink, and
 * puts fake programs first on PATH. The tests serve a script, call the command, then check its
 * answer, the log keys in order and that no temporary file is left. The sh and ps1 types are
 * tested apart because their log lines and download errors differ.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "commands/cli_runtime.hpp"
#include "core/dispatcher.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "services/korvex_sdk/runner.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane::cli {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;
using Strings = std::vector<std::string>;

const fs::path kFixtures = fs::path(HALVANE_FIXTURES_DIR) / "install_script";

// The static file server of the fixtures, serving the sandbox's "site"
// folder; the endpoint setting points at it.
struct Site {
    // Held by reference, so the sandbox must outlive the server that serves files from it.
    Sandbox& sb;
    fs::path dir;
    pid_t pid = -1;
    // Stays 0 until the server has written its port to the port file.
    uint16_t port = 0;
    explicit Site(Sandbox& s) : sb(s), dir(s.root() / "site") {
        fs::create_directories(dir);
        fs::path port_file = s.root() / "site.port";
        platform::SpawnOptions o;
        o.argv = {test::system_node().string(), (kFixtures / "server.mjs").string(), dir.string(), port_file.string()};
        pid = *platform::spawn_detached(o);
        // The server is a separate process, so its port is polled for: at most 1000 waits of 10
        // ms, about 10 seconds. After that port is still 0 and the downloads fail.
        for (int i = 0; i < 1000 && port == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (fs::exists(port_file)) port = static_cast<uint16_t>(std::stoi(Sandbox::read(port_file)));
        }
    }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/korvex"; }
    ~Site() { ::kill(pid, SIGKILL); }
    // The "korvex" folder matches the path at the end of endpoint(), so serve("install.sh", ...)
    // makes the file available at endpoint() + "/install.sh".
    void serve(const std::string& name, const std::string& content) const { sb.write(dir / "korvex" / name, content); }
};

// The order of the members matters: site is built from sb, so sb comes first. Destruction runs in
// reverse, which kills the server before its folder goes away.
struct ScriptRun {
    Sandbox sb;
    Site site{sb};
    CommandTable table;
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    Context ctx = test::context();
    ScriptRun() {
        ctx.events = sink;
        ctx.settings.set("KORVEX_INSTALL_SCRIPT_URL", site.endpoint());
        register_runtime_commands(table);
        sb.set_env("PATH", kFixtures.string() + ":/usr/bin:/bin");  // the fake pwsh, curl, bash
    }
    std::pair<bool, OJson> call(const std::string& type, const Strings& flags = {}) {
        return call_now(table, ctx, "run_install_script", Json{{"scriptType", type}, {"flags", flags}});
    }
    // Files left in the private temporary folder.
    size_t temp_files() const {
        // directory_iterator throws when the folder does not exist, so a count of 0 means a folder
        // that is there and empty.
        size_t n = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(platform::private_temp_dir(test::paths()))) ++n;
        return n;
    }
};

TEST(InstallScript, UnsupportedTypesAnswerAfterTheRunningLine) {
    ScriptRun r;
    // The type is matched exactly: upper case, a leading space and the empty string are all
    // refused, and the error repeats the text unchanged.
    for (const char* type : {"PS1", " ps1", "bat", ""}) {
        r.sink->clear();
        auto [ok, v] = r.call(type);
        ASSERT_FALSE(ok);
        EXPECT_EQ(v, std::string("Unsupported script type: ") + type);
        EXPECT_EQ(r.sink->log_keys(), Strings{"cli.install_script_running"});
        EXPECT_EQ(r.sink->named("deploy:log")[0].payload["i18n_params"]["scriptType"], type);
    }
}

TEST(InstallScript, ShellScriptRunsFromAPrivateUniqueFileWithItsFlags) {
    ScriptRun r;
    fs::path record = r.sb.root() / "record";
    // The script records its own path, the number of its arguments and each argument on a line of
    // its own. The record lies outside the temporary folder, so it survives the removal of the
    // script. After that come a coloured line, a blank line and a line on stderr, to test the log.
    r.site.serve("install.sh", "printf '%s\\n' \"$0\" \"$#\" \"$@\" > '" + record.string() +
                                   "'\nprintf '\\033[32mdone\\033[0m\\n\\n'\necho 'to stderr' >&2\n");
    auto [ok, v] = r.call("sh", {"--version", "1.2 3"});
    ASSERT_TRUE(ok) << v.dump();
    EXPECT_EQ(v, true);
    auto lines = korvex_sdk::split_output_lines(Sandbox::read(record));
    ASSERT_EQ(lines.size(), 4u);
    fs::path script = lines[0];
    EXPECT_EQ(script.parent_path(), platform::private_temp_dir(test::paths()));
    EXPECT_TRUE(script.filename().string().starts_with("korvex_install-"));
    EXPECT_EQ(script.extension(), ".sh");
    EXPECT_EQ(lines[1], "2");
    EXPECT_EQ(lines[2], "--version");
    // The flag with a space arrives as one argument, so the flags are not joined and split again
    // by a shell.
    EXPECT_EQ(lines[3], "1.2 3");
    EXPECT_FALSE(fs::exists(script));
    EXPECT_EQ(r.temp_files(), 0u);
    // The two empty keys are lines of script output. The blank line gets no event, and "done" is
    // logged without its colour codes.
    EXPECT_EQ(r.sink->log_keys(), (Strings{"cli.install_script_running", "", "", "cli.install_script_success"}));
    EXPECT_EQ(r.sink->log_lines()[1], "done");
    EXPECT_EQ(r.sink->log_lines()[2], "to stderr");
}

TEST(InstallScript, ShellFailures) {
    {
        ScriptRun r;
        r.site.serve("install.sh", "echo partial\nexit 1\n");
        auto [ok, v] = r.call("sh");
        ASSERT_FALSE(ok);
        // Nothing follows the colon because the error text is taken from stderr. "partial" went to
        // stdout and appears only in the log.
        EXPECT_EQ(v, "Install script failed: ");
        EXPECT_EQ(r.sink->log_keys(), (Strings{"cli.install_script_running", "", "cli.install_script_failed"}));
        EXPECT_EQ(r.sink->named("deploy:log")[2].payload["i18n_params"]["error"], "");
    }
    {
        ScriptRun r;
        // The C++ compiler turns \033 into a real escape byte here. The colour codes and the
        // trailing spaces must both be gone from the error.
        r.site.serve("install.sh", "echo '\033[31mno space left\033[0m  ' >&2\nexit 4\n");
        auto [ok, v] = r.call("sh");
        EXPECT_EQ(v, "Install script failed: no space left");
    }
    {
        ScriptRun r;  // nothing served: 404
        auto [ok, v] = r.call("sh");
        ASSERT_FALSE(ok);
        EXPECT_EQ(v, "Failed to download install script");
        EXPECT_EQ(r.sink->log_keys(), Strings{"cli.install_script_running"});
        EXPECT_EQ(r.temp_files(), 0u);
    }
}

TEST(InstallScript, PowerShellScript) {
    ScriptRun r;
    fs::path args_file = r.sb.root() / "pwsh-args.json";
    // Tells the fake pwsh where to record its arguments as JSON.
    r.sb.set_env("FAKE_PWSH_ARGS", args_file.string());
    r.site.serve("install.ps1", "Write-Output \033[32mdone\033[0m\nWrite-Output \nexit 0\n");
    auto [ok, v] = r.call("ps1");
    ASSERT_TRUE(ok) << v.dump();
    auto args = parse_json_strict(Sandbox::read(args_file));
    ASSERT_TRUE(args);
    // Without flags there are just the three fixed arguments and the script path, so flags start
    // at index 4.
    ASSERT_EQ(args->size(), 4u);
    EXPECT_EQ((*args)[0], "-ExecutionPolicy");
    EXPECT_EQ((*args)[1], "Bypass");
    EXPECT_EQ((*args)[2], "-File");
    fs::path script = (*args)[3].get<std::string>();
    EXPECT_EQ(script.parent_path(), platform::private_temp_dir(test::paths()));
    EXPECT_EQ(script.extension(), ".ps1");
    EXPECT_FALSE(fs::exists(script));
    EXPECT_EQ(r.sink->log_keys(), (Strings{"cli.install_script_running", "cli.install_script_downloading", "",
                                           "cli.install_script_success"}));
    EXPECT_EQ(r.sink->log_lines()[2], "done");

    // Flags follow the file path, unchanged and in order.
    r.call("ps1", {"-Tag", "beta"});
    args = parse_json_strict(Sandbox::read(args_file));
    EXPECT_EQ((*args)[4], "-Tag");
    EXPECT_EQ((*args)[5], "beta");

    r.site.serve("install.ps1", "Write-Error bad things\nexit 2\n");
    auto [ok2, v2] = r.call("ps1");
    EXPECT_EQ(v2, "Install script failed: bad things");
}

TEST(InstallScript, PowerShellFailuresBeforeTheScriptRuns) {
    ScriptRun r;
    fs::path args_file = r.sb.root() / "pwsh-args.json";
    r.sb.set_env("FAKE_PWSH_ARGS", args_file.string());
    auto [ok, v] = r.call("ps1");  // nothing served
    ASSERT_FALSE(ok);
    // Unlike the sh type, the ps1 type puts the HTTP status into its error.
    EXPECT_EQ(v, "下载安装脚本失败: HTTP 404 Not Found");
    EXPECT_EQ(r.sink->log_keys(), (Strings{"cli.install_script_running", "cli.install_script_downloading"}));
    // The fake pwsh writes this file when it runs, so its absence shows that a failed download
    // starts nothing.
    EXPECT_FALSE(fs::exists(args_file));
    EXPECT_EQ(r.temp_files(), 0u);

    r.site.serve("install.ps1", "exit 0\n");
    r.sb.set_env("PATH", "/usr/bin:/bin");  // no PowerShell on this machine
    auto [ok2, v2] = r.call("ps1");
    ASSERT_FALSE(ok2);
    EXPECT_EQ(v2, "PowerShell execution failed: No such file or directory (os error 2)");
    // The download succeeded this time and only the start failed, yet the script file is still
    // removed.
    EXPECT_EQ(r.temp_files(), 0u);
}

TEST(InstallScript, RefusesPlainHttpAwayFromLoopbackAndAnUnsetEndpoint) {
    ScriptRun r;
    // The .invalid domain is reserved and never resolves, so no real host is contacted even if the
    // address were let through.
    r.ctx.settings.set("KORVEX_INSTALL_SCRIPT_URL", "http://install.invalid/korvex");
    auto [ok, v] = r.call("sh");
    ASSERT_FALSE(ok);
    EXPECT_NE(v.get<std::string>().find("https"), std::string::npos) << v;
    auto [ok2, v2] = r.call("ps1");
    ASSERT_FALSE(ok2);
    EXPECT_NE(v2.get<std::string>().find("https"), std::string::npos) << v2;

    // With the setting removed there is no built-in address to fall back on, and the error names
    // the setting that is needed.
    r.ctx.settings.set("KORVEX_INSTALL_SCRIPT_URL", std::nullopt);
    auto [ok3, v3] = r.call("sh");
    ASSERT_FALSE(ok3);
    EXPECT_NE(v3.get<std::string>().find("KORVEX_INSTALL_SCRIPT_URL"), std::string::npos) << v3;
}

}  // namespace
}  // namespace halvane::cli
