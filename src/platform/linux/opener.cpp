#include "platform/opener.hpp"

#include <fmt/format.h>

#include "platform/process.hpp"

namespace halvane::platform {

std::expected<void, std::string> open_with_default(const std::string& target) {
    SpawnOptions opts;
    // "--" is not understood by xdg-open; a target starting with '-' is made
    // a path so it can never be read as an option.
    std::string arg = (!target.empty() && target[0] == '-') ? "./" + target : target;
    opts.argv = {"xdg-open", arg};
    RunLimits limits;
    limits.timeout = std::chrono::seconds(30);
    auto r = run_capture(opts, limits);
    if (!r) return std::unexpected(fmt::format("failed to run xdg-open: {}", r.error()));
    if (!r->success()) {
        std::string msg = r->err.empty() ? r->out : r->err;
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
        if (msg.empty())
            msg = r->exit_code ? fmt::format("xdg-open exited with status {}", *r->exit_code)
                               : fmt::format("xdg-open was ended by signal {}", r->term_signal);
        return std::unexpected(msg);
    }
    return {};
}

}  // namespace halvane::platform
