// Commands that run the Korvex tool or look at the machine for it: version
// and system resources, onboarding, the health diagnosis and the official
// install script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/command.hpp"
#include "core/json.hpp"
#include "platform/paths.hpp"

namespace halvane::cli {

struct SystemResources {
    double cpu_usage = 0;  // mean load of all logical CPUs, 0..100
    uint64_t memory_used_bytes = 0;
    uint64_t memory_total_bytes = 0;
    uint64_t disk_used_bytes = 0;  // of the disk that holds the configuration root
    uint64_t disk_total_bytes = 0;
    static constexpr auto fields() {
        return std::tuple{field("cpu_usage", &SystemResources::cpu_usage),
                          field("memory_used_bytes", &SystemResources::memory_used_bytes),
                          field("memory_total_bytes", &SystemResources::memory_total_bytes),
                          field("disk_used_bytes", &SystemResources::disk_used_bytes),
                          field("disk_total_bytes", &SystemResources::disk_total_bytes)};
    }
};

// One line of the health diagnosis.
struct DoctorCheck {
    std::string check;
    std::string status;  // "pass", "warn", "fail", ...
    std::string message;
    static constexpr auto fields() {
        return std::tuple{field("check", &DoctorCheck::check), field("status", &DoctorCheck::status),
                          field("message", &DoctorCheck::message)};
    }
};

// Mean CPU load between two readings taken 200 ms apart (injectable clock).
double sample_cpu_usage(const Clock& clock);

// One sample for the monitor; never fails (what cannot be read is 0).
SystemResources get_system_resources(const Paths& paths, const Clock& clock);

// The answer of get_korvex_version for a finished "korvex --version" run.
Result<std::string> korvex_version_answer(const std::string& out, const std::optional<int32_t>& exit_code);

// get_korvex_version, get_system_resources, run_onboard, run_doctor,
// run_install_script.
void register_runtime_commands(CommandTable& table);

// run_install_script (registered by register_runtime_commands).
void register_install_script_command(CommandTable& table);

}  // namespace halvane::cli
