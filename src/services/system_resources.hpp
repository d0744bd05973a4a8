// One sample of the machine's load for the monitor: CPU, memory and the disk
// that holds the gateway's configuration.
//
// Threads: any thread but the GTK main thread: a sample sleeps 200 ms on the
// given clock between two CPU readings.
#pragma once

#include <cstdint>

#include "core/clock.hpp"
#include "core/command.hpp"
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

// Mean CPU load between two readings taken 200 ms apart (injectable clock).
double sample_cpu_usage(const Clock& clock);

// One sample for the monitor; never fails (what cannot be read is 0).
SystemResources get_system_resources(const Paths& paths, const Clock& clock);

}  // namespace halvane::cli
