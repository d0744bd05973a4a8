// The sync command round trip, twice:
// - the dispatcher path (decode, handle, encode), the work every call costs
//   whichever thread runs it, prints `calls_per_second`;
// - the same calls handed over to the dispatcher's serial thread, as the
//   shell sends them, counted in wall time once every call has been answered,
//   prints `calls_per_second` too. On a busy machine this figure depends on
//   when the second thread gets a processor.
#include <chrono>

#include <benchmark/benchmark.h>

#include "core/dispatcher.hpp"
#include "platform/context.hpp"

namespace {

const std::string kBody = R"({"name":"Halvane"})";

void BM_SyncCommandRoundTrip(benchmark::State& state) {
    halvane::CommandTable table;
    halvane::register_all_commands(table);
    const halvane::Context ctx;
    size_t bytes = 0;
    for (auto _ : state) {
        halvane::Json body = halvane::Json::parse(kBody);
        auto [ok, value] = halvane::call_now(table, ctx, "greet", body);
        bytes += value.dump().size();
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["calls_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SyncCommandRoundTrip);

void BM_SyncCommandThroughSerialThread(benchmark::State& state) {
    halvane::CommandTable table;
    halvane::register_all_commands(table);
    halvane::Dispatcher d(std::move(table), std::make_shared<const halvane::Context>(), 1, 1);
    size_t bytes = 0;  // only the serial thread touches it until join()
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        halvane::Json body = halvane::Json::parse(kBody);
        d.invoke("greet", std::move(body), [&](bool, const halvane::OJson& v) { bytes += v.dump().size(); });
    }
    d.join();  // every call answered
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(bytes);
    state.counters["calls_per_second"] = static_cast<double>(state.iterations()) / elapsed.count();
}
BENCHMARK(BM_SyncCommandThroughSerialThread);

}  // namespace
