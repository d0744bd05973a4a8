/*
 * Runs both sides of the single-instance handover inside one process over a Unix socket. The first
 * acquire becomes Primary and listens; a later one sends its arguments and working folder, which
 * the primary reads with accept_handover. The second test starts from a leftover socket file and
 * then sends the primary a malformed message.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <future>

#include "support/sandbox.hpp"

namespace halvane::platform {
namespace {

TEST(SingleInstance, SecondLaunchHandsOverItsArguments) {
    test::Sandbox sb;
    // Set before acquire, which derives its default socket path from it; this also keeps the test
    // out of the real session.
    sb.set_env("XDG_RUNTIME_DIR", (sb.root() / "run").string());
    std::filesystem::create_directories(sb.root() / "run");
    auto first = SingleInstance::acquire({{"halvane"}, "/"});
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->role(), SingleInstance::Role::Primary);
    EXPECT_EQ(first->socket_path(), sb.root() / "run" / "com.quollen.korvex.sock");

    // Runs on its own thread so that this one can accept the handover; its result is collected
    // only afterwards.
    auto second = std::async(std::launch::async, [] {
        return SingleInstance::acquire({{"halvane", "--minimized", "ünï"}, "/work dir"});
    });
    // The wait is bounded to five seconds, so a handover that never comes fails here.
    pollfd p{first->listen_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    auto h = first->accept_handover();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->args, (std::vector<std::string>{"halvane", "--minimized", "ünï"}));
    EXPECT_EQ(h->cwd, "/work dir");
    auto r = second.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->role(), SingleInstance::Role::HandedOver);
}

TEST(SingleInstance, StaleSocketIsReplacedAndGarbageIgnored) {
    test::Sandbox sb;
    auto path = sb.root() / "app.sock";
    {
        // A socket file whose owner is gone.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    // Closing a Unix socket does not unlink its path, so the file is still there with nobody
    // listening.
    auto first = SingleInstance::acquire({{"halvane"}, "/"}, path);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->role(), SingleInstance::Role::Primary);

    int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_GT(::write(c, "not json\n", 9), 0);
    EXPECT_FALSE(first->accept_handover());
    ::close(c);
}

}  // namespace
}  // namespace halvane::platform
