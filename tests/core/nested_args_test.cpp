// Argument records that hold records: decoded strictly in declaration order,
// with the reason of the innermost bad member behind the outer key, and
// described with argument fields.
#include <array>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

enum class Shade { Light, Dark };

// The unnamed parameter only selects this overload by its type. The order of the pairs shows in
// the output: both the error text and the description list `light` before `dark`.
constexpr auto wire_texts(Shade) {
    return std::array{std::pair{Shade::Light, std::string_view("light")},
                      std::pair{Shade::Dark, std::string_view("dark")}};
}

// Holds one member of each kind: x must be sent, y may be empty, and shade and on fall back to
// their initializers. The order of fields() is the order in which members are checked, written out
// and described.
struct Point {
    int32_t x = 0;
    // Left out and null both decode to empty, so {"x":1} and {"x":1,"y":null} give the same Point.
    std::optional<int32_t> y;
    Shade shade = Shade::Light;
    bool on = true;
    static constexpr std::string_view record_name = "Point";
    static constexpr auto fields() {
        return std::tuple{field("x", &Point::x), field("y", &Point::y), field_or_default("shade", &Point::shade),
                          field_or_default("on", &Point::on)};
    }
};

// Without a name: a bad value reads "expected a map".
struct Tag {
    std::string text;
    static constexpr auto fields() { return std::tuple{field("text", &Tag::text)}; }
};

struct ShapeArgs {
    std::string name;
    Point at;
    std::optional<Point> to;
    std::vector<Tag> tags;
    // This initializer is what a body without the key gets. The reply to good() shows 1, which
    // cannot come from Shape, whose own count starts at 0.
    uint32_t count = 1;
    static constexpr auto fields() {
        return std::tuple{field("name", &ShapeArgs::name), field("at", &ShapeArgs::at), field("to", &ShapeArgs::to),
                          field("tags", &ShapeArgs::tags), field_or_default("count", &ShapeArgs::count)};
    }
};

// Has the same members as ShapeArgs, except that count is a plain field here: a result always
// carries it, so it needs no default.
struct Shape {
    std::string name;
    Point at;
    std::optional<Point> to;
    std::vector<Tag> tags;
    uint32_t count = 0;
    static constexpr auto fields() {
        return std::tuple{field("name", &Shape::name), field("at", &Shape::at), field("to", &Shape::to),
                          field("tags", &Shape::tags), field("count", &Shape::count)};
    }
};

CommandTable shape_table() {
    CommandTable t;
    // Hands every decoded member back unchanged, so the reply shows what the decoder made of the
    // body.
    t.add("shape", Mode::Sync, [](const ShapeArgs& a) -> Result<Shape> {
        return Shape{a.name, a.at, a.to, a.tags, a.count};
    });
    return t;
}

// The smallest body that decodes: `to`, `count` and all of Point but x are left out. Tests change
// one key of it at a time to isolate an effect.
Json good() {
    return Json{{"name", "n"}, {"at", {{"x", 1}}}, {"tags", Json::array({{{"text", "a"}}})}};
}

TEST(NestedArguments, DecodeWithDefaultsInDeclarationOrder) {
    const CommandTable t = shape_table();
    const Context ctx = test::context();
    auto [ok, v] = call_now(t, ctx, "shape", good());
    ASSERT_TRUE(ok) << v;
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(v.dump(), R"({"name":"n","at":{"x":1,"y":null,"shade":"light","on":true},"to":null,)"
                        R"("tags":[{"text":"a"}],"count":1})");

    Json body = good();
    // The unknown key `other` is no error; it is dropped and does not come back in the reply.
    body["at"] = {{"x", -2}, {"y", nullptr}, {"shade", "dark"}, {"on", false}, {"other", 1}};
    body["to"] = {{"x", 3}, {"y", 4}};
    body["count"] = 7;
    std::tie(ok, v) = call_now(t, ctx, "shape", body);
    ASSERT_TRUE(ok) << v;
    EXPECT_EQ(v.dump(), R"({"name":"n","at":{"x":-2,"y":null,"shade":"dark","on":false},)"
                        R"("to":{"x":3,"y":4,"shade":"light","on":true},"tags":[{"text":"a"}],"count":7})");
}

