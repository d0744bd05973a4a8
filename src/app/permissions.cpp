/*
 * Holds the rules for what a page, an address or a start argument may do. A window label becomes a
 * bit that is tested against each operation's window mask in the operation table. Addresses are
 * judged by their text alone; the shell combines that verdict with the window and the user's
 * gesture. Start arguments become flags, which then take part in the choice of hardware
 * acceleration.
 */
#include "app/permissions.hpp"

#include <regex>

#include "app/operation_table.hpp"
#include "core/text.hpp"

namespace halvane::app {

namespace {

unsigned window_bit(std::string_view window_label) {
    if (window_label == kMainWindow) return kMain;
    if (window_label == kPopupWindow) return kPopup;
    return 0;  // the chat window's page, and any other, is granted nothing
}

}  // namespace

const PermissionTable& PermissionTable::builtin() {
    static const PermissionTable table;
    return table;
}

bool PermissionTable::allows(std::string_view operation, std::string_view window_label, bool local_page) const {
    if (!local_page) return false;
    const OperationInfo* op = find_operation(operation);
    // An unknown operation gives null and an unknown window a zero bit; both end in refusal.
    return op != nullptr && (op->windows & window_bit(window_label)) != 0;
}

std::vector<std::string> PermissionTable::granted_to(std::string_view window_label) const {
    std::vector<std::string> out;
    const unsigned bit = window_bit(window_label);
    for (const auto& op : operation_table())
        if (op.windows & bit) out.emplace_back(op.name);
    return out;  // the table is in name order
}

std::string acl_refusal_text(std::string_view operation) {
    return "Command " + std::string(operation) + " not allowed by ACL";
}

bool is_framework_operation(std::string_view name) {
    auto dot = name.find('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
    // The dot stays in the prefix, so "windowx.a" does not match "window.". An unlisted
    // "window.foo" still counts as a framework name, so the shell refuses it instead of
    // dispatching it.
    const std::string_view family = name.substr(0, dot + 1);  // "window."
    for (const auto& op : operation_table())
        if (op.name.starts_with(family)) return true;
    return false;
}

bool shell_open_allowed(std::string_view url) {
    // The final .+ needs one character beyond the word: "tel:1" fails, while "tel:12" passes as
    // "1" plus "2".
    static const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(url.begin(), url.end(), rule);
}

std::string shell_open_refusal_text(std::string_view url) {
    return "Refused to open " + std::string(url) + ": only http(s), mailto: and tel: addresses may be opened";
}

std::string app_url(std::string_view path_and_fragment) {
    while (path_and_fragment.starts_with('/')) path_and_fragment.remove_prefix(1);
    return std::string(kAppOrigin) + "/" + std::string(path_and_fragment);
}

bool is_app_uri(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    auto rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

Navigation classify_navigation(std::string_view uri) {
    if (is_app_uri(uri) || uri == "about:blank") return Navigation::Allow;
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
        if (starts_with_ascii_ci(uri, scheme)) return Navigation::OpenExternally;
    return Navigation::Block;
}

namespace {
// Nullopt means unrecognised, which lets callers keep an earlier value or ask the next source.
std::optional<bool> parse_switch(std::string_view v) {
    for (std::string_view on : {"always", "on", "1", "true", "yes"})
        if (v == on) return true;
    for (std::string_view off : {"never", "off", "0", "false", "no"})
        if (v == off) return false;
    return std::nullopt;
}
}  // namespace

StartFlags parse_start_flags(const std::vector<std::string>& args) {
    StartFlags f;
    for (const auto& a : args) {
        if (a == "--devtools")
            f.devtools = true;
        else if (a == "--skip-npm-install")
            f.skip_npm_install = true;
        else if (a == "--minimized")
            f.minimized = true;
        else if (a == "--automation")
            f.automation = true;
        else if (a.starts_with("--hardware-acceleration=")) {
            // The last recognised value wins: "always" followed by "maybe" stays true.
            if (auto v = parse_switch(a.substr(a.find('=') + 1))) f.hardware_acceleration = v;
        }
    }
    return f;
}

bool use_hardware_acceleration(const StartFlags& flags, const char* env_value, const GraphicsFacts& facts) {
    if (flags.hardware_acceleration) return *flags.hardware_acceleration;
    if (env_value)
        if (auto v = parse_switch(env_value)) return *v;
    // All three facts must agree: a GPU node behind a display without direct rendering still gives
    // false.
    return !facts.software_forced && facts.render_node && facts.display_direct;
}

}  // namespace halvane::app
