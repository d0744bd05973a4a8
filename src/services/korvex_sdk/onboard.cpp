/*
 * Builds the command line for onboarding, gives a form of it fit for display, and recognises
 * output that speaks of gateway trouble. The functions work on their arguments alone and run
 * nothing. The list from build_onboard_args holds the key in plain text, so it has to pass through
 * mask_secret before it is shown.
 */
#include "services/korvex_sdk/onboard.hpp"

#include "services/korvex_sdk/runner.hpp"
#include "services/korvex_sdk/text_match.hpp"

namespace halvane::korvex_sdk {

std::vector<std::string> build_onboard_args(const OnboardOptions& o) {
    std::vector<std::string> a = {
        "onboard",     "--non-interactive", "--accept-risk",        "--mode",         "local",    "--auth-choice",
        o.auth_choice, "--gateway-port",    std::to_string(o.port), "--gateway-bind", "loopback", "--daemon-runtime",
        "node",        "--skip-skills"};
    if (o.install_daemon) a.push_back("--install-daemon");
    const std::string& choice = o.auth_choice;
    // With "skip" the list ends here, and a key or model setting that was also given is ignored.
    if (choice == "skip") return a;
    // Reads api_key without a test, so each caller below checks first that it is set.
    auto add_key = [&](std::string option) {
        a.push_back(std::move(option));
        a.push_back(*o.api_key);
        a.push_back("--secret-input-mode");
        a.push_back("plaintext");
    };
    if (choice == "zai-api-key" || choice == "zai-coding-cn") {
        if (o.api_key) add_key("--zai-api-key");
    } else if (choice == "custom-api-key") {
        if (o.api_key) add_key("--custom-api-key");
        if (o.base_url) a.insert(a.end(), {"--custom-base-url", *o.base_url});
        if (o.model_id) a.insert(a.end(), {"--custom-model-id", *o.model_id});
        if (o.compatibility) a.insert(a.end(), {"--custom-compatibility", *o.compatibility});
    } else if (o.api_key) {
        // The option name comes from the choice itself: "foo-api-key" becomes "--foo-api-key",
        // followed by the key and the input mode. Without a key such a choice adds nothing.
        add_key("--" + choice);
    }
    return a;
}

std::string mask_secret(const std::vector<std::string>& args, const std::optional<std::string>& api_key) {
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) joined.push_back(' ');
        joined += args[i];
    }
    return mask_secrets(std::move(joined), api_key ? Secrets{*api_key} : Secrets{});
}

bool is_gateway_connection_error(std::string_view text) {
    std::string l = lower_for_keywords(text);
    for (std::string_view phrase :
         {"gateway closed", "1006", "abnormal closure", "no close reason", "schtasks", "service install"})
        if (l.find(phrase) != std::string::npos) return true;
    // Both words are needed here, in either order: "websocket lost, gateway down" matches,
    // "gateway ready" does not.
    return l.find("gateway") != std::string::npos && l.find("websocket") != std::string::npos;
}

}  // namespace halvane::korvex_sdk
