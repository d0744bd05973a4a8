// The framework operations as data: what app/operation_table.inc lists,
// without the handlers (which need GTK and live in app/operations.cpp). The
// permission check (app/permissions.hpp) is derived from it.
//
// Threads: a fixed table, read from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace halvane::app {

// The windows an operation is granted to.
inline constexpr unsigned kMain = 1u << 0;
inline constexpr unsigned kPopup = 1u << 1;

struct OperationInfo {
    std::string_view name;  // "<family>.<operation>"
    unsigned windows;       // kMain | kPopup
    bool implemented;       // false: a deliberate refusal
    // Decodes a call's arguments with the operation's record: nullopt when
    // they are good, else the argument error text the call is answered with.
    std::optional<std::string> (*check_args)(const Json* body);
};

// Every operation, in name order.
std::span<const OperationInfo> operation_table();
const OperationInfo* find_operation(std::string_view name);

// The answer of a refused operation: "<operation> is not available in this shell".
std::string unavailable_text(std::string_view operation);

}  // namespace halvane::app
