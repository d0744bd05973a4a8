// Machine facts for the monitor and the detection commands: CPU time
// counters, physical memory, the space of the disk that holds a path, and
// the operating system's names and versions.
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::platform {

// Cumulative time counters of one logical CPU (in the kernel's ticks).
struct CpuTicks {
    uint64_t busy = 0;
    uint64_t idle = 0;  // idle and waiting for I/O
    uint64_t total() const { return busy + idle; }
};

// One reading of the counters of every logical CPU, in the system's order.
std::vector<CpuTicks> read_cpu_ticks();

// Parses the text of the kernel's CPU statistics (the per-CPU "cpuN" lines;
// the summary line is left out). Lines that cannot be read are skipped.
std::vector<CpuTicks> parse_cpu_ticks(std::string_view text);

// Mean load of all CPUs in percent between two readings: every CPU's busy
// share of its elapsed ticks, averaged over the CPUs of the later reading
// (a CPU missing from the earlier one, or with no elapsed ticks, counts as
// 0). The result lies in 0..100; no CPUs give 0.
double cpu_usage_between(const std::vector<CpuTicks>& before, const std::vector<CpuTicks>& after);

struct MemoryInfo {
    uint64_t total_bytes = 0;
    uint64_t available_bytes = 0;
};

// Physical memory; zeros when it cannot be read.
MemoryInfo read_memory();

// Parses the text of the kernel's memory statistics (values in kB).
// When the available figure is missing it is estimated from the free,
// buffer and cache figures.
MemoryInfo parse_memory(std::string_view text);

struct DiskSpace {
    uint64_t total_bytes = 0;
    uint64_t available_bytes = 0;  // what an unprivileged user may still write
};

// The space of the file system that holds the path. A path that does not
// exist yet is answered by its nearest existing parent folder; nullopt when
// nothing can be asked.
std::optional<DiskSpace> disk_space_of(const std::filesystem::path& p);

struct OsInfo {
    std::string arch;            // "x64", "arm64", ... ("unknown" when the system does not say)
    std::string kernel_version;  // the kernel release, e.g. "6.1.0-18-amd64"; empty when unknown
    std::string distribution;    // e.g. "Debian GNU/Linux 12 (bookworm)"; empty when unknown
};

OsInfo read_os_info();

// The display name of the distribution from the text of an os-release file:
// PRETTY_NAME, else NAME and VERSION_ID joined by a blank; empty when none.
std::string parse_os_release(std::string_view text);

// The architecture name the page uses for a machine name of the kernel: the
// one mapping of machine names ("x86_64" -> "x64", "aarch64" -> "arm64",
// "i686" -> "x86", other names unchanged, "unknown" for none).
std::string arch_name(std::string_view machine);

// arch_name of the running kernel's machine name.
std::string machine_arch();

}  // namespace halvane::platform
