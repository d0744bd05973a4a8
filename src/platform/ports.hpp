// TCP ports on this machine: a loopback connect probe, and the processes
// that own an IPv4 listener on a port (from /proc/net/tcp and /proc/<pid>/fd).
//
// Threads: any thread but the GTK main thread (probes wait on the network and
// read /proc).
#pragma once

#include "platform/pid.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::platform {

// True when a TCP connection to 127.0.0.1:port succeeds within the time
// limit; the connection is closed at once without sending anything.
bool tcp_probe_loopback(uint16_t port, std::chrono::milliseconds timeout);

// True when a listener can be opened on the port of both loopback addresses
// (127.0.0.1 and ::1; a machine without IPv6 only needs the first), bound as
// the gateway binds: SO_REUSEADDR, so a port left only in TIME_WAIT counts as
// free; never SO_REUSEPORT, so any listener, even one that allows sharing,
// counts as busy. The listeners are closed at once.
bool loopback_port_free(uint16_t port);

// The socket inodes of the IPv4 listeners (state LISTEN) on the port, in
// table order, from the text of /proc/net/tcp.
std::vector<uint64_t> listen_inodes_in_tcp_table(std::string_view table, uint16_t port);

struct PortOwner {
    Pid pid = 0;
    std::filesystem::path exe;  // empty when it cannot be read
};

// The processes this user can see that hold an IPv4 listener on the port,
// in the table order of their sockets.
std::vector<PortOwner> ipv4_listeners_on(uint16_t port);

// Ends a process at once (no chance to clean up); the error is the system's.
std::expected<void, std::string> kill_process(Pid pid);

}  // namespace halvane::platform
