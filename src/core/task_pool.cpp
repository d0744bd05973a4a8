#include "core/task_pool.hpp"

#include <thread>
#include <utility>

namespace halvane {

TaskPool::TaskPool(size_t max_threads, std::chrono::milliseconds idle_exit)
    : max_(max_threads == 0 ? 1 : max_threads), idle_exit_(idle_exit) {}

TaskPool::~TaskPool() {
    join();
}

void TaskPool::post(Task task) {
    {
        std::lock_guard lock(mu_);
        if (stop_) return;
        queue_.push_back(std::move(task));
        // A waiting thread takes it, unless the queue already holds a task
        // for each waiting thread: then another thread starts, up to the limit.
        if (queue_.size() > idle_ && live_ < max_) {
            ++live_;
            // Detached: a thread that ends gives its stack back at once;
            // join() waits for the count of running threads instead.
            std::thread([this] { run(); }).detach();
            return;
        }
    }
    work_.notify_one();
}

void TaskPool::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        while (queue_.empty()) {
            if (stop_) break;
            ++idle_;
            bool timed_out = work_.wait_for(lock, idle_exit_) == std::cv_status::timeout;
            --idle_;
            if (timed_out && queue_.empty()) break;
        }
        if (queue_.empty()) break;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // what the task holds goes on this thread, before the next wait
        lock.lock();
    }
    // The last touch of the pool, under the lock: join() returns only once
    // it has the lock back.
    if (--live_ == 0) ended_.notify_all();
}

void TaskPool::join() {
    std::unique_lock lock(mu_);
    stop_ = true;
    work_.notify_all();
    ended_.wait(lock, [this] { return live_ == 0; });
}

size_t TaskPool::threads() const {
    std::lock_guard lock(mu_);
    return live_;
}

size_t TaskPool::idle_threads() const {
    std::lock_guard lock(mu_);
    return idle_;
}

}  // namespace halvane
