#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/invoke.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

std::string fixture(const char* name) {
    return test::Sandbox::read(std::filesystem::path(HALVANE_FIXTURES_DIR) / "json" / name);
}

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

// Inputs found by fuzzing the readers of page messages and arguments: each
// is refused with a message by all three readers, none aborts or overflows.
TEST(JsonParse, EveryReaderRefusesTheFuzzFindings) {
    const std::vector<std::string> bad = {
        "1e309",
        "{\"label\": 1e309}",
        "[-1e400]",
        fixture("huge-number.json"),
        std::string(100000, '['),
        [] {
            std::string s;
            for (int i = 0; i < 100000; ++i) s += "{\"a\":";
            return s + "1" + std::string(100000, '}');
        }(),
        "\xEF\xBB\xBF{}",
        "{\"a\":1} x",
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text.substr(0, 40));
        auto ordered = parse_json_strict_ordered(text);
        ASSERT_FALSE(ordered);
        EXPECT_FALSE(ordered.error().empty());
        EXPECT_FALSE(parse_json_strict(text));
        EXPECT_FALSE(parse_json_no_duplicates(text));
    }
    // The program reads its arguments with the same reader: a clear refusal
    // (usage status 2), never a signal.
    for (const auto& text : {bad[0], bad[4]}) {
        auto run = test::run_invoke_text("greet", text);
        EXPECT_EQ(run.process.term_signal, 0) << run.process.err.substr(0, 200);
        EXPECT_EQ(run.process.exit_code, 2);
        EXPECT_NE(run.process.err.find("the arguments are no JSON"), std::string::npos);
    }
    auto ordered = parse_json_strict_ordered("{\"b\":1,\"a\":[1.7976931348623157e308]}");
    ASSERT_TRUE(ordered) << ordered.error();
    EXPECT_EQ(ordered->begin().key(), "b");
}

}  // namespace
}  // namespace halvane
