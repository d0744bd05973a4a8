// Routes page calls to their handlers.
//
// Sync commands are answered in the caller's thread before invoke() returns;
// async commands become tasks on the worker pool and blocking commands tasks
// on the blocking pool. Every handled call is answered exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/command.hpp"

namespace asio {
class thread_pool;
}

namespace halvane {

// One answer per call: ok=true with the encoded value, or ok=false with the
// error text as a JSON string.
using Reply = std::function<void(bool ok, const OJson& value)>;

class Dispatcher {
public:
    // The worker pool is sized so that the gateway start and stop, which hold
    // a worker for many seconds, cannot starve quick status checks.
    static constexpr size_t kDefaultWorkers = 16;
    static constexpr size_t kDefaultBlocking = 8;

    explicit Dispatcher(CommandTable table, size_t workers = kDefaultWorkers, size_t blocking = kDefaultBlocking);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Returns false (and never calls reply) when the name is not a command;
    // the caller then rejects the call with not_found_text(name).
    // `body` is nullptr for a call that carried a raw byte payload.
    bool invoke(std::string_view name, const Json* body, Reply reply);

    // Convenience for callers holding a body by value.
    bool invoke(std::string_view name, Json body, Reply reply);

    static std::string not_found_text(std::string_view name);

    // Waits for every running task to finish.
    void join();

    const CommandTable& table() const { return table_; }

private:
    void run_call(const CommandSpec& spec, const Json* body, const Reply& reply) const;

    CommandTable table_;
    std::unique_ptr<asio::thread_pool> workers_;
    std::unique_ptr<asio::thread_pool> blocking_;
};

// Runs one call synchronously, whatever the command's mode; used by tests
// and benchmarks. Returns the answer as {ok, value}.
std::pair<bool, OJson> call_now(const CommandTable& table, std::string_view name, const Json& body);

}  // namespace halvane
