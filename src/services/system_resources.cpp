#include "services/system_resources.hpp"

#include <algorithm>

#include "platform/sysinfo.hpp"
#include "services/config_files.hpp"

namespace halvane::cli {

double sample_cpu_usage(const Clock& clock) {
    auto before = platform::read_cpu_ticks();
    clock.sleep_for(std::chrono::milliseconds(200));
    auto after = platform::read_cpu_ticks();
    return platform::cpu_usage_between(before, after);
}

SystemResources get_system_resources(const Paths& paths, const Clock& clock) {
    SystemResources r;
    try {
        r.cpu_usage = sample_cpu_usage(clock);
    } catch (const std::exception&) {
        r.cpu_usage = 0;
    }
    auto mem = platform::read_memory();
    r.memory_total_bytes = mem.total_bytes;
    r.memory_used_bytes = mem.total_bytes - std::min(mem.available_bytes, mem.total_bytes);
    // The disk the gateway's files live on plays the system disk; before the
    // first deployment the configuration root may not exist yet, and its
    // nearest existing parent answers.
    if (auto root = config::korvex_config_dir(paths)) {
        if (auto d = platform::disk_space_of(*root)) {
            r.disk_total_bytes = d->total_bytes;
            r.disk_used_bytes = d->available_bytes > d->total_bytes ? 0 : d->total_bytes - d->available_bytes;
        }
    }
    return r;
}

}  // namespace halvane::cli
