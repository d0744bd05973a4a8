// Non-interactive onboarding of the Korvex tool: the argument list for each
// authentication choice and the masked form of it for logs and the page.
//
// Threads: pure functions, callable from any thread (the run itself goes through
// runner.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::korvex_sdk {

struct OnboardOptions {
    std::string auth_choice;
    std::optional<std::string> api_key;  // present also when empty
    std::optional<std::string> base_url;
    std::optional<std::string> model_id;
    std::optional<std::string> compatibility;
    uint16_t port = 0;
    bool install_daemon = false;
};

// The arguments of "korvex onboard ..." (the program itself not included).
std::vector<std::string> build_onboard_args(const OnboardOptions& o);

// The arguments joined by single blanks, with the key masked wherever it
// occurs (also inside another argument or across a blank).
std::string mask_secret(const std::vector<std::string>& args, const std::optional<std::string>& api_key);

// True for output that shows the configuration was written but the gateway
// could not be reached or its service not installed yet.
bool is_gateway_connection_error(std::string_view text);

}  // namespace halvane::korvex_sdk
