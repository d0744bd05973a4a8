/*
 * Exercises listing and removing systemd user units in a sandbox home, with PATH pointed at a fake
 * systemctl or at an empty folder. Each test builds unit files and links under the fixture's units
 * folder, calls the platform functions, then checks what is left on disk and, for removal, what
 * the log recorded.
 */
#include "platform/user_services.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace halvane {
namespace {

namespace fs = std::filesystem;

struct UnitsFixture {
    // Declared first because the two paths below are initialised from it.
    test::Sandbox sb;
    fs::path units = sb.home() / ".config" / "systemd" / "user";
    fs::path log = sb.root() / "systemctl.log";

    // systemctl is always the recording fake here (or absent): the real
    // user manager is never asked.
    explicit UnitsFixture(bool with_systemctl = true) {
        fs::path empty = sb.root() / "no-programs";
        fs::create_directories(empty);
        // The fixture folder comes first, so its systemctl is found ahead of one in the system
        // folders.
        sb.set_env("PATH",
                   with_systemctl ? std::string(HALVANE_FIXTURES_DIR "/systemctl:/usr/bin:/bin") : empty.string());
        sb.set_env("FAKE_SYSTEMCTL_LOG", log.string());
    }
};

TEST(UserServices, ListsUnitFilesAndLinksButNotFolders) {
    UnitsFixture f;
    f.sb.write(f.units / "korvex-gateway.service", "[Unit]\n");
    f.sb.write(f.units / "other.timer", "[Unit]\n");
    fs::create_directories(f.units / "default.target.wants");
    // The target does not exist: a dangling link still counts as a unit.
    fs::create_symlink(f.sb.root() / "elsewhere.service", f.units / "linked.service");

    auto names = platform::list_user_units(test::paths());
    ASSERT_TRUE(names);
    // Sorted so that the check does not depend on directory order.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"korvex-gateway.service", "linked.service", "other.timer"}));

    // A missing units folder gives an empty list, not an error.
    fs::remove_all(f.units);
    ASSERT_TRUE(platform::list_user_units(test::paths()));
    EXPECT_TRUE(platform::list_user_units(test::paths())->empty());
}

TEST(UserServices, RemoveStopsDisablesDeletesAndReloads) {
    UnitsFixture f;
    fs::path outside = f.sb.root() / "outside.service";
    f.sb.write(outside, "[Unit]\n");
    f.sb.write(f.units / "other.service", "[Unit]\n");
    // The unit is itself a link, so removal must delete the link and leave the outside file.
    fs::create_symlink(outside, f.units / "korvex-node.service");
    fs::create_directories(f.units / "default.target.wants");
    fs::create_symlink(f.units / "korvex-node.service", f.units / "default.target.wants" / "korvex-node.service");
    fs::create_symlink(f.units / "other.service", f.units / "default.target.wants" / "other.service");

    ASSERT_TRUE(platform::remove_user_unit(test::paths(), "korvex-node.service"));
    // The exact match also fixes the order: stop, then disable, then reload.
    EXPECT_EQ(test::Sandbox::read(f.log),
              "--user stop korvex-node.service\n--user disable korvex-node.service\n--user daemon-reload\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.units / "korvex-node.service")));
    // Plain exists would follow this link to the deleted unit and report false even if the link
    // were left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.units / "default.target.wants" / "korvex-node.service")));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(f.units / "other.service"));
    EXPECT_TRUE(fs::is_symlink(f.units / "default.target.wants" / "other.service"));

    // A name that climbs out of the units folder is refused.
    EXPECT_FALSE(platform::remove_user_unit(test::paths(), "../other.service"));
    EXPECT_TRUE(fs::exists(f.units / "other.service"));
}

TEST(UserServices, RemoveWorksWithoutSystemctl) {
    UnitsFixture f(false);
    f.sb.write(f.units / "korvex-gateway.service", "[Unit]\n");
    ASSERT_TRUE(platform::remove_user_unit(test::paths(), "korvex-gateway.service"));
    EXPECT_FALSE(fs::exists(f.units / "korvex-gateway.service"));
    // No log file means that the fake was not run either.
    EXPECT_FALSE(fs::exists(f.log));
}

}  // namespace
}  // namespace halvane
