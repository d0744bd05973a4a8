/*
 * Builds the constant table of framework operations from the shared list and looks operations up
 * in it by name. The list's macros become rows with an argument check each, and the compiler
 * verifies their order, on which the binary search relies.
 */
#include "app/operation_table.hpp"

#include <algorithm>

#include "app/operation_args.hpp"

namespace halvane::app {

namespace {

template <Record A>
std::optional<std::string> check(std::string_view name, const Json* body) {
    // Only the error text is kept; the decoded record is dropped.
    auto r = decode_args<A>(name, body);
    if (r) return std::nullopt;
    return std::move(r.error().text);
}

// The unary plus turns each lambda into a plain function pointer. Refused operations have no
// record, so their check accepts the arguments.
constexpr OperationInfo kOperations[] = {
#define HALVANE_OPERATION(name, windows, Args, handler) \
    {name, windows, true, +[](const Json* body) { return check<Args>(name, body); }},
#define HALVANE_REFUSED(name, windows) \
    {name, windows, false, +[](const Json*) -> std::optional<std::string> { return std::nullopt; }},
#include "app/operation_table.inc"
#undef HALVANE_OPERATION
#undef HALVANE_REFUSED
};

constexpr bool sorted_and_unique() {
    // Strictly less, so a duplicate name fails too.
    for (size_t i = 1; i < std::size(kOperations); ++i)
        if (!(kOperations[i - 1].name < kOperations[i].name)) return false;
    return true;
}
static_assert(sorted_and_unique(), "operation_table.inc must list each operation once, in name order");

}  // namespace

std::span<const OperationInfo> operation_table() {
    return kOperations;
}

const OperationInfo* find_operation(std::string_view name) {
    auto it = std::lower_bound(std::begin(kOperations), std::end(kOperations), name,
                               [](const OperationInfo& o, std::string_view n) { return o.name < n; });
    // lower_bound answers the first name not below the one sought, so equality must still be
    // tested.
    return it != std::end(kOperations) && it->name == name ? &*it : nullptr;
}

std::string unavailable_text(std::string_view operation) {
    return std::string(operation) + " is not available in this shell";
}

}  // namespace halvane::app
