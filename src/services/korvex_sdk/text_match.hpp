// Keyword tests on the Korvex tool's output lines.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace halvane::korvex_sdk {

// The lower-case form used for keyword tests: ASCII letters lowered, and the
// one non-ASCII letter whose lower case is an ASCII letter (KELVIN SIGN,
// U+212A, lowers to "k") replaced by it, so that the result contains an
// ASCII keyword exactly when the fully lower-cased text would. Every other
// character stays as it is.
std::string lower_for_keywords(std::string_view text);

}  // namespace halvane::korvex_sdk
