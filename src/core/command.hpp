// The call convention shared by every page command.
//
// A command receives one JSON object of named (camelCase) arguments and
// answers one JSON value or one error text. Handlers decode their arguments
// through `Args`, in the order of the command table, before doing any work:
// the first failing argument ends the call with the argument error and the
// rest of the handler never runs.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace halvane {

// The answer of a handler: a success value or an error text.
using Outcome = std::expected<OJson, std::string>;

inline Outcome fail(std::string text) { return std::unexpected(std::move(text)); }
inline Outcome ok_null() { return OJson(nullptr); }

// Thrown by Args when an argument cannot be decoded; the dispatcher turns it
// into the error answer.
struct ArgError {
    std::string message;
};

// Marker type for arguments of type "object".
struct JsonObject {
    Json value;
};

class Args {
public:
    // `body` is the call's JSON body; nullptr when the call carried a raw
    // byte payload instead of JSON.
    Args(std::string command, const Json* body) : command_(std::move(command)), body_(body) {}

    template <class T>
    T get(std::string_view key) const;

    template <class T>
    std::optional<T> opt(std::string_view key) const;

    const std::string& command() const { return command_; }

private:
    const Json* lookup(std::string_view key, bool optional) const;
    [[noreturn]] void wrong(std::string_view key, std::string reason) const;

    std::string command_;
    const Json* body_;
};

// Describes a JSON value the way the argument errors name it
// ("string \"abc\"", "integer `5`", "map", ...).
std::string describe_json_value(const Json& v);

enum class Mode {
    Sync,      // answered in the caller's thread
    Async,     // a task on the worker pool
    Blocking,  // a task on the blocking pool
};

using Handler = std::function<Outcome(const Args&)>;

struct CommandSpec {
    std::string name;
    Mode mode;
    Handler handler;
};

// The table of every command, filled by each command family from its own module.
class CommandTable {
public:
    void add(std::string name, Mode mode, Handler handler);
    const CommandSpec* find(std::string_view name) const;
    std::vector<std::string> names() const;
    size_t size() const { return specs_.size(); }

private:
    std::vector<CommandSpec> specs_;
};

// Fills the table with every command family; defined in commands/all.cpp.
void register_all_commands(CommandTable& table);

}  // namespace halvane
