/*
 * Checks how a key is tried out with one small chat request, in an OpenAI-compatible and a Gemini
 * dialect. The fixture's recording server plays both services: the host in the base URL picks the
 * dialect, and path segments tell the server which status and body to answer. The tests then look
 * at two sides, the request that the server recorded and the text that verify_api_key gives back.
 * Tests that look for a single request in a loop clear the records before each call.
 */
#include "services/api_key.hpp"

#include <gtest/gtest.h>

#include "support/recording_server.hpp"
#include "support/sandbox.hpp"

namespace halvane::api_key {
namespace {

using test::RecordingServer;

// Request bodies are compared as text, so the sorted member order and the absence of spaces are
// part of what is checked.
const char* kOpenAiBody =
    R"({"max_tokens":5,"messages":[{"content":"Hi","role":"user"}],"model":"m-1","stream":false})";
const char* kGeminiBody = R"({"contents":[{"parts":[{"text":"Hi"}]}],"generationConfig":{"maxOutputTokens":5}})";

// The Gemini dialect is chosen by "localhost" in the base URL; the
// OpenAI-compatible fake is reached through 127.0.0.1.
class VerifyApiKey : public test::WithRecordingServer<VerifyApiKey> {
protected:
    void SetUp() override {
        WithRecordingServer::SetUp();
        ctx_.settings.set("GEMINI_API_HOST", "localhost");
    }

