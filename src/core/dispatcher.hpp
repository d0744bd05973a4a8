// Routes page calls to their handlers.
//
// Sync commands run one at a time on the dispatcher's own serial thread, in
// the order they were received: never on the caller's thread, so a slow one
// (a dependency probe, a waited-for opener, an fsync) cannot freeze a window.
// Async commands become tasks on the worker pool and blocking commands tasks
// on the blocking pool. Every handled call is answered exactly once, on the
// thread that ran it; the shell posts the answer back to the GTK main loop.
//
// Threads: invoke() may be called from any thread, also while handlers run;
// join() and the destructor from the thread that owns the dispatcher, not
// from a handler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/command.hpp"

namespace halvane {

class SerialThread;
class TaskPool;

// One answer per call: ok=true with the encoded value, or ok=false with the
// error text as a JSON string.
using Reply = std::function<void(bool ok, const OJson& value)>;

class Dispatcher {
public:
    // The worker pool is sized so that the gateway start and stop, which hold
    // a worker for many seconds, cannot starve quick status checks. Both
    // pools start their threads as calls need them and end them after a few
    // seconds without work (core/task_pool.hpp).
    static constexpr size_t kDefaultWorkers = 16;
    static constexpr size_t kDefaultBlocking = 8;

    // Every call gets `ctx` (platform/context.hpp), which lives as long as the
    // dispatcher.
    Dispatcher(CommandTable table, std::shared_ptr<const Context> ctx, size_t workers = kDefaultWorkers,
               size_t blocking = kDefaultBlocking);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Returns false (and never calls reply) when the name is not a command;
    // the caller then rejects the call with not_found_text(name).
    // `body` is nullptr for a call that carried a raw byte payload.
    bool invoke(std::string_view name, const Json* body, Reply reply);

    // For callers holding a body by value: the body moves into the task.
    bool invoke(std::string_view name, Json body, Reply reply);

    // The bridge's form: the arguments as the JSON text the page sent, read
    // on the thread that runs the call, so that the caller neither parses
    // them nor hands another thread a document it allocated. Text that is
    // not JSON is answered "invalid call", null counts as no arguments, and
    // any other value that is not an object is answered
    // "invalid args for command <name>: expected an object".
    bool invoke_text(std::string_view name, std::string args_json, Reply reply);

    static std::string not_found_text(std::string_view name);

    // Waits until every call received so far has been answered; calls
    // received afterwards are not run.
    void join();

    const CommandTable& table() const { return table_; }
    const Context& context() const { return *ctx_; }

private:
    void run_call(const CommandSpec& spec, const Json* body, const Reply& reply) const;
    void dispatch(const CommandSpec& spec, std::shared_ptr<const Json> body, Reply reply);
    void dispatch_text(const CommandSpec& spec, std::string args_json, Reply reply);

    CommandTable table_;
    std::shared_ptr<const Context> ctx_;
    std::unique_ptr<SerialThread> serial_;  // the sync commands, in order
    std::unique_ptr<TaskPool> workers_;
    std::unique_ptr<TaskPool> blocking_;
};

// Runs one call synchronously, whatever the command's mode; used by tests
// and benchmarks. Returns the answer as {ok, value}.
std::pair<bool, OJson> call_now(const CommandTable& table, const Context& ctx, std::string_view name, const Json& body);

}  // namespace halvane
