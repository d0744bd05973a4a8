/*
 * Holds the operation table against the permission table and checks how operation arguments are
 * validated. The first test goes both ways, from each table row to the permissions and from each
 * granted name back to a row, so an operation added on one side alone fails. The second runs
 * argument objects through check_args and compares the complete error text.
 */
#include "app/operation_table.hpp"

#include <gtest/gtest.h>

#include <set>

#include "app/permissions.hpp"

namespace halvane::app {
namespace {

// The refusals are deliberate: whole families this shell does not offer,
// and listener registration (events reach pages through event.listen).
bool deliberately_refused(std::string_view op) {
    // Each prefix ends in a dot, so only whole family names match.
    for (std::string_view family : {"image.", "menu.", "path.", "resources.", "tray."})
        if (op.starts_with(family)) return true;
    return op == "app.register_listener" || op == "app.remove_listener";
}

TEST(OperationTable, EveryGrantedOperationIsImplementedOrADeliberateRefusal) {
    const auto& permissions = PermissionTable::builtin();
    size_t refused = 0;
    for (const auto& op : operation_table()) {
        EXPECT_TRUE(is_framework_operation(op.name)) << op.name;
        EXPECT_NE(op.windows, 0u) << op.name << " is granted to no window";
        // Fails in both directions: for a granted operation left without an implementation, and
        // for one that is implemented although its family is listed as refused.
        EXPECT_EQ(op.implemented, !deliberately_refused(op.name)) << op.name;
        if (!op.implemented) ++refused;
        // The permission check is the table's window column.
        EXPECT_EQ(permissions.allows(op.name, "main", true), (op.windows & kMain) != 0) << op.name;
        EXPECT_EQ(permissions.allows(op.name, "popup-window", true), (op.windows & kPopup) != 0) << op.name;
    }
    // A fixed count, so that a new row under a refused family does not slip in through the prefix
    // match alone. It has to change together with the table.
    EXPECT_EQ(refused, 49u);
    for (const char* window : {"main", "popup-window"})
        for (const auto& name : permissions.granted_to(window)) EXPECT_NE(find_operation(name), nullptr) << name;
    // An operation that is granted to no window has no row at all, not a row marked as refused.
    EXPECT_EQ(find_operation("window.set_size"), nullptr);
    EXPECT_EQ(unavailable_text("menu.new"), "menu.new is not available in this shell");
}

// A case without an error text must be accepted. Unknown keys such as "extra" are ignored, and a
// missing key is worded differently from one of the wrong type. Null depends on the argument: it
// passes as the payload of event.emit_to but is refused as clipboard text. In the monitor case x
// is a valid 10.5, so the error names y.
TEST(OperationTable, ArgumentsAreDecodedStrictly) {
    struct Case {
        const char* op;
        Json args;
        std::optional<std::string> error;
    } cases[] = {
        {"window.minimize", Json::object(), std::nullopt},
        {"window.minimize", Json{{"label", "chat-window"}, {"extra", 1}}, std::nullopt},
        {"window.minimize", Json{{"label", 5}},
         "invalid args `label` for command `window.minimize`: invalid type: integer `5`, expected a string"},
        {"window.set_title", Json::object(),
         "invalid args `title` for command `window.set_title`: command window.set_title missing required key title"},
        {"window.set_title", Json{{"title", true}},
         "invalid args `title` for command `window.set_title`: invalid type: boolean `true`, expected a string"},
        {"window.start_resize_dragging", Json{{"edge", "north-east"}}, std::nullopt},
        {"window.monitor_from_point", Json{{"x", 10.5}, {"y", "0"}},
         "invalid args `y` for command `window.monitor_from_point`: invalid type: string \"0\", expected f64"},
        {"event.emit", Json{{"payload", 1}},
         "invalid args `event` for command `event.emit`: command event.emit missing required key event"},
        {"event.emit_to", Json{{"target", "main"}, {"event", "x"}, {"payload", nullptr}}, std::nullopt},
        {"shell.open", Json{{"url", "https://example.test"}},
         "invalid args `path` for command `shell.open`: command shell.open missing required key path"},
        {"log.log", Json{{"level", -1}, {"message", "m"}},
         "invalid args `level` for command `log.log`: invalid value: integer `-1`, expected u32"},
        {"dialog.open", Json{{"directory", "yes"}},
         "invalid args `directory` for command `dialog.open`: invalid type: string \"yes\", expected a boolean"},
        {"webview.create_webview_window", Json{{"label", "popup-window"}, {"x", 10.5}, {"visible", false}},
         std::nullopt},
        {"clipboard.write_text", Json{{"text", nullptr}},
         "invalid args `text` for command `clipboard.write_text`: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        const OperationInfo* op = find_operation(c.op);
        // Stops the test on an unknown name, since the next line dereferences the pointer.
        ASSERT_NE(op, nullptr) << c.op;
        EXPECT_EQ(op->check_args(&c.args), c.error) << c.op << " " << c.args.dump();
    }
}

}  // namespace
}  // namespace halvane::app