    static std::string openai(const std::string& path) { return server_->url(path); }
    // The address is put together from the port because the host has to read "localhost"; it
    // reaches the same server as openai().
    static std::string gemini(const std::string& path) {
        return "http://localhost:" + std::to_string(server_->port()) + path;
    }
    // Expects exactly one request since the last clear. With none recorded it returns an empty
    // object, so the caller's field lookups give null and fail as comparisons instead of indexing
    // into an empty array.
    static Json only_record() {
        Json r = server_->records();
        EXPECT_EQ(r.size(), 1u) << r.dump();
        return r.empty() ? Json::object() : r[0];
    }
};

TEST(ApiKeyBase, NormalisingAndGeminiBase) {
    EXPECT_EQ(normalise_base("https://h/v1///"), "https://h/v1");
    EXPECT_EQ(normalise_base("https://h/v1"), "https://h/v1");
    // Slashes are removed even when nothing else is left, so the result may be empty.
    EXPECT_EQ(normalise_base("///"), "");
    struct Case {
        const char* normalised;
        const char* native;
    } cases[] = {
        {"https://g/v1beta/openai", "https://g/v1beta"},
        {"https://g/v1beta/openai/openai", "https://g/v1beta"},
        {"https://g/v1beta", "https://g/v1beta"},
        {"https://g/a/openai//openai", "https://g/a"},  // "/openai" twice, then "/openai/"
        {"https://g/v1beta/openaiX", "https://g/v1beta/openaiX"},
    };
    // The "/openai" ending is removed as often as it occurs, so "/v1beta/openai/openai" becomes
    // "/v1beta". Only a whole last segment counts, which is why "/openaiX" stays.
    for (const auto& c : cases) EXPECT_EQ(gemini_base(c.normalised), c.native) << c.normalised;
}

TEST_F(VerifyApiKey, OpenAiCompatibleRequestIsSentByteForByte) {
    // Trailing slashes go; an "/openai" ending on another host stays.
    struct Case {
        std::string base;
        std::string path;
    } cases[] = {
        {openai("/v1"), "/v1/chat/completions"},
        {openai("/v1///"), "/v1/chat/completions"},
        {openai("/x/openai"), "/x/openai/chat/completions"},
    };
    for (const auto& c : cases) {
        // Without this, the requests of earlier cases would still be there and only_record would
        // fail from the second case on.
        server_->clear();
        auto out = verify_api_key(ctx_, c.base, "sk-test", "m-1");
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(*out, "API verification successful (HTTP 200)");
        Json rec = only_record();
        EXPECT_EQ(rec["method"], "POST");
        EXPECT_EQ(rec["url"], c.path) << c.base;
        EXPECT_EQ(rec["body"], kOpenAiBody);
        EXPECT_EQ(RecordingServer::header_values(rec, "content-type"), std::vector<std::string>{"application/json"});
        EXPECT_EQ(RecordingServer::header_values(rec, "authorization"), std::vector<std::string>{"Bearer sk-test"});
        EXPECT_TRUE(RecordingServer::header_values(rec, "user-agent").empty());
        // Content-Type comes before Authorization.
        std::vector<std::string> names;
        // The recorded headers are one flat array of name, value, name, value, in the order
        // received. A step of two picks the names only.
        for (size_t i = 0; i < rec["headers"].size(); i += 2) names.push_back(rec["headers"][i]);
        auto ct = std::find(names.begin(), names.end(), "Content-Type");
        auto au = std::find(names.begin(), names.end(), "Authorization");
        // If Content-Type were absent, ct would be the end iterator and this would fail as well.
        EXPECT_LT(ct, au);
    }
}

// The Gemini key travels in the query string and not in an Authorization header. For
// "/v1beta/openai/" the slash goes first, then "/openai", and
// "/models/gem-1:generateContent?key=AIza-k" is added to the "/v1beta" that remains.
TEST_F(VerifyApiKey, GeminiRequestGoesToTheNativeEndpoint) {
    struct Case {
        std::string base;
        std::string path;
    } cases[] = {
        {gemini("/v1beta/openai/"), "/v1beta/models/gem-1:generateContent?key=AIza-k"},
        {gemini("/v1beta/openai/openai"), "/v1beta/models/gem-1:generateContent?key=AIza-k"},
        {gemini("/v1beta//"), "/v1beta/models/gem-1:generateContent?key=AIza-k"},
    };
    for (const auto& c : cases) {
        server_->clear();
        auto out = verify_api_key(ctx_, c.base, "AIza-k", "gem-1");
        ASSERT_TRUE(out) << out.error();
        // The Gemini answers are worded in Chinese and the others in English, so the text also
        // shows which dialect was taken.
        EXPECT_EQ(*out, "API 验证成功 (HTTP 200)");
        Json rec = only_record();
        EXPECT_EQ(rec["url"], c.path) << c.base;
        EXPECT_EQ(rec["body"], kGeminiBody);
        EXPECT_EQ(RecordingServer::header_values(rec, "content-type"), std::vector<std::string>{"application/json"});
        EXPECT_TRUE(RecordingServer::header_values(rec, "authorization").empty());
    }
}

TEST_F(VerifyApiKey, StatusesAreClassifiedPerDialect) {
    // Success is told by the status alone: 200, 204 and 206 pass. The OpenAI side reports 401 and
    // 403 as a bad key. The Gemini side does so for 400 with API_KEY_INVALID in the body, and has
    // a text of its own for 403; the same marker with 401 is an ordinary failure.
    struct Case {
        bool gemini;
        const char* prefix;  // status and body segments of the fake
        bool ok;
        std::string text;
    } cases[] = {
        {false, "/s/200/b/ok", true, "API verification successful (HTTP 200)"},
        {false, "/s/206/b/ok", true, "API verification successful (HTTP 206)"},
        {false, "/s/204/b/ok", true, "API verification successful (HTTP 204)"},
        {false, "/s/401/b/nope", false, "API key invalid or expired (HTTP 401): nope"},
        {false, "/s/403/b/nope", false, "API key invalid or expired (HTTP 403): nope"},
        {false, "/s/404/b/gone", false, "API request failed (HTTP 404): gone"},
        {false, "/s/429/b/slow", false, "API request failed (HTTP 429): slow"},
        {false, "/s/500/b/empty", false, "API request failed (HTTP 500): "},
        {true, "/s/200/b/ok", true, "API 验证成功 (HTTP 200)"},
        {true, "/s/204/b/ok", true, "API 验证成功 (HTTP 204)"},
        {true, "/s/400/b/API_KEY_INVALID", false, "API Key 无效 (HTTP 400): API_KEY_INVALID"},
        {true, "/s/400/b/bad", false, "API 请求失败 (HTTP 400): bad"},
        {true, "/s/401/b/API_KEY_INVALID", false, "API 请求失败 (HTTP 401): API_KEY_INVALID"},
        {true, "/s/403/b/denied", false, "API Key 无权限 (HTTP 403): denied"},
        {true, "/s/500/b/oops", false, "API 请求失败 (HTTP 500): oops"},
    };
    for (const auto& c : cases) {
        // The prefix stands before the version segment, so it survives the URL building:
        // "/s/401/b/nope" + "/v1" is requested as "/s/401/b/nope/v1/chat/completions".
        std::string base = c.gemini ? gemini(std::string(c.prefix) + "/v1beta") : openai(std::string(c.prefix) + "/v1");
        auto out = verify_api_key(ctx_, base, "key-1", "m");
        ASSERT_EQ(out.has_value(), c.ok) << c.prefix;
        // Reading error() from a success, or the value from a failure, is not allowed; the
        // assertion above makes sure that the right one is there.
        EXPECT_EQ(c.ok ? *out : out.error(), c.text) << c.prefix;
    }
}

TEST_F(VerifyApiKey, ExcerptIsCutOnACharacterBoundaryWhileTheMarkerIsSoughtInTheWholeBody) {
    auto late = verify_api_key(ctx_, gemini("/s/400/b/marker-late/v1beta"), "k", "m");
    ASSERT_FALSE(late);
    // The excerpt holds 200 bytes and no marker, yet the answer is the invalid-key text, which a
    // 400 gets only when the marker is found. The search must therefore run before the body is
    // shortened.
    EXPECT_EQ(late.error(), "API Key 无效 (HTTP 400): " + std::string(200, 'x'));

    auto cut = verify_api_key(ctx_, openai("/s/500/b/cut-char/v1"), "k", "m");
    ASSERT_FALSE(cut);
    // The excerpt ends at 199 bytes and not 200, since the character lying across the limit is
    // left out whole; half of it would be invalid UTF-8.
    EXPECT_EQ(cut.error(), "API request failed (HTTP 500): " + std::string(199, 'a'));
}

TEST_F(VerifyApiKey, UnreadableBodyGivesAnEmptyExcerpt) {
    auto o = verify_api_key(ctx_, openai("/s/502/b/unreadable/v1"), "k", "m");
    ASSERT_FALSE(o);
    // A body that cannot be read does not hide the status: the answer is still classified by it
    // and simply ends after the colon.
    EXPECT_EQ(o.error(), "API request failed (HTTP 502): ");
    auto g = verify_api_key(ctx_, gemini("/s/403/b/unreadable/v1beta"), "k", "m");
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), "API Key 无权限 (HTTP 403): ");
}

