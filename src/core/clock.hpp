// The clock behind every wait the system schedules (probe intervals, time
// limits, retries, throttles), so that tests can run schedules scaled.
//
// Threads: any thread may read the clock and sleep on it; set_clock is for
// test set-up, before the code under test runs.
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

// The process-wide clock (the real one unless a test installed another).
const Clock& clock();
// Installs a clock; nullptr restores the real one. Returns the previous.
std::shared_ptr<const Clock> set_clock(std::shared_ptr<const Clock> c);

}  // namespace halvane
