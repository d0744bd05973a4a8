#include "platform/sysinfo.hpp"
#include "platform/disks.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

#include "support/sandbox.hpp"

namespace halvane::platform {
namespace {

TEST(SysInfo, CpuTicksSkipTheSummaryLineAndCountGuestTimeOnce) {
    const char* text =
        "cpu  100 0 100 800 0 0 0 0 50 0\n"
        "cpu0 10 1 2 80 4 1 1 1 7 0\n"
        "cpu1 5 0 5 90\n"  // an old kernel with fewer columns
        "cpux not a cpu\n"
        "intr 12345\n";
    auto cpus = parse_cpu_ticks(text);
    ASSERT_EQ(cpus.size(), 2u);
    EXPECT_EQ(cpus[0].busy, 10u + 1 + 2 + 1 + 1 + 1);  // guest (7) is inside user already
    EXPECT_EQ(cpus[0].idle, 80u + 4);
    EXPECT_EQ(cpus[1].busy, 10u);
    EXPECT_EQ(cpus[1].idle, 90u);
}

TEST(SysInfo, CpuUsageBetweenReadings) {
    using V = std::vector<CpuTicks>;
    struct Case {
        const char* what;
        V before, after;
        double want;
    };
    const Case cases[] = {
        {"one cpu at full load", {{100, 100}}, {{300, 100}}, 100.0},
        {"two cpus, mean of both", {{0, 0}, {0, 0}}, {{50, 50}, {0, 100}}, 25.0},
        {"no ticks elapsed", {{10, 10}}, {{10, 10}}, 0.0},
        {"counters ran backwards", {{500, 500}}, {{100, 100}}, 0.0},
        {"a cpu appeared between readings", {{0, 0}}, {{100, 0}, {100, 0}}, 50.0},
        {"no cpus", {}, {}, 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(cpu_usage_between(c.before, c.after), c.want) << c.what;
}

TEST(SysInfo, MemoryFigures) {
    auto m = parse_memory("MemTotal:       16000 kB\nMemFree:  1000 kB\nMemAvailable:   4000 kB\nBuffers: 1 kB\n");
    EXPECT_EQ(m.total_bytes, 16000u * 1024);
    EXPECT_EQ(m.available_bytes, 4000u * 1024);
    // Without the available figure it is estimated from free, buffers and cache.
    m = parse_memory("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 30 kB\n");
    EXPECT_EQ(m.available_bytes, 150u * 1024);
    EXPECT_EQ(parse_memory("").total_bytes, 0u);

    auto real = read_memory();
    EXPECT_GT(real.total_bytes, 0u);
    EXPECT_LE(real.available_bytes, real.total_bytes);
}

TEST(SysInfo, DiskSpaceOfAPathNotYetCreatedIsItsParentDisk) {
    test::Sandbox sb;
    auto existing = disk_space_of(sb.home());
    auto missing = disk_space_of(sb.home() / ".korvex" / "not" / "yet");
    ASSERT_TRUE(existing);
    ASSERT_TRUE(missing);
    EXPECT_GT(existing->total_bytes, 0u);
    EXPECT_EQ(missing->total_bytes, existing->total_bytes);
    EXPECT_LE(existing->available_bytes, existing->total_bytes);
}

TEST(SysInfo, DiskListAndDiskSpaceAgree) {
    // Never empty: the file systems of "/" and the home folder are always
    // listed (below), on a machine without block devices too.
    auto disks = list_disks(Paths::from_environment());
    ASSERT_FALSE(disks.empty());
    for (const auto& d : disks) {
        auto space = disk_space_of(d.mount_point);
        ASSERT_TRUE(space) << d.mount_point;
        EXPECT_EQ(d.total_bytes, space->total_bytes) << d.mount_point;
        // Both are the space available to the user; other writers may move it a little between the two readings.
        uint64_t diff = d.free_bytes > space->available_bytes ? d.free_bytes - space->available_bytes
                                                              : space->available_bytes - d.free_bytes;
        EXPECT_LE(diff, d.total_bytes / 1000 + (64u << 20)) << d.mount_point;
    }
}

// A container or overlay root mounts nothing from a block device: the file
// systems of "/" and of the home folder are still listed, once each.
TEST(SysInfo, DiskListAlwaysHoldsTheRootAndHomeFileSystems) {
    test::Sandbox sb;
    struct stat root_st {
    }, home_st{};
    ASSERT_EQ(::stat("/", &root_st), 0);
    ASSERT_EQ(::stat(sb.home().c_str(), &home_st), 0);
    auto root_space = disk_space_of("/");
    auto home_space = disk_space_of(sb.home());
    ASSERT_TRUE(root_space && home_space);
    const uint64_t root_dev = root_st.st_dev, home_dev = home_st.st_dev;

    auto disks = list_disks(Paths::from_environment(), {});
    std::set<uint64_t> devices;
    for (const auto& d : disks) EXPECT_TRUE(devices.insert(d.device).second) << "twice: " << d.mount_point;
    const DiskEntry* root = nullptr;
    const DiskEntry* home = nullptr;
    for (const auto& d : disks) {
        if (d.device == root_dev) root = &d;
        if (d.device == home_dev) home = &d;
    }
    ASSERT_TRUE(root && home);
    EXPECT_EQ(root->mount_point, "/");
    EXPECT_EQ(root->total_bytes, root_space->total_bytes);
    EXPECT_EQ(home->total_bytes, home_space->total_bytes);
    EXPECT_LE(home->free_bytes, home->total_bytes);
    EXPECT_TRUE(sb.home().string().starts_with(home->mount_point)) << home->mount_point;
    EXPECT_EQ(disks.size(), root_dev == home_dev ? 1u : 2u);

    // Mounts that list both (by device, or "/" by its folder) get nothing added.
    disks =
        list_disks(Paths::from_environment(), {{"/srv", 10, 5, false, root_dev}, {"/data", 20, 5, false, home_dev}});
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].total_bytes, 10u);
    EXPECT_EQ(disks[1].total_bytes, 20u);
    size_t roots = 0;
    for (const auto& d : list_disks(Paths::from_environment(), {{"/", 10, 5, false, 0}})) roots += d.mount_point == "/";
    EXPECT_EQ(roots, 1u);
}

TEST(SysInfo, DistributionNameFromOsRelease) {
    const std::pair<const char*, const char*> cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
        {"# comment\nNAME='Arch Linux'\n", "Arch Linux"},
        {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
        {"", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_os_release(text), want) << text;
}

}  // namespace
}  // namespace halvane::platform