TEST_F(VerifyApiKey, TheKeyNeverAppearsInAnAnswer) {
    const std::string key = "sk-secret-0123456789";
    auto echoed = verify_api_key(ctx_, openai("/s/401/b/openai-invalid/v1"), key, "m");
    ASSERT_FALSE(echoed);
    EXPECT_EQ(echoed.error().find(key), std::string::npos) << echoed.error();
    // Only the key itself is replaced by "***"; the rest of the service's message stays readable.
    EXPECT_NE(echoed.error().find("Incorrect API key provided: ***."), std::string::npos) << echoed.error();

    // No answer at all: the request address (holding the Gemini key) is not shown.
    auto down = verify_api_key(ctx_, "http://localhost:1/v1beta", key, "m");
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().starts_with("请求失败: ")) << down.error();
    EXPECT_EQ(down.error().find(key), std::string::npos) << down.error();
    // This address does not carry the Gemini host, so the failure is worded by the other dialect.
    auto down2 = verify_api_key(ctx_, test::closed_loopback_url("/v1"), key, "m");
    ASSERT_FALSE(down2);
    EXPECT_TRUE(down2.error().starts_with("Request failed: ")) << down2.error();
    EXPECT_EQ(down2.error().find(key), std::string::npos) << down2.error();
}

TEST_F(VerifyApiKey, AKeyWithAControlCharacterIsRefusedBeforeSending) {
    // A CR LF inside a header value would end that header and begin another line. The Gemini key
    // goes into the address instead, but is held to the same rule.
    for (std::string key : {std::string("sk-a\r\nX-Evil: 1"), std::string("sk-\x01"), std::string("sk-\x7f")}) {
        auto o = verify_api_key(ctx_, openai("/v1"), key, "m");
        ASSERT_FALSE(o);
        EXPECT_TRUE(o.error().starts_with("Request failed: ")) << o.error();
        auto g = verify_api_key(ctx_, gemini("/v1beta"), key, "m");
        ASSERT_FALSE(g);
        EXPECT_TRUE(g.error().starts_with("请求失败: ")) << g.error();
    }
    // One look after the loop covers all six calls: none of them reached the server.
    EXPECT_TRUE(server_->records().empty());
}

TEST_F(VerifyApiKey, CommandDecodesItsThreeTexts) {
    auto [ok, v] =
        test::call_command("verify_api_key", {{"baseUrl", openai("/v1")}, {"apiKey", ""}, {"modelId", ""}}, ctx_);
    EXPECT_TRUE(ok) << v.dump();
    // An empty key and an empty model are passed on, not refused; the model appears as "" in the
    // body. Leaving modelId out, as below, is an error that names the missing member.
    EXPECT_EQ(only_record()["body"],
              R"({"max_tokens":5,"messages":[{"content":"Hi","role":"user"}],"model":"","stream":false})");
    auto [ok2, err] = test::call_command("verify_api_key", {{"baseUrl", openai("/v1")}, {"apiKey", "k"}}, ctx_);
    EXPECT_FALSE(ok2);
    EXPECT_NE(err.get<std::string>().find("missing required key modelId"), std::string::npos);
}

}  // namespace
}  // namespace halvane::api_key
