/*
 * Finds out whether a TCP port is free on loopback, whether something accepts connections there,
 * and which processes listen on it. The first two use real sockets; the last takes socket inodes
 * from the kernel's TCP table and matches them against the open descriptors listed under /proc.
 * Answers describe one moment only, so a port reported free can be taken before the caller binds
 * it.
 */
#include "platform/ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>

#include "platform/fileio.hpp"
#include "platform/files.hpp"

namespace halvane::platform {

namespace fs = std::filesystem;

namespace {

// Binds and listens as the gateway's own listen does (SO_REUSEADDR, so a
// port left only in TIME_WAIT counts as free; never SO_REUSEPORT, so any
// listener, even one that allows sharing, counts as busy).
bool can_listen(int family, uint16_t port, bool* unsupported) {
    // The socket closes on return, so the probe itself does not keep the port busy.
    UniqueFd sock(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = sock.get();
    if (!sock) {
        // Tells a missing address family apart from a busy port; callers that do not care pass
        // null.
        if (unsupported) *unsupported = errno == EAFNOSUPPORT;
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(port);
        addr.sin6_addr = in6addr_loopback;
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    // EADDRNOTAVAIL means the loopback address is not configured for this family. The flag is
    // written only on failure, so the caller must set it to false beforehand.
    if (rc != 0 && unsupported) *unsupported = errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT;
    // bind alone is not enough: on Linux two sockets with SO_REUSEADDR can bind the same port as
    // long as neither listens.
    return rc == 0 && ::listen(fd, 1) == 0;
}

}  // namespace

bool loopback_port_free(uint16_t port) {
    if (!can_listen(AF_INET, port, nullptr)) return false;
    bool no_ipv6 = false;
    // A host without IPv6 passes on the IPv4 result alone; a port busy on ::1 does not.
    return can_listen(AF_INET6, port, &no_ipv6) || no_ipv6;
}

bool tcp_probe_loopback(uint16_t port, std::chrono::milliseconds timeout) {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int fd = sock.get();
    if (!sock) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int pr;
        do {
            pr = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (pr < 0 && errno == EINTR);
        // The socket turns writable when the connection fails as well as when it succeeds, so
        // SO_ERROR decides. A result of 0 from poll is a timeout and leaves ok false.
        if (pr > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    return ok;
}

std::vector<uint64_t> listen_inodes_in_tcp_table(std::string_view table, uint16_t port) {
    // Rows: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when
    // retrnsmt uid timeout inode ..."; addresses are HEXIP:HEXPORT with the
    // port written as a number in hex, state 0A is LISTEN.
    std::vector<uint64_t> inodes;
    std::istringstream in{std::string(table)};
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string sl, local, remote, st, queues, timer, retr, uid, tmo, inode;
        // The inode is the tenth column; rows with fewer are skipped.
        if (!(row >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> tmo >> inode)) continue;
        if (st != "0A") continue;
        auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned value = 0;
        // In "0100007F:1F90" the part after the colon is 0x1F90, port 8080. The whole text must
        // parse, or the row is skipped.
        auto [p, ec] = std::from_chars(local.data() + colon + 1, local.data() + local.size(), value, 16);
        if (ec != std::errc() || p != local.data() + local.size() || value != port) continue;
        uint64_t ino = 0;
        auto [p2, ec2] = std::from_chars(inode.data(), inode.data() + inode.size(), ino);
        // Inode 0 means no socket that a descriptor could refer to.
        if (ec2 != std::errc() || ino == 0) continue;
        inodes.push_back(ino);
    }
    return inodes;
}

std::vector<PortOwner> ipv4_listeners_on(uint16_t port) {
    std::vector<PortOwner> owners;
    auto table = read_text_file("/proc/net/tcp");
    if (!table) return owners;
    auto inodes = listen_inodes_in_tcp_table(*table, port);
    if (inodes.empty()) return owners;

    std::error_code ec;
    for (uint64_t inode : inodes) {
        // This is the exact text the kernel gives as the link target of a socket descriptor.
        const std::string wanted = "socket:[" + std::to_string(inode) + "]";
        for (fs::directory_iterator procs("/proc", ec), end; !ec && procs != end; procs.increment(ec)) {
            const std::string name = procs->path().filename().string();
            pid_t pid = 0;
            auto [p, pec] = std::from_chars(name.data(), name.data() + name.size(), pid);
            // Skips entries that are not process ids, such as "self" and "net".
            if (pec != std::errc() || p != name.data() + name.size() || pid <= 0) continue;
            std::error_code fec;
            bool holds = false;
            // Processes can exit during the walk, and those of other users may not be readable.
            // Such errors end only this inner loop, so the process is left out and the search goes
            // on.
            for (fs::directory_iterator fds(procs->path() / "fd", fec), fend; !fec && fds != fend; fds.increment(fec)) {
                std::error_code lec;
                auto target = fs::read_symlink(fds->path(), lec);
                if (!lec && target.native() == wanted) {
                    holds = true;
                    break;
                }
            }
            if (!holds) continue;
            bool seen = false;
            // One process may hold several of the matching sockets but is listed once. Processes
            // sharing a socket after a fork are each listed.
            for (const auto& o : owners) seen = seen || o.pid == pid;
            if (seen) continue;
            std::error_code xec;
            auto exe = fs::read_symlink(procs->path() / "exe", xec);
            // The owner is still reported when its executable cannot be read, with an empty path.
            owners.push_back(PortOwner{pid, xec ? fs::path() : exe});
        }
        ec.clear();
    }
    return owners;
}

std::expected<void, std::string> kill_process(pid_t pid) {
    // To kill(), 0 and negative values mean process groups or every process that may be signalled,
    // so they are refused.
    if (pid <= 0) return std::unexpected(os_error_text(EINVAL));
    // Success means the signal was sent; the process may take a moment longer to disappear and
    // release its port.
    if (::kill(pid, SIGKILL) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

}  // namespace halvane::platform
