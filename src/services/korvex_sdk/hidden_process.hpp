// Hidden child processes for the Korvex tool: no console, no standard input,
// PATH replaced by the caller's value. A run to completion captures both
// outputs; the gateway is started detached (its own session, standard
// streams on the null device, not tracked) and outlives the program.
//
// Threads: any thread but the GTK main thread: a run to completion waits for the
// child; the detached start waits only for the spawn.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "services/korvex_sdk/runner.hpp"

#include "platform/paths.hpp"

namespace halvane::korvex_sdk {

// The captured result as the runner hands it on: lossy UTF-8 texts, the
// exit code, and success only for exit code 0 (a signal death fails).
CliOutput to_cli_output(const platform::ProcessResult& r);

// Runs to completion without a time limit (the pipes are drained for a
// bounded while after the child has exited, so a grandchild that keeps
// them open cannot hang the call). Start failure: "CreateProcessW 失败: {os error}".
std::expected<CliOutput, std::string> spawn_hidden(const platform::SpawnOptions& opts);

// Like spawn_hidden, calling back for every output line as it arrives.
std::expected<platform::ProcessResult, std::string> spawn_hidden_streaming(const platform::SpawnOptions& opts,
                                                                           const platform::LineCallback& on_out,
                                                                           const platform::LineCallback& on_err);

// Starts node with the node option, the entry and the arguments, detached,
// in the entry's folder, with PATH = child_path_env(). Answers the process
// id, or "CreateProcessW failed, error: {os error}".
std::expected<uint32_t, std::string> spawn_gateway_process(const Paths& paths, const std::filesystem::path& node,
                                                           const std::filesystem::path& entry,
                                                           const std::vector<std::string>& args);

}  // namespace halvane::korvex_sdk
