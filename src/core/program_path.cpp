#include "core/program_path.hpp"

#include <cstdlib>
#include <mutex>

namespace halvane::program_path {

namespace {

std::mutex g_mu;
std::optional<std::string> g_value;  // set by the program; none: the environment's

std::optional<std::string> current_locked() {
    if (g_value) return g_value;
    // Only read: nothing in the program writes the environment.
    const char* p = std::getenv("PATH");
    if (!p) return std::nullopt;
    return std::string(p);
}

}  // namespace

std::optional<std::string> get() {
    std::lock_guard lock(g_mu);
    return current_locked();
}

std::string get_or_empty() {
    return get().value_or(std::string());
}

void set(std::string value) {
    std::lock_guard lock(g_mu);
    g_value = std::move(value);
}

void update(const std::function<std::string(const std::string&)>& change) {
    std::lock_guard lock(g_mu);
    g_value = change(current_locked().value_or(std::string()));
}

void reset() {
    std::lock_guard lock(g_mu);
    g_value.reset();
}

}  // namespace halvane::program_path
