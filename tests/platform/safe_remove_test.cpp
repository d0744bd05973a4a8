#include "platform/safe_remove.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace halvane {
namespace {

namespace fs = std::filesystem;

// A tree with links at every level pointing outside it: removing the tree
// removes the links and leaves what they point at alone.
TEST(SafeRemove, LinksInsideAreRemovedAsLinks) {
    test::Sandbox sb;
    fs::path outside = sb.root() / "outside";
    sb.write(outside / "keep.txt", "keep");
    fs::path tree = sb.root() / "tree";
    sb.write(tree / "a" / "b" / "file.txt", "x");
    fs::create_directory_symlink(outside, tree / "a" / "dir-link");
    fs::create_symlink(outside / "keep.txt", tree / "a" / "b" / "file-link");
    fs::create_symlink(sb.root() / "nowhere", tree / "dangling");

    ASSERT_TRUE(platform::remove_tree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(test::Sandbox::read(outside / "keep.txt"), "keep");
}

TEST(SafeRemove, TargetThatIsLinkOrFileOrMissing) {
    test::Sandbox sb;
    fs::path outside = sb.root() / "outside";
    sb.write(outside / "keep.txt", "keep");
    fs::path link = sb.root() / "link";
    fs::create_directory_symlink(outside, link);
    ASSERT_TRUE(platform::remove_tree(link));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    // Only folders (and links) are removed: a plain file is refused.
    auto r = platform::remove_tree(outside / "keep.txt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    EXPECT_TRUE(platform::remove_tree(sb.root() / "missing"));
}

// Runs `body` in a child process that first drops to the unprivileged user
// 65534 when this one is the superuser (whom permission bits do not stop), in
// the folder `work`, which becomes that user's. True when `body` returned true.
bool as_unprivileged_user(const test::Sandbox& sb, const fs::path& work, const std::function<bool()>& body) {
    const uid_t nobody = 65534;
    fs::create_directories(work);
    if (::geteuid() == 0) {
        // The sandbox folder is private to its owner: the child only needs to pass through it.
        fs::permissions(sb.root(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
        if (::chown(work.c_str(), nobody, nobody) != 0) return false;
    }
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(2);
        bool ok = false;
        try {
            ok = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SafeRemove, ForceRemovesReadOnlyFolders) {
    test::Sandbox sb;
    fs::path work = sb.root() / "work";
    fs::path tree = work / "tree";
    EXPECT_TRUE(as_unprivileged_user(sb, work, [&] {
        fs::create_directories(tree / "ro");
        sb.write(tree / "ro" / "f.txt", "x");
        fs::permissions(tree / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        if (platform::remove_tree(tree)) {
            std::fprintf(stderr, "remove_tree removed a folder it had no right to change\n");
            return false;
        }
        if (!platform::force_remove_tree(tree) || fs::exists(tree)) {
            std::fprintf(stderr, "force_remove_tree left the tree\n");
            return false;
        }
        return true;
    }));
    EXPECT_FALSE(fs::exists(tree));
}

TEST(SafeRemove, SizeCountsFilesAndLinksWithoutFollowing) {
    test::Sandbox sb;
    sb.write(sb.root() / "outside" / "big.bin", std::string(10000, 'x'));
    fs::path tree = sb.root() / "tree";
    sb.write(tree / "a.txt", std::string(100, 'a'));
    sb.write(tree / "sub" / "b.txt", std::string(23, 'b'));
    std::string target = (sb.root() / "outside").string();
    fs::create_directory_symlink(target, tree / "sub" / "link");
    EXPECT_EQ(platform::tree_size_bytes(tree), 100u + 23u + target.size());
    EXPECT_EQ(platform::tree_size_bytes(sb.root() / "missing"), 0u);
}

TEST(SafeRemove, RemovalTargetRefusesHomeRootAndRelativePaths) {
    test::Sandbox sb;
    fs::path home = sb.home();
    fs::create_directory_symlink(home, home / "home-link");
    fs::create_directory_symlink(home, sb.root() / "home-alias");

    struct Case {
        fs::path candidate;
        bool allowed;
    } cases[] = {
        {"/", false},
        {home, false},
        {home.parent_path(), false},
        {sb.root() / "home-alias" / ".." / "home", false},
        {"relative/vnqkorvex", false},
        {home / "..", false},
        {home / "vnqkorvex", true},
        // The last name is never followed: a link to home is removed as a link.
        {home / "home-link", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate.string());
        EXPECT_EQ(platform::removal_target(c.candidate, home).has_value(), c.allowed);
    }
    // A parent reached through a link is resolved before the checks.
    auto t = platform::removal_target(sb.root() / "home-alias" / "vnqkorvex", home);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, fs::canonical(home) / "vnqkorvex");
}

}  // namespace
}  // namespace halvane
