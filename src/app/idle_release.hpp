// When the shell asks its web processes to give back the memory they keep
// only for speed (webext/memory_release.cpp): once its windows have had no
// input for a while, and once for each such idle period. The delay is longer
// than the home screen's hero takes to come to rest, so that what is given
// back is not taken again at once. Display-free; the shell drives it with a
// main-loop timer.
#pragma once

#include <chrono>
#include <optional>

namespace halvane::app {

class IdleRelease {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::milliseconds;

    explicit IdleRelease(Duration delay) : delay_(delay) {}

    // Input or a page load at `now`: the idle period starts anew. True when
    // no check is pending, so that the caller arms its timer for `delay()`.
    bool activity(Clock::time_point now) {
        last_ = now;
        bool arm = !pending_;
        pending_ = true;
        return arm;
    }

    // The timer fired at `now`. Zero: release now (once for this idle
    // period); a positive wait: input came meanwhile, check again after it;
    // nothing: no check is due until the next activity.
    std::optional<Duration> check(Clock::time_point now) {
        if (!pending_) return std::nullopt;
        auto idle = std::chrono::duration_cast<Duration>(now - last_);
        if (idle < delay_) return delay_ - idle;
        pending_ = false;  // the next check waits for the next activity
        return Duration::zero();
    }

    Duration delay() const { return delay_; }

private:
    Duration delay_;
    Clock::time_point last_{};
    bool pending_ = false;  // a timer is armed, no release since the last activity
};

}  // namespace halvane::app
