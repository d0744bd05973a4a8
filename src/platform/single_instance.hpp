// One running instance per user: the first instance listens on a Unix socket
// in $XDG_RUNTIME_DIR; a later launch connects, hands over its arguments and
// working folder, and ends.
//
// Threads: the GTK main thread (acquired at start, hand-overs accepted from
// the main loop).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace halvane::platform {

// What a second launch hands to the running instance.
struct Handover {
    std::vector<std::string> args;
    std::string cwd;
};

class SingleInstance {
public:
    enum class Role { Primary, HandedOver };

    // Becomes the primary instance (listening socket ready), or hands
    // `handover` to the running one. A socket left behind by an instance
    // that has died is replaced.
    static std::expected<SingleInstance, std::string> acquire(const Handover& handover,
                                                              const std::filesystem::path& socket_path = {});

    SingleInstance(SingleInstance&& other) noexcept = default;
    SingleInstance& operator=(SingleInstance&&) = delete;
    ~SingleInstance();

    Role role() const { return role_; }
    // The listening socket (non-blocking) of the primary instance; -1 otherwise.
    int listen_fd() const { return fd_.get(); }
    const std::filesystem::path& socket_path() const { return path_; }

    // Accepts one pending connection and reads its hand-over (bounded size and
    // time); nothing when there was none or it was malformed. Connections of
    // another user are refused.
    std::optional<Handover> accept_handover() const;

private:
    SingleInstance(Role role, UniqueFd fd, std::filesystem::path path)
        : role_(role), fd_(std::move(fd)), path_(std::move(path)) {}
    Role role_;
    UniqueFd fd_;  // the listening socket of the primary instance
    std::filesystem::path path_;
};

// $XDG_RUNTIME_DIR/com.quollen.korvex.sock, else the same name in the private
// temporary folder.
std::filesystem::path single_instance_socket_path();

}  // namespace halvane::platform
