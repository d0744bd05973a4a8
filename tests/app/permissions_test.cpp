/*
 * Checks the rules that decide what a page may do and how the program starts: which window may
 * call which operation, which addresses may be opened or navigated to, and how command-line flags
 * and graphics facts are read. Each rule is called directly with literal input and no window is
 * opened. Most tests are tables of cases in which the refused inputs sit close to the accepted
 * ones, to pin down where each rule ends.
 */
#include "app/permissions.hpp"

#include <gtest/gtest.h>

namespace halvane::app {
namespace {

TEST(PermissionTable, GrantsByWindow) {
    const auto& t = PermissionTable::builtin();
    // The number of grants is fixed, so adding or removing one for the main window means changing
    // this line as well.
    EXPECT_EQ(t.granted_to("main").size(), 113u);
    // Compares the whole list, so both an extra grant and a change from alphabetical order fail.
    EXPECT_EQ(t.granted_to("popup-window"),
              (std::vector<std::string>{"event.emit", "event.listen", "shell.open", "window.close",
                                        "window.current_monitor", "window.start_dragging"}));
    EXPECT_TRUE(t.granted_to("chat-window").empty());

    for (const char* op :
         {"window.minimize", "window.maximize", "window.unmaximize", "window.toggle_maximize", "window.hide",
          "window.show", "window.close", "window.set_focus", "window.set_title", "window.start_dragging",
          "webview.create_webview_window", "autostart.enable", "dialog.open", "app.version", "app.page_settings",
          "clipboard.read_text", "clipboard.write_text", "log.log"})
        EXPECT_TRUE(t.allows(op, "main", true)) << op;
    // These are refused even in the main window with embedded content: the window operations
    // because they are not granted, and "greet" although it is not a framework operation at all.
    for (const char* op : {"window.set_size", "window.set_position", "window.set_decorations", "window.unminimize",
                           "window.set_min_size", "greet"})
        EXPECT_FALSE(t.allows(op, "main", true)) << op;
    EXPECT_FALSE(t.allows("window.set_title", "popup-window", true));
    EXPECT_FALSE(t.allows("webview.create_webview_window", "popup-window", true));
    EXPECT_TRUE(t.allows("event.emit", "popup-window", true));
    // Only pages from the embedded assets are granted anything.
    EXPECT_FALSE(t.allows("window.minimize", "main", false));
    // The popup window holds both of these grants, so the refusals show that a grant belongs to
    // one window label and does not carry over to another.
    EXPECT_FALSE(t.allows("event.emit", "chat-window", true));
    EXPECT_FALSE(t.allows("shell.open", "chat-window", true));
}

TEST(PermissionTable, RefusalTextAndOperationNames) {
    EXPECT_EQ(acl_refusal_text("window.set_size"), "Command window.set_size not allowed by ACL");
    EXPECT_TRUE(is_framework_operation("window.set_size"));
    EXPECT_TRUE(is_framework_operation("event.listen"));
    EXPECT_FALSE(is_framework_operation("greet"));
    // A known family is not enough, as something must follow the dot; the next line shows that an
    // unknown family fails too.
    EXPECT_FALSE(is_framework_operation("window."));
    EXPECT_FALSE(is_framework_operation("nope.call"));
}

// The scheme must be in lower case, a web address needs a host that does not start with a hyphen,
// and mailto needs text after the colon. Plain paths and other schemes are refused.
TEST(ShellOpen, UrlRule) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.test/page", true},
        {"http://host", true},
        {"mailto:support@example.test", true},
        {"tel:12345", true},
        {"file:///etc/passwd", false},
        {"/home/user", false},
        {"https://-bad", false},
        {"https://", false},
        {"javascript:alert(1)", false},
        {"HTTPS://upper.case", false},
        {"mailto:", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_open_allowed(c.url), c.allowed) << c.url;
}

// The host must match in full: "localhost.evil" begins with the right name but is blocked. Web,
// mail and telephone links are handed to an outside program, while file, data and javascript
// addresses are blocked.
TEST(Navigation, AppWindowsStayOnTheAppOrigin) {
    struct Case {
        const char* uri;
        Navigation verdict;
    } cases[] = {
        {"halvane://localhost/index.html", Navigation::Allow},
        {"halvane://localhost/#/dashboard", Navigation::Allow},
        {"halvane://localhost", Navigation::Allow},
        {"halvane://localhost.evil/x", Navigation::Block},
        {"halvane://other/x", Navigation::Block},
        {"https://example.test/", Navigation::OpenExternally},
        {"mailto:a@b.test", Navigation::OpenExternally},
        {"tel:123", Navigation::OpenExternally},
        {"file:///home/user/dropped.txt", Navigation::Block},
        {"data:text/html,x", Navigation::Block},
        {"javascript:alert(1)", Navigation::Block},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri), c.verdict) << c.uri;
    // The fragment and the question mark inside it pass through unescaped.
    EXPECT_EQ(app_url("index.html#/popup?config=1"), "halvane://localhost/index.html#/popup?config=1");
}

TEST(StartFlags, ExactMatchesOnly) {
    // Only the first flag counts. The others differ from a known flag by case, by an added value
    // or by a missing hyphen, and are ignored without an error.
    auto f = parse_start_flags({"/usr/bin/halvane", "--skip-npm-install", "--MINIMIZED", "--devtools=1", "-minimized"});
    EXPECT_TRUE(f.skip_npm_install);
    EXPECT_FALSE(f.minimized);
    EXPECT_FALSE(f.devtools);
    auto g = parse_start_flags({"/usr/bin/halvane", "--minimized", "--devtools"});
    EXPECT_TRUE(g.minimized);
    EXPECT_TRUE(g.devtools);
}

// The order of precedence is the flag, then the environment value, then the graphics facts.
// "always" on the command line wins over "never" in the environment even without a render node. An
// unknown word at either level counts as not given: the junk flag yields to the environment, and
// "bogus" yields to the facts.
TEST(StartFlags, HardwareAccelerationPolicy) {
    const GraphicsFacts gpu{false, true, true};
    const GraphicsFacts xvfb{false, true, false};
    const GraphicsFacts no_gpu{false, false, true};
    const GraphicsFacts forced{true, true, true};
    const StartFlags none = parse_start_flags({"halvane"});
    const StartFlags on = parse_start_flags({"halvane", "--hardware-acceleration=always"});
    const StartFlags off = parse_start_flags({"halvane", "--hardware-acceleration=never"});
    const StartFlags junk = parse_start_flags({"halvane", "--hardware-acceleration=maybe"});
    EXPECT_FALSE(junk.hardware_acceleration.has_value());
    struct Case {
        // A reference, so the parsed flags above must stay alive as named variables until the loop
        // has finished.
        const StartFlags& flags;
        const char* env;
        GraphicsFacts facts;
        bool accelerated;
    } cases[] = {
        {none, nullptr, gpu, true},     {none, nullptr, xvfb, false}, {none, nullptr, no_gpu, false},
        {none, nullptr, forced, false}, {none, "always", xvfb, true}, {none, "never", gpu, false},
        {none, "0", gpu, false},        {none, "bogus", gpu, true},   {on, "never", no_gpu, true},
        {off, "always", gpu, false},    {junk, "always", xvfb, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(use_hardware_acceleration(c.flags, c.env, c.facts), c.accelerated)
            << (c.env ? c.env : "-") << " " << c.facts.render_node << c.facts.display_direct;
}

}  // namespace
}  // namespace halvane::app
