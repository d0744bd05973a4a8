#include "core/clock.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace halvane {

Clock::Instant RealClock::now() const { return std::chrono::steady_clock::now(); }

void RealClock::sleep_for(std::chrono::nanoseconds d) const { std::this_thread::sleep_for(d); }

ScaledClock::ScaledClock(double factor) : factor_(factor), origin_(std::chrono::steady_clock::now()) {}

Clock::Instant ScaledClock::now() const {
    auto real = std::chrono::steady_clock::now() - origin_;
    return origin_ + std::chrono::duration_cast<std::chrono::nanoseconds>(real * factor_);
}

void ScaledClock::sleep_for(std::chrono::nanoseconds d) const {
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(d / factor_));
}

namespace {
std::mutex g_mu;
std::shared_ptr<const Clock> g_clock = std::make_shared<RealClock>();
// Replaced clocks stay alive: callers may still hold a reference from clock().
std::vector<std::shared_ptr<const Clock>> g_retired;
}  // namespace

const Clock& clock() {
    std::lock_guard lock(g_mu);
    return *g_clock;
}

std::shared_ptr<const Clock> set_clock(std::shared_ptr<const Clock> c) {
    if (!c) c = std::make_shared<RealClock>();
    std::lock_guard lock(g_mu);
    std::swap(g_clock, c);
    g_retired.push_back(c);
    return c;
}

}  // namespace halvane
