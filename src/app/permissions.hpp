// Which framework operations each window's page may use. Pages reach the
// shell's own operations ("window.minimize", "event.listen", ...) through the
// same call as the program's commands; an operation runs only when the
// operation table (app/operation_table.inc, its window column) grants it to
// the requesting window and the page comes from the embedded assets. The
// program's commands are not governed by the table.
//
// Threads: pure functions over fixed tables, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::app {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kPopupWindow = "popup-window";
inline constexpr std::string_view kChatWindow = "chat-window";

class PermissionTable {
public:
    // The table compiled into the program.
    static const PermissionTable& builtin();

    // True when `operation` is granted to the window `window_label` for a page
    // served from the embedded assets (`local_page`); pages from any other
    // address are granted nothing.
    bool allows(std::string_view operation, std::string_view window_label, bool local_page) const;

    // Every operation granted to one window, in name order.
    std::vector<std::string> granted_to(std::string_view window_label) const;

private:
    PermissionTable() = default;
};

// "Command <operation> not allowed by ACL": the answer to a refused operation.
std::string acl_refusal_text(std::string_view operation);

// True for names of the form "<family>.<operation>" with a framework family
// (window, event, shell, ...); such names never reach the command dispatcher.
bool is_framework_operation(std::string_view name);

// The URL rule of the shell open operation: only addresses of the form
// mailto:<word>..., tel:<word>... and http(s)://<word>... are handed to the
// user's default handler.
bool shell_open_allowed(std::string_view url);
std::string shell_open_refusal_text(std::string_view url);

// The app's own origin, served from the embedded assets.
inline constexpr std::string_view kAppScheme = "halvane";
inline constexpr std::string_view kAppOrigin = "halvane://localhost";
std::string app_url(std::string_view path_and_fragment);  // "index.html#/x" -> "halvane://localhost/index.html#/x"
bool is_app_uri(std::string_view uri);

// What an app window does with a navigation request.
enum class Navigation { Allow, OpenExternally, Block };
Navigation classify_navigation(std::string_view uri);

// The three start-up switches, matched exactly (case-sensitive, whole argument).
struct StartFlags {
    bool devtools = false;
    bool skip_npm_install = false;
    bool minimized = false;
    bool automation = false;
    // "--hardware-acceleration=always|never"; unset: decided at start.
    std::optional<bool> hardware_acceleration;
};
StartFlags parse_start_flags(const std::vector<std::string>& args);

// What the start-up probe found out about the machine's GL.
struct GraphicsFacts {
    bool software_forced = false;  // the GL library was told to render in software
    bool render_node = false;      // a GPU render node exists
    bool display_direct = true;    // the display server offers direct rendering
};
// Compositing in the web view is worth it only with hardware GL: through a
// software renderer it costs more time and memory than it saves. The switch
// beats the environment variable, which beats the probe. `env_value` is
// HALVANE_HARDWARE_ACCELERATION ("always"/"never"/"on"/"off"/"1"/"0"), or null.
bool use_hardware_acceleration(const StartFlags& flags, const char* env_value, const GraphicsFacts& facts);

}  // namespace halvane::app
