// Commands that run the Korvex tool or look at the machine for it: version
// and system resources, onboarding, the health diagnosis and the official
// install script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "core/json.hpp"

namespace halvane::cli {

struct SystemResources {
    double cpu_usage = 0;  // mean load of all logical CPUs, 0..100
    uint64_t memory_used_bytes = 0;
    uint64_t memory_total_bytes = 0;
    uint64_t disk_used_bytes = 0;  // of the disk that holds the configuration root
    uint64_t disk_total_bytes = 0;
    OJson to_json() const;
};

// Mean CPU load between two readings taken 200 ms apart (injectable clock).
double sample_cpu_usage();

// One sample for the monitor; never fails (what cannot be read is 0).
SystemResources get_system_resources();

// The answer of get_korvex_version for a finished "korvex --version" run.
Outcome korvex_version_answer(const std::string& out, const std::optional<int32_t>& exit_code);

// get_korvex_version, get_system_resources, run_onboard, run_doctor,
// run_install_script.
void register_runtime_commands(CommandTable& table);

// run_install_script (registered by register_runtime_commands).
void register_install_script_command(CommandTable& table);

}  // namespace halvane::cli
