/*
 * Checks the desktop entry that starts the program at login. Enabling writes the entry, disabling
 * removes it, and the enabled state is read back after each step. The Exec line is also tested
 * alone, since quoting depends on the path only.
 */
#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace halvane::platform {
namespace {

TEST(Autostart, EntryWithMinimizedIsWrittenAndRemoved) {
    test::Sandbox sb;
    ASSERT_EQ(is_autostart_enabled(test::paths()).value(), false);
    ASSERT_TRUE(enable_autostart(test::paths(), "/opt/Hal vane/halvane"));
    auto path = autostart_entry_path(test::paths()).value();
    EXPECT_EQ(path.parent_path().filename(), "autostart");
    auto text = test::Sandbox::read(path);
    EXPECT_NE(text.find("Exec=\"/opt/Hal vane/halvane\" --minimized\n"), std::string::npos) << text;
    EXPECT_TRUE(is_autostart_enabled(test::paths()).value());
    ASSERT_TRUE(disable_autostart(test::paths()));
    EXPECT_FALSE(is_autostart_enabled(test::paths()).value());
    EXPECT_TRUE(disable_autostart(test::paths()));  // already off
}

TEST(Autostart, ExecQuoting) {
    EXPECT_EQ(autostart_exec_line("/a/b").value(), "\"/a/b\" --minimized");
    // Desktop-entry quoting, then key-file escaping of the backslashes.
    EXPECT_EQ(autostart_exec_line("/a/$x\"y`z").value(), "\"/a/\\\\$x\\\\\"y\\\\`z\" --minimized");
    // One backslash becomes two by quoting, and each of those two by escaping: four in the file.
    EXPECT_EQ(autostart_exec_line("/a/b\\c").value(), "\"/a/b\\\\\\\\c\" --minimized");
    // A single % would begin a field code.
    EXPECT_EQ(autostart_exec_line("/a/100%").value(), "\"/a/100%%\" --minimized");
    // A line break would start a second key in the file.
    EXPECT_FALSE(autostart_exec_line("/a/b\nExec=evil"));
    EXPECT_FALSE(autostart_exec_line("relative/path"));
}

}  // namespace
}  // namespace halvane::platform
