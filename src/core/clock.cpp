/*
 * Implements a clock that follows the steady system clock and one that runs faster by a factor,
 * scaling readings and sleeps alike so that schedules keep their proportions.
 */
#include "core/clock.hpp"

#include <thread>

namespace halvane {

Clock::Instant RealClock::now() const {
    return std::chrono::steady_clock::now();
}

void RealClock::sleep_for(std::chrono::nanoseconds d) const {
    std::this_thread::sleep_for(d);
}

ScaledClock::ScaledClock(double factor) : factor_(factor), origin_(std::chrono::steady_clock::now()) {}

Clock::Instant ScaledClock::now() const {
    auto real = std::chrono::steady_clock::now() - origin_;
    // With factor 10, a reading 3 real seconds after creation lies 30 s past origin_.
    return origin_ + std::chrono::duration_cast<std::chrono::nanoseconds>(real * factor_);
}

void ScaledClock::sleep_for(std::chrono::nanoseconds d) const {
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(d / factor_));
}

const std::shared_ptr<const Clock>& real_clock() {
    // Created on the first call; the language runs this initialisation once even when threads
    // race.
    static const std::shared_ptr<const Clock> real = std::make_shared<RealClock>();
    return real;
}

}  // namespace halvane
