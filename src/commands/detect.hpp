// Detection commands of the deploy wizard: the platform, the versions of
// git, Node.js and the Korvex tool, and whether a loopback port is free.
//
// Threads: register_commands while the table is built, before calls run;
// detect_platform and check_port_available are sync on the quick lane,
// check_dependency sync on the programs' lane (it waits for the probed
// program within its limit).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/command.hpp"
#include "core/json.hpp"
#include "platform/paths.hpp"

namespace halvane::detect {

// check_dependency is a sync command of Lane::Programs: a probe that hangs
// holds up the probes behind it (never the quick sync commands) only this
// long (on the injectable clock) before its process group is killed and the
// probe counts as failed.
inline constexpr std::chrono::seconds kProbeTimeLimit{10};

struct PlatformInfo {
    std::string os;
    std::string arch;
    std::string os_version;    // the kernel release, or "Unknown"
    std::string distribution;  // the distribution's name, or "Unknown"
    static constexpr auto fields() {
        return std::tuple{field("os", &PlatformInfo::os), field("arch", &PlatformInfo::arch),
                          field("os_version", &PlatformInfo::os_version),
                          field("distribution", &PlatformInfo::distribution)};
    }
};

struct DependencyStatus {
    bool installed = false;
    std::optional<std::string> version;
    bool meets_requirement = false;
    std::optional<bool> system_available;  // left out of the record when unset
    static constexpr auto fields() {
        return std::tuple{field("installed", &DependencyStatus::installed),
                          field("version", &DependencyStatus::version),
                          field("meets_requirement", &DependencyStatus::meets_requirement),
                          field_omitted_when_empty("system_available", &DependencyStatus::system_available)};
    }
};

struct PortCheckResult {
    bool available = false;
    uint16_t suggested_port = 0;
    static constexpr auto fields() {
        return std::tuple{field("available", &PortCheckResult::available),
                          field("suggested_port", &PortCheckResult::suggested_port)};
    }
};

PlatformInfo detect_platform();
DependencyStatus check_dependency(const Paths& paths, const Clock& clock, const std::string& name);
PortCheckResult check_port_available(uint16_t port);

// The major number of a version text such as "v22.12.0"; nullopt when it
// cannot be read.
std::optional<uint32_t> major_version(std::string_view version);

void register_commands(CommandTable& table);

}  // namespace halvane::detect
