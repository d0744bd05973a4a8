// The running processes this user can see, with the executable each runs.
//
// Threads: any thread but the GTK main thread (reads all of /proc).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace halvane::platform {

struct ProcessEntry {
    pid_t pid = 0;
    std::string name;            // the executable's file name (the kernel's short name when unknown)
    std::filesystem::path exe;   // empty when it cannot be read
};

// A fresh list, in ascending process id order; processes that end while the
// list is taken are left out.
std::vector<ProcessEntry> list_processes();

}  // namespace halvane::platform
