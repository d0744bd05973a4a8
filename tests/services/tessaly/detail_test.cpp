/*
 * Tests how a skill's details and its readme are fetched from the registry and turned into command
 * answers. A test scripts the replies of the "detail" or "file" endpoint, runs the command with
 * ctx_ and looks at the pair it returns: a success flag and a value, which is the error text on
 * failure. Details are decoded strictly, so one wrongly typed member rejects the whole reply,
 * while absent ones become null. A readme is first decoded by its charset and then loses its front
 * matter, a step that is also tested alone.
 */
#include "services/tessaly/detail.hpp"

#include <gtest/gtest.h>

#include "services/tessaly/registry_fixture.hpp"

namespace halvane::tessaly {
namespace {

using testing::RegistryTest;

TEST(TessalyFrontMatter, StripTable) {
    // A block opens with three dashes, after optional white space, and closes at the next line
    // starting with three dashes, whatever else that line holds. Line feeds after it are dropped,
    // but a carriage return stops this: with "---\r\n\r\n# T" the closing line ends at the first
    // line feed and "\r\n# T" remains. Text without a closing line, or with other text before the
    // dashes, comes back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"---\ntitle: x\n---\n\n# Body\n", "# Body\n"},
        {"  \n---\nname: a\n---", ""},
        {"---\n---\nbody", "body"},
        {"----\na\n--- end\nbody", "body"},
        {"---\nno end\n", "---\nno end\n"},
        {"intro\n---\nx: 1\n---\nrest", "intro\n---\nx: 1\n---\nrest"},
        {"---\r\nname: a\r\n---\r\n\r\n# T", "\r\n# T"},
        {"---title\n---\n\n\nBody", "Body"},
        {"\u3000---\na\n---\nB", "B"},
        {"", ""},
        {"# Plain\n", "# Plain\n"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(strip_front_matter(in), want) << in;
}

class TessalyDetail : public RegistryTest {
protected:
    // The body is sent as given and need not be valid JSON, which the tests of undecodable replies
    // rely on.
    void serve_detail(const std::string& body) {
        registry_->script("detail", Json::array({Json{{"status", 200}, {"body", body}}}));
    }
};

TEST_F(TessalyDetail, DetailMapping) {
    // An empty want marks a reply that must be refused. The other values stop before the closing
    // brace, because the page link is appended when they are compared.
    struct Case {
        std::string body;
        std::string slug_arg;
        std::string want;  // without tessalyUrl
    };
    // Counts become unsigned integers: 12.9 is cut to 12, -3 becomes 0 and 1e30 is held at the
    // largest 64-bit value. The slug in the reply wins over the argument, which fills in only when
    // skill is absent. The author is the display name even if that is empty, and the handle only
    // when there is no display name.
    const std::vector<Case> cases = {
        {"{}", "demo",
         R"({"slug":"demo","displayName":null,"summary":null,"author":null,"license":null,"downloadCount":null,"stars":null,"version":null)"},
        {R"({"skill":{"slug":"Demo","displayName":"D","summary":"S","stats":{"downloads":12.9,"stars":-3},"updatedAt":"ignored?"}})",
         "demo", ""},
        {R"({"skill":{"slug":"Demo","displayName":"D","summary":"S","stats":{"downloads":12.9,"stars":-3}},
             "latestVersion":{"version":"2.0","license":"MIT"},"owner":{"handle":"bob","displayName":""}})",
         "demo",
         R"({"slug":"Demo","displayName":"D","summary":"S","author":"","license":"MIT","downloadCount":12,"stars":0,"version":"2.0")"},
        {R"({"skill":{"slug":"x","stats":{"downloads":1e30}},"owner":{"handle":"bob"}})", "x",
         R"({"slug":"x","displayName":null,"summary":null,"author":"bob","license":null,"downloadCount":18446744073709551615,"stars":null,"version":null)"},
        {R"({"skill":{"slug":"x","stats":{}},"owner":{},"latestVersion":null})", "x",
         R"({"slug":"x","displayName":null,"summary":null,"author":null,"license":null,"downloadCount":null,"stars":null,"version":null)"},
    };
    for (const auto& c : cases) {
        serve_detail(c.body);
        auto [ok, v] = test::call_command("tessaly_get_detail", {{"slug", c.slug_arg}}, ctx_);
        if (c.want.empty()) {
            // A wrongly typed member rejects the answer.
            EXPECT_FALSE(ok) << c.body;
            EXPECT_TRUE(v.get<std::string>().starts_with("解析详情失败: ")) << v;
            continue;
        }
        ASSERT_TRUE(ok) << c.body << " -> " << v;
        // The link uses the slug that was asked for, so a reply naming "Demo" still links to
        // /skills/demo. Comparing the dumped text also fixes the order of the members.
        EXPECT_EQ(v.dump(), c.want + R"(,"tessalyUrl":")" + registry_->origin() + "/skills/" + c.slug_arg + "\"}");
    }
}

