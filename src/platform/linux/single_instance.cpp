/*
 * Makes one process the primary instance by way of a Unix socket and lets later launches pass it
 * their arguments and working folder. acquire() tries to connect first: when that succeeds it
 * sends one line of JSON and returns as HandedOver, otherwise it binds the socket and returns as
 * Primary. The primary takes one such message with each call of accept_handover(), and closing the
 * connection there ends the sender's wait.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/json.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace halvane::platform {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxHandoverBytes = 256 * 1024;
constexpr int kHandoverTimeoutMs = 2000;

std::expected<sockaddr_un, std::string> make_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    // The terminating null must fit as well. On Linux sun_path has 108 bytes, so 107 characters
    // are the most that pass.
    if (p.size() >= sizeof(addr.sun_path)) return std::unexpected("socket path too long: " + p);
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE could end the
        // process. send may take only part of the data, so the rest is sent in further rounds.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

fs::path single_instance_socket_path() {
    const std::string name = std::string(kAppIdentifier) + ".sock";
    // Every launch must arrive at the same path, or the instances do not find each other. An
    // unset, empty or relative value falls through to the private temporary folder.
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt && fs::path(rt).is_absolute())
        return fs::path(rt) / name;
    return private_temp_dir(Paths::from_environment()) / name;
}

std::expected<SingleInstance, std::string> SingleInstance::acquire(const Handover& handover,
                                                                   const fs::path& socket_path) {
    fs::path path = socket_path.empty() ? single_instance_socket_path() : socket_path;
    auto addr = make_address(path);
    if (!addr) return std::unexpected(addr.error());

    // Two launches at the same moment must not both decide that they are
    // first: the decision is taken under a lock file beside the socket.
    fs::path lock_path = path;
    lock_path += ".lock";
    // The file is left in place afterwards, since deleting it could let two launches lock
    // different files of the same name. The lock ends when the descriptor is closed on return, by
    // which time the socket is already listening or the handover is over.
    UniqueFd lock{::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    if (!lock) return std::unexpected(os_error_text(errno));
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }

    // A running instance answers on the socket: hand over and be done.
    {
        UniqueFd client{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        if (!client) return std::unexpected(os_error_text(errno));
        // The kernel completes the connection once the other side listens, even before it calls
        // accept, so this succeeds while the primary is busy.
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
            Json msg = {{"args", handover.args}, {"cwd", handover.cwd}};
            std::string line;
            try {
                // Arguments need not be valid UTF-8; the replace handler substitutes bad bytes
                // where dump would otherwise throw. Newlines inside strings are escaped, so the
                // only raw newline is the one that ends the message.
                line = msg.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
            } catch (...) {
                line = "{}\n";
            }
            if (!write_all(client.get(), line)) return std::unexpected(os_error_text(errno));
            ::shutdown(client.get(), SHUT_WR);
            // Wait until the running instance has read it (it closes its end).
            pollfd p{client.get(), POLLIN, 0};
            ::poll(&p, 1, kHandoverTimeoutMs);
            return SingleInstance(Role::HandedOver, UniqueFd(), path);
        }
    }

    // Nobody listens: a socket file left by a dead instance is replaced.
    ::unlink(path.c_str());
    // Being non-blocking, the listening socket lets accept_handover() return at once when nobody
    // is waiting.
    UniqueFd server{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!server) return std::unexpected(os_error_text(errno));
    // bind creates the socket file with rights cut by the umask, so 077 leaves access to the owner
    // alone. The umask belongs to the whole process and is therefore restored right after.
    mode_t old = ::umask(077);
    int rc = ::bind(server.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
    int err = errno;
    ::umask(old);
    if (rc != 0) return std::unexpected(os_error_text(err));
    if (::listen(server.get(), 8) != 0) return std::unexpected(os_error_text(errno));
    return SingleInstance(Role::Primary, std::move(server), path);
}

SingleInstance::~SingleInstance() {
    // Only the primary instance (the one holding the socket) removes its file.
    if (fd_) {
        fd_.reset();
        ::unlink(path_.c_str());
    }
}

std::optional<Handover> SingleInstance::accept_handover() const {
    if (!fd_) return std::nullopt;
    UniqueFd conn{::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
    if (!conn) return std::nullopt;
    ucred cred{};
    socklen_t len = sizeof(cred);
    // The kernel supplies the peer's user id, so the sender cannot choose it; a connection from
    // another user is dropped unread.
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
        return std::nullopt;

    std::string data;
    char buf[4096];
    // Reading stops at a newline, the end of the stream, an error, two seconds of silence or the
    // size limit. The limit is checked before each read, so data can exceed it by at most 4095
    // bytes.
    while (data.size() < kMaxHandoverBytes && data.find('\n') == std::string::npos) {
        pollfd p{conn.get(), POLLIN, 0};
        if (::poll(&p, 1, kHandoverTimeoutMs) <= 0) break;
        ssize_t n = ::recv(conn.get(), buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    // Without a newline all of the data is parsed, and a message cut off midway then fails as
    // JSON.
    if (auto nl = data.find('\n'); nl != std::string::npos) data.resize(nl);
    auto doc = parse_json_strict(data);
    if (!doc || !doc->is_object()) return std::nullopt;
    Handover h;
    try {
        // Missing or wrongly typed members leave their field empty, so the sender's fallback "{}"
        // still counts as a handover, with no arguments.
        if (auto it = doc->find("args"); it != doc->end() && it->is_array())
            for (const auto& a : *it)
                if (a.is_string()) h.args.push_back(a.get<std::string>());
        if (auto it = doc->find("cwd"); it != doc->end() && it->is_string()) h.cwd = it->get<std::string>();
    } catch (...) {
        return std::nullopt;
    }
    return h;
}

}  // namespace halvane::platform
