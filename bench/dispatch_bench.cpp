// Round trip of a sync command through the dispatcher: decode, handle,
// encode. Prints calls per second.
#include <benchmark/benchmark.h>

#include "core/dispatcher.hpp"

namespace {

void BM_SyncCommandRoundTrip(benchmark::State& state) {
    halvane::CommandTable table;
    halvane::register_all_commands(table);
    halvane::Dispatcher d(std::move(table), 1, 1);
    const std::string body_text = R"({"name":"Halvane"})";
    size_t bytes = 0;
    for (auto _ : state) {
        halvane::Json body = halvane::Json::parse(body_text);
        d.invoke("greet", &body, [&](bool, const halvane::OJson& v) { bytes += v.dump().size(); });
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["calls_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SyncCommandRoundTrip);

}  // namespace
