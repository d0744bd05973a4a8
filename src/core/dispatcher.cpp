#include "core/dispatcher.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/task_pool.hpp"

namespace halvane {

namespace {
std::pair<bool, OJson> execute(const CommandSpec& spec, const Context& ctx, const std::string& args_json);
}  // namespace

// A thread that answers sync commands, one at a time in the order they were
// received. A call waits in the queue as plain data (no type-erased task);
// the thread takes the queue in batches and is woken only when it sleeps, so
// that a burst of calls costs one short lock per call and few wake-ups (a
// burst keeps the thread awake: it does not sleep between calls that arrive
// while it works, so a spin before sleeping would gain nothing).
//
// What costs most in handing a call to another thread is memory that moves
// between cores: a document allocated by the caller and freed here goes back
// to the caller's allocator from this core's cache, and the caller's next
// allocations miss on it. So the caller hands over the argument text, which
// is parsed, used and freed here, and the queue is a deque, whose growth
// never moves the queued calls to fresh memory.
class SerialThread {
public:
    struct Call {
        const CommandSpec* spec;
        std::string text;  // the arguments as JSON text
        Reply reply;
    };

    SerialThread(const Context& ctx, SyncQueueLimits limits) : ctx_(ctx), limits_(limits), thread_([this] { run(); }) {}
    ~SerialThread() { join(); }
    SerialThread(const SerialThread&) = delete;
    SerialThread& operator=(const SerialThread&) = delete;

    // False when the queue is full (SyncQueueLimits): the call was not taken.
    // A call after join() is taken and dropped.
    bool post(Call&& call) {
        bool wake;
        {
            std::lock_guard lock(mu_);
            if (stop_) return true;
            if (!queue_.empty() && (queue_.size() >= limits_.calls || queued_bytes_ + call.text.size() > limits_.bytes))
                return false;
            queued_bytes_ += call.text.size();
            queue_.push_back(std::move(call));
            wake = waiting_;
        }
        if (wake) cv_.notify_one();
        return true;
    }

    // Answers what is queued, then ends the thread.
    void join() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

private:
    void run() {
        std::deque<Call> batch;
        std::unique_lock lock(mu_);
        for (;;) {
            while (queue_.empty()) {
                if (stop_) return;
                waiting_ = true;
                cv_.wait(lock);
                waiting_ = false;
            }
            batch.swap(queue_);
            queued_bytes_ = 0;
            lock.unlock();
            for (auto& call : batch) {
                auto [ok, value] = execute(*call.spec, ctx_, call.text);
                call.reply(ok, value);
            }
            batch.clear();
            lock.lock();
        }
    }

    const Context& ctx_;
    const SyncQueueLimits limits_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Call> queue_;
    size_t queued_bytes_ = 0;  // the argument text waiting in queue_
    bool waiting_ = false;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

namespace {
std::pair<bool, OJson> run_handler(const CommandSpec& spec, const Context& ctx, const Json& body) {
    try {
        Result<OJson> out = spec.run(ctx, spec.name, body);
        if (out) return {true, std::move(*out)};
        return {false, OJson(std::move(out.error().text))};
    } catch (const std::exception& e) {
        log::get("korvex_app_lib").error("[dispatcher] command {} raised: {}", spec.name, e.what());
        return {false, OJson(std::string("internal error: ") + e.what())};
    }
}

std::pair<bool, OJson> execute(const CommandSpec& spec, const Context& ctx, const std::string& args_json) {
    auto doc = parse_json_strict(args_json);
    if (!doc) return {false, OJson("invalid call")};
    if (doc->is_null()) *doc = Json::object();
    if (!doc->is_object())
        return {false, OJson(fmt::format("invalid args for command {}: expected an object", spec.name))};
    return run_handler(spec, ctx, *doc);
}
}  // namespace

Dispatcher::Dispatcher(CommandTable table, std::shared_ptr<const Context> ctx, size_t workers, size_t blocking,
                       SyncQueueLimits limits)
    : table_(std::move(table)),
      ctx_(std::move(ctx)),
      quick_(std::make_unique<SerialThread>(*ctx_, limits)),
      programs_(std::make_unique<SerialThread>(*ctx_, limits)),
      workers_(std::make_unique<TaskPool>(workers)),
      blocking_(std::make_unique<TaskPool>(blocking)) {}

Dispatcher::~Dispatcher() {
    join();
}

void Dispatcher::join() {
    if (quick_) quick_->join();
    if (programs_) programs_->join();
    if (workers_) workers_->join();
    if (blocking_) blocking_->join();
}

std::string Dispatcher::not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

std::string Dispatcher::busy_text() {
    return "busy: too many calls are waiting for their answers";
}

bool Dispatcher::invoke(std::string_view name, std::string args_json, Reply reply) {
    const CommandSpec* spec = table_.find(name);
    if (spec == nullptr) return false;
    if (spec->mode == Mode::Sync && spec->lane == Lane::Memory) {
        auto [ok, value] = execute(*spec, *ctx_, args_json);
        reply(ok, value);
        return true;
    }
    if (spec->mode == Mode::Sync) {
        SerialThread& lane = spec->lane == Lane::Programs ? *programs_ : *quick_;
        // On refusal the call, and its reply, are still here.
        SerialThread::Call call{spec, std::move(args_json), std::move(reply)};
        if (!lane.post(std::move(call))) call.reply(false, OJson(busy_text()));
        return true;
    }
    auto task = [this, spec, args_json = std::move(args_json), reply = std::move(reply)]() {
        auto [ok, value] = execute(*spec, *ctx_, args_json);
        reply(ok, value);
    };
    if (spec->mode == Mode::Blocking)
        blocking_->post(std::move(task));
    else
        workers_->post(std::move(task));
    return true;
}

std::pair<bool, OJson> call_now(const CommandTable& table, const Context& ctx, std::string_view name,
                                const Json& body) {
    const CommandSpec* spec = table.find(name);
    if (spec == nullptr) return {false, OJson(Dispatcher::not_found_text(name))};
    return run_handler(*spec, ctx, body);
}

}  // namespace halvane
