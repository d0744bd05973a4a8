// Refusals of argument values that decoded but that no user could mean (a
// port 0, a name of megabytes): the same argument error text as a decoding
// failure, before the handler does anything.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/command.hpp"

namespace halvane {

inline std::unexpected<Error> refuse_argument(std::string_view command, std::string_view key, std::string_view reason) {
    return fail(detail::argument_error(command, key, reason), ErrorCode::Argument);
}

// The refusal of a text longer than `limit` bytes, else nothing.
inline std::optional<std::unexpected<Error>> refuse_longer_than(std::string_view command, std::string_view key,
                                                                std::string_view value, size_t limit) {
    if (value.size() <= limit) return std::nullopt;
    return refuse_argument(command, key, fmt::format("longer than {} bytes", limit));
}

}  // namespace halvane
