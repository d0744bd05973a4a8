// The clock tests hand to the code under test through its context: time moves
// only when told to (advance), when slept on (the sleep returns at once), or
// by a fixed stride at every reading. Every sleep is recorded, and a hook
// may run before a sleep returns.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "core/clock.hpp"

namespace halvane::test {

class FakeClock final : public Clock {
public:
    // `stride`: how far every now() moves time before reading it (0: time
    // stands still between sleeps and advances).
    explicit FakeClock(std::chrono::nanoseconds stride = std::chrono::nanoseconds(0), Instant start = Instant{})
        : t_(start), stride_(stride) {}

    Instant now() const override {
        std::lock_guard l(mu_);
        t_ += stride_;
        return t_;
    }

    void sleep_for(std::chrono::nanoseconds d) const override {
        std::function<void(int)> hook;
        int n;
        {
            std::lock_guard l(mu_);
            t_ += d;
            sleeps_.push_back(d);
            n = static_cast<int>(sleeps_.size());
            hook = on_sleep_;
        }
        if (hook) hook(n);
    }

    void advance(std::chrono::nanoseconds d) {
        std::lock_guard l(mu_);
        t_ += d;
    }

    // Every sleep so far, in order.
    std::vector<std::chrono::nanoseconds> sleeps() const {
        std::lock_guard l(mu_);
        return sleeps_;
    }

    // Runs before each sleep returns, with the sleep's 1-based number.
    void on_sleep(std::function<void(int)> hook) {
        std::lock_guard l(mu_);
        on_sleep_ = std::move(hook);
    }

private:
    mutable std::mutex mu_;
    mutable Instant t_;
    std::chrono::nanoseconds stride_;
    mutable std::vector<std::chrono::nanoseconds> sleeps_;
    std::function<void(int)> on_sleep_;
};

}  // namespace halvane::test
