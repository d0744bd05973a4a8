#include "core/dispatcher.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "core/logging.hpp"

namespace halvane {

namespace {
std::pair<bool, OJson> execute(const CommandSpec& spec, const Json* body) {
    try {
        Result<OJson> out = spec.run(spec.name, body);
        if (out) return {true, std::move(*out)};
        return {false, OJson(std::move(out.error().text))};
    } catch (const std::exception& e) {
        log::get("korvex_app_lib").error("[dispatcher] command {} raised: {}", spec.name, e.what());
        return {false, OJson(std::string("internal error: ") + e.what())};
    }
}
}  // namespace

Dispatcher::Dispatcher(CommandTable table, size_t workers, size_t blocking)
    : table_(std::move(table)),
      workers_(std::make_unique<asio::thread_pool>(workers)),
      blocking_(std::make_unique<asio::thread_pool>(blocking)) {}

Dispatcher::~Dispatcher() { join(); }

void Dispatcher::join() {
    if (workers_) workers_->join();
    if (blocking_) blocking_->join();
}

std::string Dispatcher::not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

void Dispatcher::run_call(const CommandSpec& spec, const Json* body, const Reply& reply) const {
    auto [ok, value] = execute(spec, body);
    reply(ok, value);
}

bool Dispatcher::invoke(std::string_view name, const Json* body, Reply reply) {
    const CommandSpec* spec = table_.find(name);
    if (spec == nullptr) return false;
    if (spec->mode == Mode::Sync) {
        run_call(*spec, body, reply);
        return true;
    }
    // The task owns a copy of the body; decoding happens in the task.
    std::shared_ptr<Json> owned = body ? std::make_shared<Json>(*body) : nullptr;
    auto task = [this, spec, owned, reply = std::move(reply)]() { run_call(*spec, owned.get(), reply); };
    asio::post(spec->mode == Mode::Blocking ? *blocking_ : *workers_, std::move(task));
    return true;
}

bool Dispatcher::invoke(std::string_view name, Json body, Reply reply) {
    return invoke(name, &body, std::move(reply));
}

std::pair<bool, OJson> call_now(const CommandTable& table, std::string_view name, const Json& body) {
    const CommandSpec* spec = table.find(name);
    if (spec == nullptr) return {false, OJson(Dispatcher::not_found_text(name))};
    return execute(*spec, &body);
}

}  // namespace halvane
