#include <gtest/gtest.h>

#include "commands/system.hpp"
#include "core/dispatcher.hpp"
#include "core/flags.hpp"
#include "platform/disks.hpp"
#include "platform/opener.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

using test::Sandbox;

using test::call_command;

TEST(TrivialCommands, ConstantsAndFlags) {
    // The quote and the line break must come back unchanged; the comparison is between JSON
    // values, so escaping in the serialised text plays no part.
    EXPECT_EQ(call_command("greet", Json{{"name", "a\"b\nc"}}).second, OJson("Hello, a\"b\nc! Welcome to Korvex!"));
    EXPECT_EQ(call_command("greet", Json{{"name", ""}}).second, OJson("Hello, ! Welcome to Korvex!"));
    EXPECT_EQ(call_command("get_app_version").second, OJson("1.3.6"));
    // rfind with position 0 can only match at the start, so a result of 0 means the key begins
    // with "linux-"; the rest depends on the machine.
    EXPECT_EQ(call_command("get_platform_key").second.get<std::string>().rfind("linux-", 0), 0u);
    EXPECT_EQ(call_command("is_devtools_enabled").second, OJson(false));
    EXPECT_EQ(call_command("is_skip_npm_install").second, OJson(false));
    EXPECT_TRUE(call_command("request_exit").second.is_null());
    // Asking a second time is allowed and answers the same null.
    EXPECT_TRUE(call_command("request_exit").second.is_null());
    EXPECT_TRUE(flags::exit_requested.load());
    EXPECT_TRUE(call_command("cancel_download").second.is_null());
    // exchange reads the flag and clears it in one step, so a later test in this process does not
    // start with a cancelled download.
    EXPECT_TRUE(flags::download_cancelled.exchange(false));
    flags::exit_requested = false;
}

TEST(QuickCommands, HomeFolder) {
    Sandbox sb;
    // Both variables are set at first to show that HOME wins; USERPROFILE counts only once HOME is
    // gone.
    sb.set_env("USERPROFILE", "/elsewhere");
    EXPECT_EQ(call_command("get_home_dir").second, OJson(sb.home().string()));
    sb.set_env("HOME", std::nullopt);
    EXPECT_EQ(call_command("get_home_dir").second, OJson("/elsewhere"));
    sb.set_env("USERPROFILE", std::nullopt);
    EXPECT_EQ(call_command("get_home_dir").second, OJson("Failed to get user home directory"));
}

TEST(QuickCommands, DiskListSortedByFreeSpaceWithoutRemovables) {
    Sandbox sb;
    sb.set_env("HOME", "/");  // the home folder on the root file system, which the list holds
    Context ctx = test::context();
    ctx.mounts = [] {
        return std::vector<platform::DiskEntry>{
            {"/", 100, 50, false},    {"/data", 400, 200, false}, {"/media/usb", 900, 900, true},
            {"/srv", 100, 50, false}, {"", 10, 10, false},
        };
    };
    auto r = call_command("get_disk_info", Json::object(), ctx);
    // The answer is a string holding JSON, compared character by character, so key order counts
    // too. /media/usb has the most free space but is removable and drops out, as does the entry
    // without a mount point. /data leads with 200, and the tie at 50 puts / before /srv.
    EXPECT_EQ(r.second.get<std::string>(), R"([{"free_bytes":200,"mount_point":"/data","total_bytes":400},)"
                                           R"({"free_bytes":50,"mount_point":"/","total_bytes":100},)"
                                           R"({"free_bytes":50,"mount_point":"/srv","total_bytes":100}])");
    // No mounts listed (a container): the root file system is still there.
    ctx.mounts = [] { return std::vector<platform::DiskEntry>{}; };
    auto only_root = Json::parse(call_command("get_disk_info", Json::object(), ctx).second.get<std::string>());
    ASSERT_EQ(only_root.size(), 1u) << only_root.dump();
    EXPECT_EQ(only_root[0]["mount_point"], "/");
    // The size comes from the real file system, so the test can only ask for more than zero.
    EXPECT_GT(only_root[0]["total_bytes"].get<uint64_t>(), 0u);
}

TEST(QuickCommands, RealDiskListHoldsTheRootFileSystem) {
    auto disks = platform::list_disks(Paths::from_environment());
    bool has_root = false;
    for (auto& d : disks) has_root |= d.mount_point == "/";
    // Also where / is an overlay or a container's root.
    EXPECT_TRUE(has_root);
    for (auto& d : disks) EXPECT_GE(d.total_bytes, d.free_bytes);
}

TEST(QuickCommands, OpenDirectory) {
    Sandbox sb;
    std::vector<std::string> opened;
    Context ctx = test::context();
    ctx.open = [&](const std::string& t) -> std::expected<void, std::string> {
        opened.push_back(t);
        // Looks for "fail" in the whole path, so the sandbox's own root must not contain that word
        // or opening the home folder would fail as well.
        if (t.find("fail") != std::string::npos) return std::unexpected("no handler for this folder");
        return {};
    };
    auto missing = (sb.root() / "missing dir").string();
    EXPECT_EQ(call_command("open_directory", Json{{"path", missing}}, ctx).second,
              OJson("Directory does not exist: " + missing));
    EXPECT_TRUE(call_command("open_directory", Json{{"path", sb.home().string()}}, ctx).second.is_null());
    // NUL would open the folder before it.
    EXPECT_EQ(call_command("open_directory", Json{{"path", sb.home().string() + std::string("\0/x", 3)}}, ctx).second,
              OJson("invalid args `path` for command `open_directory`: invalid value: a string with a NUL character, "
                    "expected a string without NUL characters"));
    std::filesystem::create_directories(sb.root() / "fail");
    EXPECT_EQ(call_command("open_directory", Json{{"path", (sb.root() / "fail").string()}}, ctx).second,
              OJson("no handler for this folder"));
    // Only two paths reached the opener: the missing folder and the path with a NUL were turned
    // away before ctx.open was called.
    EXPECT_EQ(opened, (std::vector<std::string>{sb.home().string(), (sb.root() / "fail").string()}));
}

TEST(QuickCommands, RealOpenerRunsXdgOpenWithAnArgv) {
    Sandbox sb;
    // A fake xdg-open records its arguments; a path with shell characters
    // arrives as one argument.
    auto bin = sb.root() / "bin";
    // Writes one line per argument, so a path split at its space would leave two lines in the log
    // instead of one.
    sb.write(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$XDG_OPEN_LOG\"; done\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // The fake's folder comes first so that it is found ahead of an xdg-open installed on the
    // machine.
    sb.set_env("PATH", bin.string() + ":/usr/bin:/bin");
    sb.set_env("XDG_OPEN_LOG", (sb.root() / "opened.txt").string());
    auto odd = sb.root() / "a b;$(touch x)";
    std::filesystem::create_directories(odd);
    Context ctx = test::context();
    ctx.open = platform::open_with_default;
    EXPECT_TRUE(call_command("open_directory", Json{{"path", odd.string()}}, ctx).first);
    // Read straight after the call without polling, so this relies on the opener returning only
    // once the script has written its line.
    EXPECT_EQ(Sandbox::read(sb.root() / "opened.txt"), odd.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(sb.root() / "x"));
}

}  // namespace
}  // namespace halvane
