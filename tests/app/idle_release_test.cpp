#include "app/idle_release.hpp"

#include <gtest/gtest.h>

namespace halvane::app {
namespace {

using std::chrono::milliseconds;

// Drives the rule as the shell does: activity arms the timer, each firing
// either releases, re-arms for the wait returned, or stops.
TEST(IdleRelease, ReleasesOnceAfterTheLastInputOfEachIdlePeriod) {
    IdleRelease r(milliseconds(22000));
    IdleRelease::Clock::time_point t0{};
    auto at = [&](int ms) { return t0 + milliseconds(ms); };

    EXPECT_TRUE(r.activity(at(0)));      // the page loaded: arm for 22 s
    EXPECT_FALSE(r.activity(at(5000)));  // input while armed: no second timer
    EXPECT_FALSE(r.activity(at(9000)));
    EXPECT_EQ(r.check(at(22000)), milliseconds(9000));  // last input at 9 s: wait until 31 s
    EXPECT_EQ(r.check(at(31000)), milliseconds(0));     // idle 22 s: release
    EXPECT_EQ(r.check(at(60000)), std::nullopt);        // once per idle period

    EXPECT_TRUE(r.activity(at(70000)));  // the next input starts a new period
    EXPECT_EQ(r.check(at(92000)), milliseconds(0));
    EXPECT_EQ(r.check(at(200000)), std::nullopt);
}

}  // namespace
}  // namespace halvane::app
