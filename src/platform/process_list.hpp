// The running processes this user can see, with the executable each runs,
// and the details of one of them.
//
// Threads: any thread but the GTK main thread (reads all of /proc).
#pragma once

#include "platform/pid.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvane::platform {

struct ProcessEntry {
    Pid pid = 0;
    std::string name;           // the executable's file name (the kernel's short name when unknown)
    std::filesystem::path exe;  // empty when it cannot be read
};

// A fresh list, in ascending process id order; processes that end while the
// list is taken are left out.
std::vector<ProcessEntry> list_processes();

// What is known of one running process: its entry (as in the list), its
// arguments (argv[0] first; empty when they cannot be read) and its working
// folder (empty when unknown). None when the process is gone.
struct ProcessDetails {
    ProcessEntry entry;
    std::vector<std::string> argv;
    std::filesystem::path cwd;
};
std::optional<ProcessDetails> process_details(Pid pid);

// How long the process has been running, from its own start time as the
// system keeps it (whole seconds). None when it is gone.
std::optional<std::chrono::seconds> process_age(pid_t pid);

}  // namespace halvane::platform
