// Child processes: argv arrays (never a shell string), no standard input,
// close-on-exec pipes drained together with poll(), a bounded drain after the
// child has exited, and death by a signal reported as failure. A child
// inherits no descriptor beyond its standard streams.
//
// Threads: any thread but the GTK main thread: running a child waits for it.
#pragma once

#include "platform/pid.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvane::platform {

struct SpawnOptions {
    std::vector<std::string> argv;             // argv[0] is looked up in the child's PATH when it has no '/'
    std::optional<std::string> path_env;       // replaces the child's PATH when set
    std::optional<std::filesystem::path> cwd;  // working folder; inherited when unset
    std::vector<std::pair<std::string, std::string>> env;  // further variables set for the child
    std::vector<std::string> unset_env;                    // variables removed from the child's environment
    // Put the child (and whatever it starts) in a process group of its own,
    // so a time limit can end all of it.
    bool own_process_group = true;
};

struct ProcessResult {
    std::string out;               // raw bytes of standard output
    std::string err;               // raw bytes of standard error
    std::optional<int> exit_code;  // set when the child exited normally
    int term_signal = 0;           // the signal that ended it, else 0
    bool timed_out = false;        // the time limit struck and the group was killed
    bool success() const { return exit_code && *exit_code == 0; }
};

using LineCallback = std::function<void(const std::string& line)>;

struct RunLimits {
    std::optional<std::chrono::milliseconds> timeout;  // kills the whole group when it strikes
    std::chrono::milliseconds drain_after_exit{2000};  // how long pipes are read after the child exited
    // Asked about every 50 ms while the child runs; answering true ends the
    // run like the timeout (the whole group is killed, timed_out is set).
    // Lets a caller measure its limit on the injectable clock.
    std::function<bool()> stop_requested{};
};

// Finds a program in the given PATH value (colon-separated); nullopt when
// it is not found or not executable.
std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& path_value);

// Runs to completion, capturing both outputs. The error text is the
// system's message for a child that could not be started.
std::expected<ProcessResult, std::string> run_capture(const SpawnOptions& opts, const RunLimits& limits = {});

// Runs to completion, calling the callbacks for every line (without its
// line ending) of standard output and standard error as they arrive; the
// result still holds the whole output.
std::expected<ProcessResult, std::string> run_streaming(const SpawnOptions& opts, const LineCallback& on_out,
                                                        const LineCallback& on_err, const RunLimits& limits = {});

// Starts a detached child: a new session, standard streams on /dev/null,
// not tracked. Answers its process id.
std::expected<Pid, std::string> spawn_detached(const SpawnOptions& opts);

// The environment a child would receive (NAME=VALUE entries), for tests.
std::vector<std::string> build_child_env(const SpawnOptions& opts);

// The names of this process's environment variables, in the environment's order.
std::vector<std::string> environment_names();

// This process's id.
Pid current_process_id();

}  // namespace halvane::platform
