/*
 * Checks how a deployed korvex tool is located on disk: its Node folder, its entry script, the
 * folder for the shim, and the PATH handed to child processes. Each test builds a layout inside a
 * sandbox, sets PATH where it matters, and compares what the finders return with the paths it
 * created. resolve_korvex needs both an entry and a usable node, so several tests remove one of
 * the two to see which answers change.
 */
#include "services/korvex_sdk/discovery.hpp"

#include <gtest/gtest.h>

#include "commands/korvex_sdk/gateway.hpp"
#include "core/dispatcher.hpp"
#include "services/korvex_sdk/gateway.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane::korvex_sdk {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

// Asks through the command table rather than calling a finder, so the registration and the JSON
// answer are covered too. The table and context are built anew on each call, which lets a test ask
// again after changing the files.
bool deployed_answer() {
    CommandTable table;
    register_discovery_commands(table);
    auto [ok, value] = call_now(table, test::context(), "is_korvex_deployed", Json::object());
    EXPECT_TRUE(ok);
    return value.get<bool>();
}

TEST(Discovery, NothingDeployedFindsNothingAndKeepsPath) {
    Sandbox sb;
    sb.set_env("PATH", "/usr/bin:/bin");
    EXPECT_FALSE(find_deployed_node_dir(test::paths()));
    EXPECT_FALSE(find_korvex_entry(test::paths()));
    EXPECT_FALSE(shim_bin_dir(test::paths()));
    EXPECT_FALSE(resolve_korvex(test::paths()));
    EXPECT_EQ(child_path_env(test::paths()), "/usr/bin:/bin");
    EXPECT_FALSE(deployed_answer());
}

TEST(Discovery, OnlyQualifyingNodeFoldersCount) {
    Sandbox sb;
    fs::path tools = sb.home() / "vnqkorvex" / "tools";
    fs::create_directories(tools / "node-a");     // neither node.exe nor bin/node
    sb.write(tools / "node-b" / "node.exe", "");  // Windows layout
    sb.write(tools / "Node-c" / "node.exe", "");  // wrong case: never considered
    sb.write(tools / "node-x", "a file, not a folder");
    // Of the four candidates only node-b passes: the name prefix is matched case-sensitively, the
    // candidate must be a folder, and it must hold a node program.
    EXPECT_EQ(find_deployed_node_dir(test::paths()), tools / "node-b");
}

TEST(Discovery, UnixLayoutSuppliesNodeAndLeadsChildPath) {
    Sandbox sb;
    auto l = test::make_korvex_layout(sb);
    sb.set_env("PATH", "/usr/bin");
    EXPECT_EQ(find_deployed_node_dir(test::paths()), l.node_dir);
    // The deployed folder goes before the inherited PATH, so a child finds the deployed node ahead
    // of one in /usr/bin.
    EXPECT_EQ(child_path_env(test::paths()), l.node_dir.string() + ":/usr/bin");
    auto pieces = resolve_korvex(test::paths());
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->node, l.node);
    EXPECT_EQ(pieces->entry, l.entry);
    auto shim = shim_bin_dir(test::paths());
    ASSERT_TRUE(shim);
    EXPECT_EQ(shim->folder, l.node_dir);
    EXPECT_TRUE(shim->is_node_dir);
    EXPECT_TRUE(deployed_answer());
}

TEST(Discovery, WindowsLayoutTakesNodeFromPath) {
    Sandbox sb;
    auto l = test::make_korvex_layout(sb, {.with_node = false});
    sb.write(l.tools / "node-v20.0.0-win-x64" / "node.exe", "");
    fs::path bin = sb.root() / "pathbin";
    sb.write(bin / "node", "#!/bin/sh\n");
    sb.set_env("PATH", bin.string());
    // The folder still counts as deployed because it holds node.exe, but it has no bin/node to run
    // here. That is why the node resolved below comes from PATH instead.
    EXPECT_EQ(find_deployed_node_dir(test::paths()), l.tools / "node-v20.0.0-win-x64");
    auto pieces = resolve_korvex(test::paths());
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->node, bin / "node");
}

TEST(Discovery, GlobalInstallEntryIsTheFallBack) {
    Sandbox sb;
    auto l = test::make_korvex_layout(sb, {.with_entry = false});
    // A node folder without an entry script is not a deployment. Adding the script under
    // node_modules is the only change before the answer turns true.
    EXPECT_FALSE(deployed_answer());
    sb.write(l.node_dir / "node_modules" / "korvex" / "korvex.mjs", "");
    EXPECT_EQ(find_korvex_entry(test::paths()), l.node_dir / "node_modules" / "korvex" / "korvex.mjs");
    EXPECT_TRUE(deployed_answer());
}

TEST(Discovery, UnsetPathGivesNoSystemNodeAndNoEmptyEntry) {
    Sandbox sb;
    // Removes the variable, which is a different case from an empty value: there is nothing to
    // append after the node folder.
    sb.set_env("PATH", std::nullopt);
    EXPECT_FALSE(find_node_in_path());
    EXPECT_EQ(child_path_env(test::paths()), "");
    auto l = test::make_korvex_layout(sb);
    // No trailing separator: an empty entry would search the working folder.
    EXPECT_EQ(child_path_env(test::paths()), l.node_dir.string());
}

TEST(Discovery, EntryWithoutAnyNodeIsIncomplete) {
    Sandbox sb;
    test::make_korvex_layout(sb, {.with_node = false});
    // Points PATH at a folder this test never creates, so a node installed on the test machine
    // cannot complete the pair and hide the missing piece.
    sb.set_env("PATH", (sb.root() / "empty").string());
    EXPECT_TRUE(find_korvex_entry(test::paths()));
    EXPECT_FALSE(resolve_korvex(test::paths()));
}

TEST(Discovery, ShimGoesBesideToolsWithoutNodeAndFollowsInstallPath) {
    Sandbox sb;
    fs::path inst = sb.root() / "inst";
    test::make_korvex_layout(sb, {.with_node = false, .with_entry = false, .install_dir = inst});
    auto shim = shim_bin_dir(test::paths());
    ASSERT_TRUE(shim);
    // With no node folder to hold the shim, a bin folder directly under the custom install path is
    // chosen, and is_node_dir tells the caller which of the two it got.
    EXPECT_EQ(shim->folder, inst / "bin");
    EXPECT_FALSE(shim->is_node_dir);
}

}  // namespace
}  // namespace halvane::korvex_sdk
