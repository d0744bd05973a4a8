/*
 * Checks how a TCP port is traced to the process listening on it over IPv4: first the table parser
 * on fixed text, then the loopback probe and the owner lookup against real sockets opened by the
 * test itself. The socket tests take a free port, bind and listen on it, and only then probe, so
 * the listener under test is in this process.
 */
#include "platform/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/korvex_layout.hpp"

namespace halvane::platform {
namespace {

TEST(Ports, ListenInodesFromTheTcpTable) {
    // Port 18789 is 0x4965; 25929 (0x6549) has the same two bytes swapped.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:4965 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0 100 0 0 10 "
        "0\n"
        "   1: 00000000:6549 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 222 1 0 100 0 0 10 "
        "0\n"
        "   2: 0100007F:4965 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 333 1 0 100 0 0 10 "
        "0\n"
        "   3: 00000000:4965 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 444 1 0 100 0 0 10 "
        "0\n"
        "   4: 00000000:4965 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 0 1 0 100 0 0 10 "
        "0\n"
        "garbage\n";
    // Rows 0 and 3 match on port and on state 0A (listening). Row 2 has the port but is an
    // established connection (01), row 4 has inode 0, and the garbage line is skipped.
    EXPECT_EQ(listen_inodes_in_tcp_table(table, 18789), (std::vector<uint64_t>{111, 444}));
    EXPECT_EQ(listen_inodes_in_tcp_table(table, 25929), (std::vector<uint64_t>{222}));
    EXPECT_TRUE(listen_inodes_in_tcp_table(table, 50000).empty());
}

TEST(Ports, Ipv6OnlyListenerIsNeitherProbedNorFound) {
    uint16_t port = test::free_loopback_port();
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    // The probe and the lookup are IPv4 only, so a listener on ::1 must not make the port look
    // taken.
    EXPECT_FALSE(tcp_probe_loopback(port, std::chrono::milliseconds(500)));
    EXPECT_TRUE(ipv4_listeners_on(port).empty());
    ::close(fd);
}

TEST(Ports, OwnListenerIsFoundWithItsExecutable) {
    uint16_t port = test::free_loopback_port();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    // No accept is needed: the kernel completes the connection into the listen backlog.
    EXPECT_TRUE(tcp_probe_loopback(port, std::chrono::milliseconds(500)));
    auto owners = ipv4_listeners_on(port);
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0].pid, ::getpid());
    EXPECT_EQ(owners[0].exe, std::filesystem::read_symlink("/proc/self/exe"));
    ::close(fd);
    EXPECT_FALSE(tcp_probe_loopback(port, std::chrono::milliseconds(500)));
    // Pid 0 must be refused, since kill(2) takes it as the caller's whole process group.
    EXPECT_FALSE(kill_process(0));
}

}  // namespace
}  // namespace halvane::platform
