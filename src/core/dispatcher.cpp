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
std::pair<bool, OJson> execute(const CommandSpec& spec, const Context& ctx, const Json* body);
std::pair<bool, OJson> execute_text(const CommandSpec& spec, const Context& ctx, const std::string& args_json);
}  // namespace

// The thread that answers the sync commands, one at a time in the order they
// were received. A call waits in the queue as plain data (no type-erased
// task); the thread takes the queue in batches and is woken only when it
// sleeps, so that a burst of calls costs one short lock per call and few
// wake-ups (a burst keeps the thread awake: it does not sleep between calls
// that arrive while it works, so a spin before sleeping would gain nothing).
//
// What costs most in handing a call to another thread is memory that moves
// between cores: a document allocated by the caller and freed here goes back
// to the caller's allocator from this core's cache, and the caller's next
// allocations miss on it. So the bridge hands over the argument text, which
// is parsed, used and freed here, and the queue is a deque, whose growth
// never moves the queued calls to fresh memory.
class SerialThread {
public:
    enum class Form { Body, Bytes, Text };
    struct Call {
        const CommandSpec* spec;
        Form form;
        Json body;         // Form::Body
        std::string text;  // Form::Text: the arguments as JSON text
        Reply reply;
    };

    explicit SerialThread(const Context& ctx) : ctx_(ctx), thread_([this] { run(); }) {}
    ~SerialThread() { join(); }
    SerialThread(const SerialThread&) = delete;
    SerialThread& operator=(const SerialThread&) = delete;

    void post(Call&& call) {
        bool wake;
        {
            std::lock_guard lock(mu_);
            if (stop_) return;
            queue_.push_back(std::move(call));
            wake = waiting_;
        }
        if (wake) cv_.notify_one();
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
            lock.unlock();
            for (auto& call : batch) {
                auto [ok, value] = call.form == Form::Text
                                       ? execute_text(*call.spec, ctx_, call.text)
                                       : execute(*call.spec, ctx_, call.form == Form::Body ? &call.body : nullptr);
                call.reply(ok, value);
            }
            batch.clear();
            lock.lock();
        }
    }

    const Context& ctx_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Call> queue_;
    bool waiting_ = false;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

namespace {
std::pair<bool, OJson> execute(const CommandSpec& spec, const Context& ctx, const Json* body) {
    try {
        Result<OJson> out = spec.run(ctx, spec.name, body);
        if (out) return {true, std::move(*out)};
        return {false, OJson(std::move(out.error().text))};
    } catch (const std::exception& e) {
        log::get("korvex_app_lib").error("[dispatcher] command {} raised: {}", spec.name, e.what());
        return {false, OJson(std::string("internal error: ") + e.what())};
    }
}

std::pair<bool, OJson> execute_text(const CommandSpec& spec, const Context& ctx, const std::string& args_json) {
    auto doc = parse_json_strict(args_json);
    if (!doc) return {false, OJson("invalid call")};
    if (doc->is_null()) *doc = Json::object();
    if (!doc->is_object()) return {false, OJson(fmt::format("invalid args for command {}: expected an object", spec.name))};
    return execute(spec, ctx, &*doc);
}
}  // namespace

Dispatcher::Dispatcher(CommandTable table, std::shared_ptr<const Context> ctx, size_t workers, size_t blocking)
    : table_(std::move(table)),
      ctx_(std::move(ctx)),
      serial_(std::make_unique<SerialThread>(*ctx_)),
      workers_(std::make_unique<TaskPool>(workers)),
      blocking_(std::make_unique<TaskPool>(blocking)) {}

Dispatcher::~Dispatcher() { join(); }

void Dispatcher::join() {
    if (serial_) serial_->join();
    if (workers_) workers_->join();
    if (blocking_) blocking_->join();
}

std::string Dispatcher::not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

void Dispatcher::run_call(const CommandSpec& spec, const Json* body, const Reply& reply) const {
    auto [ok, value] = execute(spec, *ctx_, body);
    reply(ok, value);
}

void Dispatcher::dispatch(const CommandSpec& spec, std::shared_ptr<const Json> body, Reply reply) {
    // The task owns the body; decoding happens in the task.
    auto task = [this, &spec, body = std::move(body), reply = std::move(reply)]() { run_call(spec, body.get(), reply); };
    if (spec.mode == Mode::Blocking) blocking_->post(std::move(task));
    else workers_->post(std::move(task));
}

void Dispatcher::dispatch_text(const CommandSpec& spec, std::string args_json, Reply reply) {
    auto task = [this, &spec, args_json = std::move(args_json), reply = std::move(reply)]() {
        auto [ok, value] = execute_text(spec, *ctx_, args_json);
        reply(ok, value);
    };
    if (spec.mode == Mode::Blocking) blocking_->post(std::move(task));
    else workers_->post(std::move(task));
}

bool Dispatcher::invoke(std::string_view name, const Json* body, Reply reply) {
    using Form = SerialThread::Form;
    const CommandSpec* spec = table_.find(name);
    if (spec == nullptr) return false;
    if (spec->mode == Mode::Sync)
        serial_->post({spec, body ? Form::Body : Form::Bytes, body ? *body : Json(), {}, std::move(reply)});
    else
        dispatch(*spec, body ? std::make_shared<const Json>(*body) : nullptr, std::move(reply));
    return true;
}

bool Dispatcher::invoke(std::string_view name, Json body, Reply reply) {
    const CommandSpec* spec = table_.find(name);
    if (spec == nullptr) return false;
    if (spec->mode == Mode::Sync) serial_->post({spec, SerialThread::Form::Body, std::move(body), {}, std::move(reply)});
    else dispatch(*spec, std::make_shared<const Json>(std::move(body)), std::move(reply));
    return true;
}

bool Dispatcher::invoke_text(std::string_view name, std::string args_json, Reply reply) {
    const CommandSpec* spec = table_.find(name);
    if (spec == nullptr) return false;
    if (spec->mode == Mode::Sync)
        serial_->post({spec, SerialThread::Form::Text, Json(), std::move(args_json), std::move(reply)});
    else
        dispatch_text(*spec, std::move(args_json), std::move(reply));
    return true;
}

std::pair<bool, OJson> call_now(const CommandTable& table, const Context& ctx, std::string_view name,
                                const Json& body) {
    const CommandSpec* spec = table.find(name);
    if (spec == nullptr) return {false, OJson(Dispatcher::not_found_text(name))};
    return execute(*spec, ctx, &body);
}

}  // namespace halvane
