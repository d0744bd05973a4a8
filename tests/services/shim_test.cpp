/*
 * Tests the launchers that start korvex.mjs under Node.js: the Windows text is compared byte for
 * byte, the POSIX script is written to disk and run. A flag decides whether the launcher uses the
 * node in its own folder or the one on PATH. write_shim is given the entry script, while
 * create_shim has to find it and fails before touching the disk if there is none. Removal takes
 * away the launcher and leaves its folder.
 */
#include "services/shim.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

namespace fs = std::filesystem;

TEST(ShimText, WindowsBatchFileByteForByte) {
    struct Case {
        bool node_beside;
        std::string entry;
        std::string expected;
    } cases[] = {
        {true, "C:\\Users\\a b\\vnqkorvex\\tools\\korvex\\package\\korvex.mjs",
         "@echo off\r\n\"%~dp0node.exe\" --disable-warning=ExperimentalWarning "
         "\"C:\\Users\\a b\\vnqkorvex\\tools\\korvex\\package\\korvex.mjs\" %*\r\n"},
        {false, "D:\\k\\korvex.mjs",
         "@echo off\r\nnode --disable-warning=ExperimentalWarning \"D:\\k\\korvex.mjs\" %*\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(shim::windows_shim_text(c.node_beside, c.entry), c.expected);
}

// The POSIX launcher runs for real: an entry path full of shell syntax stays
// one literal argument, and every argument reaches the script unchanged.
TEST(ShimScript, RunsEntryWithArgumentsVerbatim) {
    test::Sandbox sb;
    // The apostrophe would end a single-quoted string, and the $( ) and backtick parts would run
    // as commands inside double quotes, so naive quoting of either kind breaks on this path.
    fs::path entry = sb.root() / "it's $(echo x) `y` \"q\"" / "korvex.mjs";
    sb.write(entry, "console.log(JSON.stringify(process.argv.slice(2)));\n");

    for (bool beside : {true, false}) {
        SCOPED_TRACE(beside);
        fs::path folder = sb.root() / (beside ? "node-bin" : "plain-bin");
        fs::create_directories(folder);
        // PATH is set to a useless folder for this round, so the launcher works only if it finds
        // this link beside itself.
        if (beside) fs::create_symlink(test::system_node(), folder / "node");
        ASSERT_TRUE(shim::write_shim(folder, beside, entry));

        struct stat st {};
        ASSERT_EQ(::stat((folder / "korvex").c_str(), &st), 0);
        // The mask includes the setuid, setgid and sticky bits, so the mode must be exactly 0755.
        EXPECT_EQ(st.st_mode & 07777, 0755u);

        platform::SpawnOptions opts;
        // These arguments would show splitting at the space, expansion of the variable, or node
        // taking --version for itself instead of passing it to the script.
        opts.argv = {(folder / "korvex").string(), "a b", "$HOME", "--version"};
        // Without the node beside it, node comes from PATH.
        opts.path_env =
            beside ? std::string("/nonexistent") : test::system_node().parent_path().string() + ":/usr/bin:/bin";
        auto r = platform::run_capture(opts);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->success()) << r->err;
        EXPECT_EQ(r->out, "[\"a b\",\"$HOME\",\"--version\"]\n");
    }
}

TEST(ShimScript, OverwritesEarlierLauncherAndRestoresMode) {
    test::Sandbox sb;
    fs::path folder = sb.root() / "bin";
    sb.write(folder / "korvex", "old\n");
    // Mode 0600 has no execute bit. Rewriting a file in place keeps its mode, so the launcher
    // could not be run unless the mode is set as well.
    fs::permissions(folder / "korvex", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(shim::write_shim(folder, false, "/new/korvex.mjs"));
    EXPECT_EQ(test::Sandbox::read(folder / "korvex"), shim::posix_shim_text(false, "/new/korvex.mjs"));
    EXPECT_EQ(fs::status(folder / "korvex").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
}

TEST(ShimScript, CreateWithoutEntryScriptCreatesNothing) {
    test::Sandbox sb;
    fs::path folder = sb.root() / "not" / "yet";
    auto r = shim::create_shim(test::paths(), folder, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "找不到 korvex.mjs，请确认 Korvex 已完成部署");
    // Looking at the outer folder shows that not even a parent of the target was created.
    EXPECT_FALSE(fs::exists(sb.root() / "not"));
}

TEST(ShimScript, RemoveKeepsFolderAndToleratesMissingFile) {
    test::Sandbox sb;
    fs::path folder = sb.root() / "bin";
    ASSERT_TRUE(shim::write_shim(folder, false, "/e/korvex.mjs"));
    EXPECT_TRUE(shim::shim_exists(folder));
    EXPECT_TRUE(shim::remove_shim(folder));
    EXPECT_FALSE(shim::shim_exists(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    // Removing a launcher that is already gone counts as success, so the call can be repeated.
    EXPECT_TRUE(shim::remove_shim(folder));
}

}  // namespace
}  // namespace halvane
