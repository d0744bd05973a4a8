// The clock behind every wait the system schedules (probe intervals, time
// limits, retries, throttles). Code that waits takes it from the call's
// context (platform/context.hpp), so that tests run schedules scaled or on a
// fake clock (tests/support/fake_clock.hpp).
//
// Threads: any thread may read a clock and sleep on it.
#pragma once

#include <chrono>
#include <memory>

namespace halvane {

class Clock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    virtual void sleep_for(std::chrono::nanoseconds d) const = 0;
};

// The real monotonic clock.
class RealClock final : public Clock {
public:
    Instant now() const override;
    void sleep_for(std::chrono::nanoseconds d) const override;
};

// A clock that runs `factor` times faster than real time: sleeping 2 s takes
// 2 s / factor, and now() advances by factor for every real second.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double factor);
    Instant now() const override;
    void sleep_for(std::chrono::nanoseconds d) const override;

private:
    double factor_;
    Instant origin_;
};

// The one real clock (shared; never null).
const std::shared_ptr<const Clock>& real_clock();

// Seconds from `since` to the clock's now, for measured durations (rates,
// log lines); the first form reads the real monotonic clock.
inline double seconds_since(Clock::Instant since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
inline double seconds_since(const Clock& clock, Clock::Instant since) {
    return std::chrono::duration<double>(clock.now() - since).count();
}

}  // namespace halvane
