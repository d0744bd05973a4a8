// CPU cost of the monitor's system-resources sample. The page asks once a
// second; the figure "core_percent_at_1Hz" is the share of one core that
// costs (target: under 1 %). The 200 ms between the two CPU readings is a
// sleep and costs nothing; it is kept, so the readings are real ones.
#include <benchmark/benchmark.h>

#include <time.h>

#include "commands/cli_runtime.hpp"

namespace {

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_SystemResourcesOncePerSecond(benchmark::State& state) {
    double cpu = 0;
    for (auto _ : state) {
        double before = thread_cpu_seconds();
        auto r = halvane::cli::get_system_resources(halvane::Paths::from_environment(), *halvane::real_clock());
        cpu += thread_cpu_seconds() - before;
        benchmark::DoNotOptimize(r);
    }
    double per_call = cpu / static_cast<double>(state.iterations());
    state.counters["cpu_us_per_call"] = per_call * 1e6;
    state.counters["core_percent_at_1Hz"] = per_call * 100.0;
}
BENCHMARK(BM_SystemResourcesOncePerSecond)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
