// The PATH of this program: where it looks for programs and what every child
// it starts receives as its PATH. It starts as the environment's PATH and
// changes only here, behind a lock. The environment itself is never written
// while the program runs: setenv from one thread while others read the
// environment (children's environments, libcurl's proxy variables) is unsafe.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace halvane::program_path {

// The current value; none when the environment has no PATH and the program
// never set one.
std::optional<std::string> get();

// The current value, empty when there is none.
std::string get_or_empty();

// Replaces the value for this program and its future children.
void set(std::string value);

// Replaces the value with change(current value, empty when none) in one
// step, so that concurrent changes never undo each other. `change` must not
// call back into this module.
void update(const std::function<std::string(const std::string&)>& change);

// Forgets what was set: the environment's PATH is the value again (for tests
// that change PATH in the environment).
void reset();

}  // namespace halvane::program_path