TEST(NestedArguments, ErrorsNameTheOuterKeyAndTheInnerReason) {
    const CommandTable t = shape_table();
    const Context ctx = test::context();
    // Each expected text goes on right after this opening backtick, so the first case reads
    // "invalid args `at` for command `shape`: ..." in full.
    const std::string pre = "invalid args `";
    struct Case {
        const char* key;
        Json value;
        std::string expected;
    };
    // The key in the message is always the outer one, with no path to the inner member. In the
    // case of two tags the second lacks its text, and the message says neither which element
    // failed nor that the first was good.
    const std::vector<Case> cases = {
        {"at", nullptr, "at` for command `shape`: invalid type: null, expected struct Point"},
        {"at", "x", "at` for command `shape`: invalid type: string \"x\", expected struct Point"},
        {"at", Json::object(), "at` for command `shape`: missing field `x`"},
        {"at", {{"x", "1"}}, "at` for command `shape`: invalid type: string \"1\", expected i32"},
        {"at", {{"x", 1}, {"y", 1.5}}, "at` for command `shape`: invalid type: floating point `1.5`, expected i32"},
        // A defaulted member may be left out, but null is a value of the wrong type.
        {"at", {{"x", 1}, {"on", nullptr}}, "at` for command `shape`: invalid type: null, expected a boolean"},
        {"at",
         {{"x", 1}, {"shade", "Dark"}},
         "at` for command `shape`: unknown variant `Dark`, expected one of `light`, `dark`"},
        {"at",
         {{"x", 1}, {"shade", 1}},
         "at` for command `shape`: invalid type: integer `1`, expected one of `light`, `dark`"},
        // The first bad member in declaration order is the one reported.
        {"at", {{"on", 1}, {"x", "1"}}, "at` for command `shape`: invalid type: string \"1\", expected i32"},
        {"to", {{"y", 1}}, "to` for command `shape`: missing field `x`"},
        {"tags", Json::object(), "tags` for command `shape`: invalid type: map, expected a sequence"},
        {"tags", Json::array({"a"}), "tags` for command `shape`: invalid type: string \"a\", expected a map"},
        {"tags", Json::array({{{"text", "a"}}, Json::object()}), "tags` for command `shape`: missing field `text`"},
        {"count", nullptr, "count` for command `shape`: invalid type: null, expected u32"},
    };
    for (const auto& c : cases) {
        // A fresh body for each case leaves the replaced or added key as the only thing that can
        // fail.
        Json body = good();
        body[c.key] = c.value;
        auto [ok, v] = call_now(t, ctx, "shape", body);
        EXPECT_FALSE(ok) << c.value;
        EXPECT_EQ(v, OJson(pre + c.expected)) << c.value;
    }
    Json body = good();
    // A missing outer key has its own wording, "command shape missing required key at", whereas a
    // key missing inside a record reads "missing field `x`".
    body.erase("at");
    EXPECT_EQ(call_now(t, ctx, "shape", body).second,
              OJson("invalid args `at` for command `shape`: command shape missing required key at"));
}

TEST(NestedArguments, DescribedWithArgumentFields) {
    const CommandTable t = shape_table();
    // Shared by `at` and `to`, whose descriptions differ only in `required`. An optional argument
    // keeps its plain type and is not marked nullable, unlike an optional member of a result.
    const OJson point =
        OJson::parse(R"({"fields":[{"key":"x","type":"i32","required":true},{"key":"y","type":"i32","required":false},)"
                     R"({"key":"shade","type":{"enum":["light","dark"]},"required":false,"default":true},)"
                     R"({"key":"on","type":"bool","required":false,"default":true}]})");
    OJson args = OJson::array();
    args.push_back(OJson::parse(R"({"key":"name","type":"string","required":true})"));
    args.push_back(OJson{{"key", "at"}, {"type", point}, {"required", true}});
    args.push_back(OJson{{"key", "to"}, {"type", point}, {"required", false}});
    args.push_back(OJson::parse(
        R"({"key":"tags","type":{"array":{"fields":[{"key":"text","type":"string","required":true}]}},"required":true})"));
    // The flag `default` says that a default exists, not what it is: count falls back to 1 and is
    // still described with true.
    args.push_back(OJson::parse(R"({"key":"count","type":"u32","required":false,"default":true})"));
    EXPECT_EQ(t.find("shape")->args, args);
    // As a result, a record's optional members are always sent, as null when empty.
    EXPECT_EQ(t.find("shape")->result["fields"][1]["type"]["fields"][1],
              OJson::parse(R"({"key":"y","type":{"nullable":"i32"},"required":true})"));
}

}  // namespace
}  // namespace halvane
