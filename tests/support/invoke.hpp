// Runs the real dispatcher's program, halvane_invoke NAME 'JSON', in the
// test's environment (the Sandbox's HOME, XDG folders and registry files).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "platform/process.hpp"

namespace halvane::test {

struct InvokeRun {
    platform::ProcessResult process;
    // Standard output read as the one JSON line it should be; nothing when it
    // is anything else (a killed run, log lines before the answer).
    std::optional<Json> answer;
};

// `kill_after`: the run (with whatever it started) is ended by SIGKILL then.
InvokeRun run_invoke(const std::string& name, const Json& args,
                     std::optional<std::chrono::milliseconds> kill_after = std::nullopt);

// The arguments exactly as given, JSON or not.
InvokeRun run_invoke_text(const std::string& name, const std::string& args_text);

}  // namespace halvane::test
