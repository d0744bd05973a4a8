// 100 sequential skill searches against the fake registry on loopback, with
// the provider's kept connections and with a new connection per request.
// Counters: ms for the 100 searches and the mean per search (µs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "services/tessaly/search.hpp"

// HALVANE_FIXTURES_DIR comes from bench/CMakeLists.txt.
#include "../tests/support/fake_registry.hpp"

namespace {

using Steady = std::chrono::steady_clock;
constexpr int kSearches = 100;

void run_searches(benchmark::State& state, bool reuse) {
    halvane::test::FakeRegistry registry;
    halvane::tessaly::TessalyProvider provider({registry.origin(), registry.origin(), reuse});
    double total_s = 0;
    for (auto _ : state) {
        auto t0 = Steady::now();
        for (int i = 0; i < kSearches; ++i) {
            auto r = halvane::tessaly::search_skills(provider, i % 2 ? "we" : "skill", 24, std::nullopt);
            if (!r) {
                state.SkipWithError(r.error().c_str());
                return;
            }
            benchmark::DoNotOptimize(r->results.size());
        }
        double s = std::chrono::duration<double>(Steady::now() - t0).count();
        total_s += s;
        state.SetIterationTime(s);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms_per_100"] = total_s / n * 1000.0;
    state.counters["us_per_search"] = total_s / n / kSearches * 1e6;
}

void BM_SearchesKeptConnection(benchmark::State& state) {
    run_searches(state, true);
}
void BM_SearchesNewConnection(benchmark::State& state) {
    run_searches(state, false);
}

BENCHMARK(BM_SearchesKeptConnection)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchesNewConnection)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
