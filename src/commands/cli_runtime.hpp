// Commands that run the Korvex tool or look at the machine for it: version
// and system resources, onboarding, the health diagnosis and the official
// install script.
//
// Threads: the register functions while the table is built, before calls
// run; get_system_resources and run_doctor are blocking (the blocking pool),
// the rest async; korvex_version_answer is a pure function.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "core/json.hpp"
#include "services/system_resources.hpp"

namespace halvane::cli {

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

// The answer of get_korvex_version for a finished "korvex --version" run.
Result<std::string> korvex_version_answer(const std::string& out, const std::optional<int32_t>& exit_code);

// get_korvex_version, get_system_resources, run_onboard, run_doctor,
// run_install_script.
void register_runtime_commands(CommandTable& table);

// run_install_script (registered by register_runtime_commands).
void register_install_script_command(CommandTable& table);

}  // namespace halvane::cli