TEST_F(TessalyDetail, UndecodableDetailsAndFailures) {
    // A reply may lack skill altogether, but a skill without a slug is refused, and so is a reply
    // that has the skill member twice.
    for (std::string body : {"null", "[]", R"({"skill":{"displayName":"x"}})", R"({"skill":{"slug":"a"},"skill":null})",
                             R"({"owner":{"handle":1}})", "{"}) {
        serve_detail(body);
        auto [ok, v] = test::call_command("tessaly_get_detail", {{"slug", "a"}}, ctx_);
        EXPECT_FALSE(ok) << body;
        EXPECT_TRUE(v.get<std::string>().starts_with("解析详情失败: ")) << body << " -> " << v;
    }
    // Four replies cover the first try and three retries, which matches the three lines expected
    // on stderr. The last 503 then becomes the error.
    registry_->script("detail", Json::array({status(503), status(503), status(503), status(503)}));
    capture_stderr();
    auto [ok, v] = test::call_command("tessaly_get_detail", {{"slug", "a"}}, ctx_);
    EXPECT_EQ(stderr_lines().size(), 3u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(v, "获取详情返回 HTTP 503 Service Unavailable");
    // A missing argument is reported by the command layer in its own wording, with no registry
    // status in it.
    auto missing = test::call_command("tessaly_get_detail", Json::object(), ctx_);
    EXPECT_FALSE(missing.first);
    EXPECT_EQ(
        missing.second,
        "invalid args `slug` for command `tessaly_get_detail`: command tessaly_get_detail missing required key slug");
}

// An unencoded slash would split the slug into two path segments, so a request carries it as %2F
// and the space as %20. The page link keeps both characters as they were typed.
TEST_F(TessalyDetail, SlugIsEncodedInRequestsButNotInThePageLink) {
    registry_->script("detail", Json::array({Json{{"status", 200}, {"body", "{}"}}}));
    registry_->script("file", Json::array({Json{{"status", 200}, {"body", "x"}}}));
    auto detail = test::call_command("tessaly_get_detail", {{"slug", "a b/c"}}, ctx_);
    auto readme = test::call_command("tessaly_get_readme", {{"slug", "a b/c"}}, ctx_);
    ASSERT_TRUE(detail.first && readme.first);
    EXPECT_EQ(request_urls(),
              (std::vector<std::string>{"/api/v1/skills/a%20b%2Fc", "/api/v1/skills/a%20b%2Fc/file?path=SKILL.md"}));
    EXPECT_EQ(detail.second["tessalyUrl"], registry_->origin() + "/skills/a b/c");
}

TEST_F(TessalyDetail, ReadmeIsDecodedByItsCharsetAndLosesItsFrontMatter) {
    struct Case {
        std::string content_type;
        std::string hex;
        std::string want;
    };
    // With no charset, or one that is not known, the bytes are read as UTF-8. A byte order mark
    // has to go before the front matter is looked for, or the text would not begin with dashes. A
    // byte that is invalid in UTF-8 turns into U+FFFD instead of failing the call.
    const std::vector<Case> cases = {
        // "---\na: 1\n---\n\ncaf\xe9" in windows-1252 under the ISO-8859-1 label.
        {"text/markdown; charset=ISO-8859-1", "2d2d2d0a613a20310a2d2d2d0a0a636166e9", "café"},
        {"text/markdown", "636166c3a9", "café"},
        {"text/markdown; charset=no-such-label", "636166c3a9", "café"},
        {"text/plain; charset=utf-8", "efbbbf2d2d2d0a2d2d2d0a41", "A"},
        {"text/plain", "41ff42",
         "A\xEF\xBF\xBD"
         "B"},
    };
    for (const auto& c : cases) {
        // The body is scripted in hex because bytes such as a lone ff cannot stand in a JSON
        // string.
        registry_->script(
            "file",
            Json::array({Json{{"status", 200}, {"headers", {{"Content-Type", c.content_type}}}, {"bodyHex", c.hex}}}));
        auto [ok, v] = test::call_command("tessaly_get_readme", {{"slug", "a"}}, ctx_);
        ASSERT_TRUE(ok) << v;
        EXPECT_EQ(v, c.want) << c.content_type;
    }
    // A single reply is scripted here, where the 503 test needs four.
    registry_->script("file", Json::array({status(404)}));
    auto [ok, v] = test::call_command("tessaly_get_readme", {{"slug", "a"}}, ctx_);
    EXPECT_FALSE(ok);
    EXPECT_EQ(v, "获取 SKILL.md 返回 HTTP 404 Not Found");

    // The catalogue's own readme, end to end.
    auto weather = test::call_command("tessaly_get_readme", {{"slug", "weather"}}, ctx_);
    ASSERT_TRUE(weather.first);
    EXPECT_EQ(weather.second, "# weather\n\nUse this skill for weather.\n");
}

}  // namespace
}  // namespace halvane::tessaly
