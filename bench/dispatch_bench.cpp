// The sync command round trip:
// - the dispatcher path (decode, handle, encode), the work every call costs
//   whichever thread runs it, prints `calls_per_second`;
// - the same calls handed over to the dispatcher's serial thread as the
//   shell sends them (the argument text, parsed on the serial thread),
//   counted in wall time once every call has been answered, prints
//   `calls_per_second` too, and the processor time per call of the posting
//   thread (`poster_ns`) and of the rest of the process (`serial_ns`).
// On a busy machine the hand-over figures depend on when the second thread
// gets a processor.
#include <chrono>
#include <ctime>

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
    state.counters["calls_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SyncCommandRoundTrip);

double cpu_ns(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Posts every call with `post(dispatcher, reply)`, then waits for the answers.
template <class Post>
void through_serial_thread(benchmark::State& state, Post post) {
    halvane::CommandTable table;
    halvane::register_all_commands(table);
    halvane::Dispatcher d(std::move(table), std::make_shared<const halvane::Context>(), 1, 1);
    size_t bytes = 0;  // only the serial thread touches it until join()
    auto reply = [&](bool, const halvane::OJson& v) { bytes += v.dump().size(); };
    const double process0 = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
    const double poster0 = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) post(d, reply);
    const double poster = cpu_ns(CLOCK_THREAD_CPUTIME_ID) - poster0;
    d.join();  // every call answered
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double process = cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - process0;
    benchmark::DoNotOptimize(bytes);
    const double n = static_cast<double>(state.iterations());
    state.counters["calls_per_second"] = n / elapsed.count();
    state.counters["poster_ns"] = poster / n;
    state.counters["serial_ns"] = (process - poster) / n;
}

void BM_SyncCommandThroughSerialThread(benchmark::State& state) {
    through_serial_thread(state,
                          [](halvane::Dispatcher& d, const halvane::Reply& reply) { d.invoke("greet", kBody, reply); });
}
BENCHMARK(BM_SyncCommandThroughSerialThread);

}  // namespace
