#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

size_t temporaries_of(const fs::path& dir, const std::string& base) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.rfind("." + base + ".", 0) == 0 && name.size() == base.size() + 2 + 16 + 4 && name.ends_with(".tmp"))
            ++n;
    }
    return n;
}

// A descriptor is closed exactly once: when its last owner goes, on reset or
// close, never after release or a move away.
TEST(UniqueFd, OwnershipEndsInOneClose) {
    auto is_open = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    int raw = -1;
    {
        platform::UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(a);
        raw = a.get();
        platform::UniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        platform::UniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    platform::UniqueFd d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int kept = d.release();
    EXPECT_FALSE(d);
    EXPECT_TRUE(is_open(kept));
    d.reset(kept);
    EXPECT_EQ(d.close(), 0);
    EXPECT_FALSE(is_open(kept));
    EXPECT_EQ(d.close(), 0);  // nothing held: nothing closed

    platform::UniqueFd e(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int first = e.get();
    e.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));  // opened before the old one is closed
    ASSERT_NE(e.get(), first);
    EXPECT_FALSE(is_open(first));
    EXPECT_TRUE(is_open(e.get()));
}

TEST(AtomicWrite, StaleTemporariesOfThatFileAreRemovedOthersKept) {
    Sandbox sb;
    auto dir = sb.root() / "cfg";
    fs::create_directories(dir);
    for (const char* name : {".korvex.json.0123456789abcdef.tmp", ".korvex.json.fedcba9876543210.tmp"})
        sb.write(dir / name, "{\"half\":");
    // Not ours: a different file's temporary and names of another shape.
    for (const char* name :
         {".other.json.0123456789abcdef.tmp", ".korvex.json.tmp", "korvex.json.0123456789abcdef.tmp"})
        sb.write(dir / name, "keep");
    ASSERT_TRUE(write_file_atomic(dir / "korvex.json", "{}", 0600));
    EXPECT_EQ(temporaries_of(dir, "korvex.json"), 0u);
    for (const char* name :
         {".other.json.0123456789abcdef.tmp", ".korvex.json.tmp", "korvex.json.0123456789abcdef.tmp"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(Sandbox::read(dir / "korvex.json"), "{}");
}

TEST(AtomicWrite, SymbolicLinksAreWrittenThrough) {
    Sandbox sb;
    auto real_dir = sb.root() / "dotfiles";
    auto dir = sb.root() / "cfg";
    fs::create_directories(real_dir);
    fs::create_directories(dir);
    sb.write(real_dir / "korvex.json", "{}");
    ::chmod((real_dir / "korvex.json").c_str(), 0640);
    // A chain: cfg/korvex.json -> cfg/middle.json -> ../dotfiles/korvex.json (relative).
    fs::create_symlink("../dotfiles/korvex.json", dir / "middle.json");
    fs::create_symlink(dir / "middle.json", dir / "korvex.json");
    ASSERT_TRUE(write_file_atomic(dir / "korvex.json", "{\"a\": 1}", 0600));
    EXPECT_TRUE(fs::is_symlink(dir / "korvex.json"));
    EXPECT_TRUE(fs::is_symlink(dir / "middle.json"));
    EXPECT_EQ(Sandbox::read(real_dir / "korvex.json"), "{\"a\": 1}");
    EXPECT_EQ(fs::status(real_dir / "korvex.json").permissions() & fs::perms::mask, fs::perms(0640));
    // A dangling link gets its target created.
    fs::create_symlink("../dotfiles/new.json", dir / "new.json");
    ASSERT_TRUE(write_file_atomic(dir / "new.json", "1"));
    EXPECT_TRUE(fs::is_symlink(dir / "new.json"));
    EXPECT_EQ(Sandbox::read(real_dir / "new.json"), "1");
}

// A child rewrites two configuration files without pause; it is killed at a
// random moment, 500 times. Every file must still parse, keep its mode, and
// leave at most one temporary behind.
TEST(AtomicWriteSlow, KilledWritersLeaveWholeFilesAndNoPileOfTemporaries) {
    Sandbox sb;
    auto dir = sb.root() / "cfg";
    fs::create_directories(dir);
    const std::vector<std::pair<fs::path, unsigned>> files = {{dir / "korvex.json", 0600},
                                                              {dir / "settings.json", 0644}};
    std::string big = "{\"pad\": \"" + std::string(200000, 'x') + "\", \"n\": ";
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (unsigned long i = 0;; ++i)
                for (const auto& [path, mode] : files)
                    (void)write_file_atomic(path, big + std::to_string(i) + "}", mode);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 20000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    for (const auto& [path, mode] : files) {
        if (!fs::exists(path)) continue;  // the first rounds may end before any write completes
        auto doc = parse_json_strict(Sandbox::read(path));
        EXPECT_TRUE(doc) << path;
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, fs::perms(mode)) << path;
        EXPECT_LE(temporaries_of(dir, path.filename().string()), 1u) << path;
    }
    EXPECT_TRUE(fs::exists(files[0].first));
}

}  // namespace
}  // namespace halvane
