#include "commands/cleanup.hpp"
#include "services/cleanup.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "platform/process.hpp"
#include "platform/user_path.hpp"
#include "services/config_backup.hpp"
#include "services/config_files.hpp"
#include "services/user_path.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

namespace fs = std::filesystem;

const std::string kRule(40, '=');

struct CleanupFixture {
    test::Sandbox sb;
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    std::set<pid_t> started;  // the only processes the cleanup may end here
    Context ctx = test::context();
    fs::path systemctl_log = sb.root() / "systemctl.log";

    CleanupFixture() {
        // systemctl is the recording fake; the real user manager is never asked.
        const char* path = std::getenv("PATH");
        sb.set_env("PATH", std::string(HALVANE_FIXTURES_DIR "/systemctl:") + (path ? path : "/usr/bin:/bin"));
        sb.set_env("FAKE_SYSTEMCTL_LOG", systemctl_log.string());
        ctx.events = sink;
        ctx.may_end_process = [this](const platform::ProcessEntry& p) { return started.contains(p.pid); };
        ctx.paths.system_install_dir = sb.root() / "sysdrive" / "vnqkorvex";
    }
    ~CleanupFixture() {
        for (pid_t pid : started) ::kill(pid, SIGKILL);
    }

    pid_t start(std::vector<std::string> argv) {
        platform::SpawnOptions opts;
        opts.argv = std::move(argv);
        auto pid = platform::spawn_detached(opts);
        EXPECT_TRUE(pid) << pid.error();
        if (pid) started.insert(*pid);
        return pid ? *pid : 0;
    }

    // A copy of a small program under the given name and path, running.
    pid_t start_copy_of_sleep(const fs::path& as) {
        fs::create_directories(as.parent_path());
        fs::copy_file("/bin/sleep", as, fs::copy_options::overwrite_existing);
        return start({as.string(), "300"});
    }

    std::vector<Json> params_of(const std::string& key) const {
        std::vector<Json> out;
        for (const auto& e : sink->named("deploy:log"))
            if (e.payload.value("i18n_key", std::string()) == key)
                out.push_back(e.payload.contains("i18n_params") ? Json(e.payload["i18n_params"]) : Json());
        return out;
    }
};

bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

