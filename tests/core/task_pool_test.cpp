/*
 * Checks how a thread pool starts, reuses, retires and joins its threads. Gate holds tasks in
 * place so that a test can tell how many run at once, and eventually() polls for states that other
 * threads reach in their own time. The tasks refer to locals that are destroyed before the pool,
 * so each test waits for its tasks before it returns.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/task_pool.hpp"

namespace halvane {
namespace {

using namespace std::chrono_literals;

// Holds the tasks that wait on it until opened.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mu_);
        ++waiting_;
        // Tasks and reached() sleep on the same condition variable. Waking just one could pick
        // another task and leave the test asleep.
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        changed_.notify_all();
    }
    // True once `n` tasks wait at the same time (false after 60 s).
    bool reached(int n) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, 60s, [&] { return waiting_ >= n; });
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    // Never lowered, so it equals the number of tasks held only while the gate is closed.
    int waiting_ = 0;
    bool open_ = false;
};

bool eventually(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(5ms))
        if (done()) return true;
    // A last look, for a condition that came true during the final sleep.
    return done();
}

TEST(TaskPool, StartsThreadsOnlyForWorkAndRunsLongTasksSideBySideUpToItsLimit) {
    TaskPool pool(3, 10min);
    EXPECT_EQ(pool.threads(), 0u);
    Gate gate;
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        pool.post([&] {
            gate.wait();
            ++ran;
        });
    EXPECT_TRUE(gate.reached(3));  // three tasks hold a thread each, two wait in the queue
    EXPECT_EQ(pool.threads(), 3u);
    gate.open();
    EXPECT_TRUE(eventually([&] { return ran == 5; }));
    EXPECT_EQ(pool.threads(), 3u);  // kept for the next work until the idle time has passed
}

TEST(TaskPool, AWaitingThreadTakesTheNextTask) {
    TaskPool pool(8, 10min);
    for (int i = 0; i < 10; ++i) {
        std::atomic<bool> done{false};
        pool.post([&] { done = true; });
        // Waiting for `done` alone is not enough: the thread sets it while still inside the task,
        // and a post at that moment could start a second thread.
        EXPECT_TRUE(eventually([&] { return done.load() && pool.idle_threads() == 1; }));  // back waiting
    }
    EXPECT_EQ(pool.threads(), 1u);
}

TEST(TaskPool, ThreadsEndAfterTheIdleTimeAndStartAgainForNewWork) {
    TaskPool pool(4, 20ms);
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i) pool.post([&] { ++ran; });
    EXPECT_TRUE(eventually([&] { return ran == 4 && pool.threads() == 0; }));
    pool.post([&] {
        // A task may queue another one.
        pool.post([&] { ++ran; });
    });
    EXPECT_TRUE(eventually([&] { return ran == 5; }));
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
}

TEST(TaskPool, JoinRunsWhatIsQueuedAndDropsLaterTasks) {
    TaskPool pool(1, 10min);
    Gate gate;
    std::atomic<int> ran{0};
    pool.post([&] {
        gate.wait();
        ++ran;
    });
    for (int i = 0; i < 3; ++i) pool.post([&] { ++ran; });
    EXPECT_TRUE(gate.reached(1));
    std::thread opener([&] {
        // Gives join() time to be waiting already when the gate opens.
        std::this_thread::sleep_for(20ms);
        gate.open();
    });
    pool.join();
    opener.join();
    // The held task and the three queued behind it make 4.
    EXPECT_EQ(ran, 4);
    EXPECT_EQ(pool.threads(), 0u);
    pool.post([&] { ++ran; });
    pool.join();
    EXPECT_EQ(ran, 4);
}

}  // namespace
}  // namespace halvane
