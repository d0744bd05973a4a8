// The health diagnosis: "korvex doctor --non-interactive" run with a time
// limit on its whole process group, and the classification of its lines.
//
// Threads: any thread but the GTK main thread: the diagnosis waits for the tool up
// to its time limit on the given clock (run_doctor is a blocking command).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "platform/process.hpp"
#include "services/korvex_sdk/runner.hpp"

#include "platform/paths.hpp"

namespace halvane::korvex_sdk {

// The diagnosis may run this long (on the given clock); then the
// child and everything it started are killed.
inline constexpr std::chrono::seconds kDoctorTimeLimit{30};

struct DoctorOutput {
    int32_t exit_code = 0;  // -1 when the child ended by a signal
    std::string out;        // bytes as read
    std::string err;
};

// Runs the deployed Korvex tool's diagnosis; its output comes back with
// known_secrets masked.
std::expected<DoctorOutput, std::string> run_doctor_process(const Paths& paths, const Clock& clock);

// Runs a prepared diagnosis command; `display` is its command line for the
// log. Both outputs are masked with `secrets` before they are logged or
// handed on. Used by run_doctor_process and by tests.
std::expected<DoctorOutput, std::string> run_doctor_command(const Clock& clock, const platform::SpawnOptions& cmd,
                                                            const std::string& display, const Secrets& secrets = {});

// "pass", "fail" or "warn" for one cleaned output line.
std::string classify_doctor_line(std::string_view cleaned);

}  // namespace halvane::korvex_sdk
