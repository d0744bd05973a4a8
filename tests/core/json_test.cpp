#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

std::string fixture(const char* name) { return test::Sandbox::read(std::filesystem::path(HALVANE_FIXTURES_DIR) / "json" / name); }

TEST(JsonParse, OutOfRangeNumbersAndDeepNestingAreParseErrors) {
    const std::vector<std::string> bad = {
        fixture("huge-number.json"),
        "[-1e309]",
        fixture("deep.json"),
        std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
    };
    for (const auto& text : bad) {
        auto strict = parse_json_strict(text);
        ASSERT_FALSE(strict) << text.substr(0, 40);
        EXPECT_FALSE(strict.error().empty());
        EXPECT_FALSE(parse_json_no_duplicates(text)) << text.substr(0, 40);
    }
    auto deep = parse_json_strict(fixture("deep.json"));
    EXPECT_NE(deep.error().find("nesting"), std::string::npos) << deep.error();
}

TEST(JsonParse, DepthLimitCountsOnlyStructureOutsideStrings) {
    std::string at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_TRUE(parse_json_strict(at_limit));
    // Brackets inside strings (and after escaped quotes) are text, not nesting.
    std::string brackets = "{\"a\": \"\\\"" + std::string(2000, '[') + "\"}";
    auto doc = parse_json_strict(brackets);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_TRUE(parse_json_no_duplicates(brackets));
    EXPECT_TRUE(parse_json_strict("{\"n\": 1.7976931348623157e308}"));
}

}  // namespace
}  // namespace halvane