bool wait_gone(pid_t pid) {
    for (int i = 0; i < 250; ++i) {
        if (!alive(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Cleanup, CleanMachineReportsEachStepClean) {
    CleanupFixture f;
    auto result = cleanup::cleanup_korvex(f.ctx);
    EXPECT_EQ(encode(result).dump(), R"({"success":true,"total_cleaned":0,"error":null})");
    EXPECT_EQ(f.sink->log_lines(),
              (std::vector<std::string>{
                  kRule, "   开始清理旧的 Korvex 环境", kRule, "[1/6] 停止 Korvex 进程...",
                  "正在停止 Gateway 进程 (端口 18789)...", "  ✓ 未发现运行中的 Korvex 进程", "[2/6] 卸载 npm 全局包...",
                  "  ✓ 未发现 npm 全局安装", "[3/6] 清理配置和数据目录...", "  ✓ 未发现配置目录",
                  "[4/6] 清理安装目录...", "  ✓ 未发现安装目录", "[5/6] 清理计划任务...", "  ✓ 未发现相关计划任务",
                  "[6/6] 清理 PATH 环境变量...", "  ✓ PATH 中无 korvex 相关条目", kRule, "✅ 环境干净，无需清理", ""}));
    auto keys = f.sink->log_keys();
    EXPECT_EQ(keys[0], "");
    EXPECT_EQ(keys[1], "cleanup.start_title");
    EXPECT_EQ(keys[17], "cleanup.done_clean");
    EXPECT_EQ(keys[18], "");
    EXPECT_EQ(f.params_of("cleanup.gateway_stopping"), (std::vector<Json>{Json{{"port", 18789}}}));
}

// A whole old installation: running gateway and Korvex node process, a
// global npm package, configuration and install folders, user service units
// and PATH entries go; everything beside them, and whatever links inside
// point at, stays.
TEST(Cleanup, RemovesExactlyTheOldInstallation) {
    CleanupFixture f;
    auto layout = test::make_korvex_layout(f.sb);
    fs::path home = f.sb.home();
    fs::path outside = f.sb.root() / "outside";
    f.sb.write(outside / "dir" / "keep.txt", "keep");
    f.sb.write(outside / "secret.txt", "secret");

    // Processes.
    uint16_t port = test::free_loopback_port();
    test::write_gateway_port(f.sb, port);
    pid_t gateway = f.start({layout.node.string(), layout.entry.string(), "gateway", "--allow-unconfigured"});
    ASSERT_TRUE(test::wait_for_port(port, true, std::chrono::seconds(10)));
    pid_t korvex_node = f.start_copy_of_sleep(layout.tools / "node-v18.0.0-linux-x64" / "bin" / "node");
    pid_t node_elsewhere = f.start_copy_of_sleep(f.sb.root() / "elsewhere" / "bin" / "node");
    pid_t not_node = f.start_copy_of_sleep(layout.tools / "helper" / "sleepy");

    // Global npm package in the deployed Node.js.
    fs::path node_folder = layout.node_dir.parent_path();
    f.sb.write(node_folder / "lib" / "node_modules" / "korvex" / "package.json", "{}");
    fs::create_directories(node_folder / "lib" / "node_modules" / "npm" / "bin");
    fs::copy_file(HALVANE_FIXTURES_DIR "/npm/fake-npm-cli.js",
                  node_folder / "lib" / "node_modules" / "npm" / "bin" / "npm-cli.js");
    fs::create_symlink("../lib/node_modules/korvex/korvex.mjs", layout.node_dir / "korvex");
    f.sb.write(node_folder / "korvex.cmd", "@echo off\r\n");
    fs::path npm_log = f.sb.root() / "npm.log";
    f.sb.set_env("FAKE_NPM_LOG", npm_log.string());

    // Configuration folders; .korvexrc is a link to a file outside.
    fs::create_directories(home / "korvextest");
    f.sb.write(home / ".local" / "share" / "korvex" / "state.json", "{}");
    fs::create_symlink(outside / "secret.txt", home / ".korvexrc");

    // Install folders, with a planted link to a folder outside.
    fs::create_directory_symlink(outside / "dir", layout.tools / "planted");
    f.sb.write(f.sb.root() / "sysdrive" / "vnqkorvex" / "x.txt", "x");

    // User service units.
    fs::path units = home / ".config" / "systemd" / "user";
    f.sb.write(units / "korvex-gateway.service", "[Service]\n");
    f.sb.write(units / "other.service", "[Service]\n");
    fs::create_directories(units / "default.target.wants");
    fs::create_symlink(units / "korvex-gateway.service", units / "default.target.wants" / "korvex-gateway.service");

    // PATH entries.
    std::string node_entry = layout.node_dir.string();
    ASSERT_TRUE(platform::write_user_path(test::paths(), "/usr/local/bin;" + node_entry + ";;/opt/KORVEX/bin;/opt/b",
                                          platform::RegType::ExpandString));

    CommandTable table;
    cleanup::register_commands(table);
    auto [ok, value] = call_now(table, f.ctx, "cleanup_korvex", Json::object());
    ASSERT_TRUE(ok);
    // 2 processes + 1 npm + 4 configuration + 2 install + 1 unit + 2 PATH entries.
    EXPECT_EQ(value.dump(), R"({"success":true,"total_cleaned":12,"error":null})");

    EXPECT_EQ(f.params_of("cleanup.gateway_killed"), (std::vector<Json>{Json{{"port", port}}}));
    EXPECT_EQ(f.params_of("cleanup.node_killed"), (std::vector<Json>{Json{{"count", 1}}}));
    EXPECT_EQ(f.params_of("cleanup.npm_found"),
              (std::vector<Json>{Json{{"path", (node_folder / "lib" / "node_modules" / "korvex").string()}}}));
    EXPECT_EQ(f.params_of("cleanup.npm_uninstalled").size(), 1u);
    auto configs = f.params_of("cleanup.config_removed");
    ASSERT_EQ(configs.size(), 4u);
    const std::vector<fs::path> config_paths = {home / ".korvex", home / ".korvexrc", home / "korvextest",
                                                home / ".local" / "share" / "korvex"};
    for (size_t i = 0; i < configs.size(); ++i) {
        EXPECT_EQ(configs[i]["path"], config_paths[i].string());
        EXPECT_EQ(configs[i]["backup"], config_backup::backups_of(config_paths[i]).at(0).string());
    }
    auto installs = f.params_of("cleanup.install_removed");
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_EQ(installs[0]["path"], (home / "vnqkorvex").string());
    EXPECT_EQ(installs[1]["path"], (f.sb.root() / "sysdrive" / "vnqkorvex").string());
    EXPECT_EQ(installs[1]["size"], "0.0");
    EXPECT_EQ(f.params_of("cleanup.task_removed"), (std::vector<Json>{Json{{"name", "korvex-gateway.service"}}}));
    EXPECT_EQ(f.params_of("cleanup.path_removed"),
              (std::vector<Json>{Json{{"entry", node_entry}}, Json{{"entry", "/opt/KORVEX/bin"}}}));
    EXPECT_EQ(f.params_of("cleanup.done_cleaned"), (std::vector<Json>{Json{{"count", 12}}}));
    EXPECT_EQ(f.sink->log_lines().back(), "");

    // What was named is gone.
    EXPECT_TRUE(wait_gone(gateway));
    EXPECT_TRUE(wait_gone(korvex_node));
    EXPECT_EQ(test::Sandbox::read(npm_log), "uninstall -g korvex\n");
    for (const fs::path& p :
         {home / ".korvex", home / ".korvexrc", home / "korvextest", home / ".local" / "share" / "korvex",
          home / "vnqkorvex", f.sb.root() / "sysdrive" / "vnqkorvex", units / "korvex-gateway.service",
          units / "default.target.wants" / "korvex-gateway.service"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    EXPECT_EQ(test::Sandbox::read(f.systemctl_log),
              "--user stop korvex-gateway.service\n--user disable korvex-gateway.service\n--user daemon-reload\n");
    auto stored = platform::read_user_path(test::paths());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text, "/usr/local/bin;;/opt/b");
    EXPECT_EQ(stored->type, platform::RegType::ExpandString);

    // Everything else stays.
    EXPECT_TRUE(alive(node_elsewhere));
    EXPECT_TRUE(alive(not_node));
    EXPECT_EQ(test::Sandbox::read(outside / "dir" / "keep.txt"), "keep");
    EXPECT_EQ(test::Sandbox::read(outside / "secret.txt"), "secret");
    EXPECT_TRUE(fs::exists(units / "other.service"));
    EXPECT_TRUE(fs::is_directory(home));
}

// A program of the user's own on the gateway port is named and left
// running; the rest of the cleanup goes on.
TEST(Cleanup, AnotherProgramOnTheGatewayPortIsLeftRunning) {
    CleanupFixture f;
    auto layout = test::make_korvex_layout(f.sb);
    uint16_t port = test::free_loopback_port();
    test::write_gateway_port(f.sb, port);
    // The machine's node running a script from outside the deployment.
    pid_t other =
        f.start({test::system_node().string(), (fs::path(HALVANE_FIXTURES_DIR) / "korvex" / "gateway.mjs").string()});
    ASSERT_TRUE(test::wait_for_port(port, true, std::chrono::seconds(10)));

    CommandTable table;
    cleanup::register_commands(table);
    auto [ok, value] = call_now(table, f.ctx, "cleanup_korvex", Json::object());
    ASSERT_TRUE(ok);
    const std::string program = fs::canonical(test::system_node()).string();
    EXPECT_EQ(value["success"], false);
    EXPECT_EQ(value["error"], fmt::format("port {} is held by {} (pid {}), which is not the Korvex gateway; it was "
                                          "left running",
                                          port, program, other));
    EXPECT_EQ(f.params_of("cleanup.port_held_by_other"),
              (std::vector<Json>{Json{{"port", port}, {"program", program}, {"pid", other}}}));
    EXPECT_TRUE(f.params_of("cleanup.gateway_killed").empty());
    EXPECT_FALSE(f.params_of("cleanup.install_removed").empty());  // the other steps ran
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(alive(other));
    EXPECT_TRUE(test::wait_for_port(port, true, std::chrono::seconds(1)));
}

// A redeploy keeps the user's configuration: each configuration folder
// (or file, or link) is renamed to a dated backup beside it, whole, and of
// each one's backups the three newest stay.
TEST(Cleanup, ConfigurationIsMovedToDatedBackupsOfWhichThreeStay) {
    CleanupFixture f;
    fs::path home = f.sb.home();
    CommandTable table;
    cleanup::register_commands(table);
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        f.sb.write(home / ".korvex" / "korvex.json", "{\"models\":{\"apiKey\":\"sk-" + std::to_string(round) + "\"}}");
        f.sb.write(home / ".korvex" / "skills" / "mine" / "SKILL.md", "skill");
        f.sb.write(home / ".korvexrc", "rc " + std::to_string(round));
        f.sink->clear();
        auto [ok, value] = call_now(table, f.ctx, "cleanup_korvex", Json::object());
        ASSERT_TRUE(ok) << value;
        EXPECT_FALSE(fs::exists(home / ".korvex"));
        EXPECT_FALSE(fs::exists(home / ".korvexrc"));
        auto backups = config_backup::backups_of(home / ".korvex");
        ASSERT_EQ(backups.size(), static_cast<size_t>(std::min(round, 3)));
        EXPECT_EQ(backups[0].parent_path(), home);
        EXPECT_TRUE(backups[0].filename().string().starts_with(".korvex.backup-")) << backups[0];
        EXPECT_EQ(test::Sandbox::read(backups[0] / "korvex.json"),
                  "{\"models\":{\"apiKey\":\"sk-" + std::to_string(round) + "\"}}");
        EXPECT_EQ(test::Sandbox::read(backups[0] / "skills" / "mine" / "SKILL.md"), "skill");
        if (round >= 3) {
            EXPECT_EQ(test::Sandbox::read(backups[2] / "korvex.json"),
                      "{\"models\":{\"apiKey\":\"sk-" + std::to_string(round - 2) + "\"}}");
        }
        auto rc = config_backup::backups_of(home / ".korvexrc");
        ASSERT_EQ(rc.size(), static_cast<size_t>(std::min(round, 3)));
        EXPECT_EQ(test::Sandbox::read(rc[0]), "rc " + std::to_string(round));
        EXPECT_EQ(f.params_of("cleanup.config_removed"),
                  (std::vector<Json>{Json{{"path", (home / ".korvex").string()}, {"backup", backups[0].string()}},
                                     Json{{"path", (home / ".korvexrc").string()}, {"backup", rc[0].string()}}}));
    }
}

// The clean-up takes out the PATH line it put into the shell start-up files;
// a file that the deployment created for that line and that holds nothing
// else then goes too. The user's own files stay, even empty ones.
TEST(Cleanup, StartUpFilesCreatedForThePathLineGoWithIt) {
    struct Case {
        const char* name;
        std::optional<std::string> profile_before;  // nothing: no file
        std::string added_after;                    // what the user wrote into it meanwhile
        std::optional<std::string> profile_after;
    };
    for (const Case& c : {Case{"no files", std::nullopt, "", std::nullopt}, Case{"the user's empty file", "", "", ""},
                          Case{"the user's own file", "# mine\n", "", "# mine\n"},
                          Case{"ours, then added to", std::nullopt, "alias ll='ls -l'\n", "alias ll='ls -l'\n"}}) {
        SCOPED_TRACE(c.name);
        CleanupFixture f;
        fs::path home = f.sb.home();
        f.sb.set_env("SHELL", std::string("/bin/sh"));
        if (c.profile_before) f.sb.write(home / ".profile", *c.profile_before);
        fs::create_directories(home / "vnqkorvex/tools/node-v20/bin");
        ASSERT_TRUE(user_path::add_to_user_path(f.ctx, (home / "vnqkorvex/tools/node-v20/bin").string()));
        ASSERT_TRUE(fs::exists(home / ".profile"));
        ASSERT_TRUE(fs::exists(home / ".bashrc"));
        if (!c.added_after.empty()) {
            std::string text = test::Sandbox::read(home / ".profile");
            f.sb.write(home / ".profile", text + c.added_after);
        }
        CommandTable table;
        cleanup::register_commands(table);
        ASSERT_TRUE(call_now(table, f.ctx, "cleanup_korvex", Json::object()).first);
        EXPECT_FALSE(fs::exists(home / ".bashrc"));  // created for the line, nothing else in it
        if (!c.profile_after) {
            EXPECT_FALSE(fs::exists(home / ".profile"));
            continue;
        }
        ASSERT_TRUE(fs::exists(home / ".profile"));
        std::string text = test::Sandbox::read(home / ".profile");
        EXPECT_EQ(text.find("halvane: user PATH"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(*c.profile_after)) << text;
    }
}

// The saved install path is deleted after the two fixed folders only when it
// names a folder "vnqkorvex"; it is read before the configuration folder that
// holds it goes, and a folder already named is not counted twice.
TEST(Cleanup, SavedInstallPathIsACandidateOnlyWhenNamedVnqkorvex) {
    struct Case {
        std::string saved;                   // relative to the sandbox root; "~" for the home folder's
        std::string folder;                  // the folder that exists there
        std::optional<std::string> removed;  // the candidate shown and deleted, if any
    };
    const std::vector<Case> cases = {
        {"apps/vnqkorvex", "apps/vnqkorvex", "apps/vnqkorvex"}, {"apps/vnqkorvex/", "apps/vnqkorvex", "apps/vnqkorvex"},
        {"apps/mydata", "apps/mydata", std::nullopt},           {"apps/vnqkorvex/..", "apps", std::nullopt},
        {"apps/vnqkorvex2", "apps/vnqkorvex2", std::nullopt},
    };
    for (const auto& c : cases) {
        CleanupFixture f;
        SCOPED_TRACE(c.saved);
        fs::path root = f.sb.root();
        f.sb.write(root / c.folder / "keep-or-not.txt", "x");
        ASSERT_TRUE(config::save_install_path(test::paths(), (root / c.saved).string()));
        cleanup::cleanup_korvex(f.ctx);
        auto installs = f.params_of("cleanup.install_removed");
        if (c.removed) {
            ASSERT_EQ(installs.size(), 1u);
            EXPECT_EQ(installs[0]["path"], (root / *c.removed).string());
            EXPECT_FALSE(fs::exists(root / c.folder));
        } else {
            EXPECT_TRUE(installs.empty());
            EXPECT_TRUE(fs::exists(root / c.folder / "keep-or-not.txt"));
        }
        EXPECT_FALSE(fs::exists(f.sb.home() / ".korvex"));  // the configuration folder went first
    }

    // The saved path is the home folder's own: one candidate, counted once.
    CleanupFixture f;
    f.sb.write(f.sb.home() / "vnqkorvex" / "x.txt", "x");
    EXPECT_EQ(cleanup::cleanup_install_dirs(f.ctx, (f.sb.home() / "vnqkorvex" / "").string()), 1u);
    EXPECT_EQ(f.params_of("cleanup.install_removed").size(), 1u);
}

// Without a usable home folder the folder steps touch nothing: a relative
// HOME would otherwise aim them at the current folder.
TEST(Cleanup, NoUsableHomeMeansNoFolderWork) {
    for (const char* home : {"", "relative/home"}) {
        CleanupFixture f;
        SCOPED_TRACE(home);
        fs::create_directories(f.sb.root() / "sysdrive" / "vnqkorvex");
        f.sb.set_env("HOME", std::string(home));  // what the children see
        f.ctx.paths.home = home;                  // what our own code sees
        EXPECT_EQ(cleanup::cleanup_npm_global(f.ctx), 0u);
        EXPECT_EQ(cleanup::cleanup_config_dirs(f.ctx), 0u);
        EXPECT_EQ(cleanup::cleanup_install_dirs(f.ctx), 0u);
        EXPECT_TRUE(f.sink->log_lines().empty());
        EXPECT_TRUE(fs::exists(f.sb.root() / "sysdrive" / "vnqkorvex"));
    }
}

TEST(Cleanup, PathStepLeavesUnreadableStoreAndCleanValueUntouched) {
    CleanupFixture f;
    ASSERT_TRUE(platform::write_user_path(test::paths(), "/a;/b", platform::RegType::String));
    fs::path store = std::getenv("HALVANE_REGISTRY_FILE");
    auto before = fs::last_write_time(store);
    EXPECT_EQ(cleanup::cleanup_path_entries(f.ctx), 0u);
    EXPECT_EQ(fs::last_write_time(store), before);

    f.sb.write(store, "{ not json");
    EXPECT_EQ(cleanup::cleanup_path_entries(f.ctx), 0u);
    EXPECT_EQ(test::Sandbox::read(store), "{ not json");
    EXPECT_EQ(f.sink->log_keys(), (std::vector<std::string>{"cleanup.no_path", "cleanup.path_unreadable"}));
}

}  // namespace
}  // namespace halvane
