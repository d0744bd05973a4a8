// Routes page calls to their handlers.
//
// Sync commands run one at a time on a serial thread of the dispatcher, in
// the order they were received: never on the caller's thread, so a slow one
// (an fsync, a waited-for opener) cannot freeze a window. The commands that
// start a program and wait for it (Lane::Programs: the version probes, the
// opener) have a serial thread of their own, so that one waiting for its time
// limit holds up only those behind it, never the quick ones. Async commands
// become tasks on the worker pool and blocking commands tasks on the blocking
// pool. The sync commands marked Lane::Memory, which only read memory, run on
// the caller's thread and are answered before invoke() returns. Every handled
// call is answered exactly once, on the thread that ran it; a call refused as
// busy is answered on the caller's thread before invoke() returns. The shell hands the answer back to the GTK main
// loop.
//
// Threads: invoke() may be called from any thread, also while handlers run;
// join() and the destructor from the thread that owns the dispatcher, not
// from a handler.
#pragma once

#include <cstddef>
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

// A serial thread keeps at most `calls` sync calls, or `bytes` bytes of their
// argument text, waiting for their turn; a call beyond either is answered
// Dispatcher::busy_text() and not run (a call into an empty queue is always
// taken). A page that sends calls without awaiting them so cannot grow the
// program's memory without end; the calls taken keep their order.
struct SyncQueueLimits {
    size_t calls = 4096;
    size_t bytes = size_t{256} << 20;
};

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
               size_t blocking = kDefaultBlocking, SyncQueueLimits limits = {});
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Runs the command `name` with its arguments as JSON text (the page's text
    // as it was sent), which the thread that runs the call parses: the caller
    // neither parses them nor hands another thread a document it allocated.
    // Text that is not JSON is answered "invalid call", null counts as no
    // arguments, and any other value that is not an object is answered
    // "invalid args for command <name>: expected an object".
    // Returns false (and never calls reply) when the name is not a command;
    // the caller then rejects the call with not_found_text(name).
    bool invoke(std::string_view name, std::string args_json, Reply reply);

    static std::string not_found_text(std::string_view name);
    static std::string busy_text();

    // Waits until every call received so far has been answered; calls
    // received afterwards are not run.
    void join();

    const CommandTable& table() const { return table_; }
    const Context& context() const { return *ctx_; }

private:
    CommandTable table_;
    std::shared_ptr<const Context> ctx_;
    std::unique_ptr<SerialThread> quick_;     // the sync commands of Lane::Quick, in order
    std::unique_ptr<SerialThread> programs_;  // those of Lane::Programs, in order
    std::unique_ptr<TaskPool> workers_;
    std::unique_ptr<TaskPool> blocking_;
};

// Runs one call synchronously, whatever the command's mode; used by tests
// and benchmarks. Returns the answer as {ok, value}.
std::pair<bool, OJson> call_now(const CommandTable& table, const Context& ctx, std::string_view name, const Json& body);

}  // namespace halvane
