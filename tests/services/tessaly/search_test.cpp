/*
 * Runs the tessaly_search command against the fake registry and checks both of its routes. A query
 * with visible text goes to the REST search, and a failure there is the command's failure. A blank
 * query is posted to the catalogue query instead; if that fails, the command falls back to a REST
 * search for "search", and if that fails too it still succeeds with an empty page. Both routes
 * produce the same result members, so the expected dumps share one shape. Tests script the answers
 * first, make the call, then read the result or the recorded requests.
 */
#include "services/tessaly/search.hpp"

#include <gtest/gtest.h>

#include "services/tessaly/registry_fixture.hpp"

namespace halvane::tessaly {
namespace {

using testing::RegistryTest;

// A null argument leaves its key out of the item instead of writing a null, so
// browse_item(nullptr, ...) stands for an entry with no skill at all.
Json browse_item(Json skill, Json version = nullptr, Json owner = nullptr) {
    Json item = Json::object();
    if (!skill.is_null()) item["skill"] = std::move(skill);
    if (!version.is_null()) item["latestVersion"] = std::move(version);
    if (!owner.is_null()) item["owner"] = std::move(owner);
    return item;
}

// Wraps a page in the success envelope. Leaving next out omits nextCursor even when has_more is
// true, a combination BrowsePageMapping uses.
Json query_answer(Json page, bool has_more, Json next = nullptr) {
    Json value = {{"page", std::move(page)}, {"hasMore", has_more}};
    if (!next.is_null()) value["nextCursor"] = std::move(next);
    return Json{{"status", "success"}, {"value", std::move(value)}};
}

// The JSON body of the one catalogue query the registry saw.
Json query_body(const Json& requests) {
    // The registry records bodies as text, so the match is parsed a second time here; without a
    // POST the result is a null value.
    for (const auto& r : requests)
        if (r["method"] == "POST") return Json::parse(r["body"].get<std::string>());
    return nullptr;
}

class TessalySearch : public RegistryTest {
protected:
    // Returns the success flag with either the answer or the error text. OJson keeps members in
    // written order, which the dump() comparisons below depend on. ctx_ is read at call time, so a
    // test may swap its registry first.
    std::pair<bool, OJson> call(const Json& args) { return test::call_command("tessaly_search", args, ctx_); }
};

TEST_F(TessalySearch, SearchTextGoesToTheRestSearchExactly) {
    // The outer spaces survive as %20: the text is tested for blankness but sent untrimmed. With
    // no limit given, 24 is sent.
    auto [ok, v] = call({{"query", " agent "}});
    ASSERT_TRUE(ok) << v;
    EXPECT_EQ(request_urls(), std::vector<std::string>{"/api/v1/search?q=%20agent%20&limit=24"});

    registry_->reset();
    // Zero and the empty string count as given values, so "limit=0" and "cursor=" both appear in
    // the URL, whereas the call above, without a cursor, has no such parameter.
    ASSERT_TRUE(call({{"query", "we"}, {"limit", 0}, {"cursor", ""}}).first);
    ASSERT_TRUE(call({{"query", "we"}, {"limit", 2}, {"cursor", "a b"}}).first);
    EXPECT_EQ(request_urls(), (std::vector<std::string>{"/api/v1/search?q=we&limit=0&cursor=",
                                                        "/api/v1/search?q=we&limit=2&cursor=a%20b"}));
}

TEST_F(TessalySearch, AnswersAreWrittenWithEveryMemberInOrder) {
    // Between them the two results cover a count at the uint64_t maximum, which must not pass
    // through a double, an unknown member that is dropped, and members that are absent or null,
    // which both come out as null.
    registry_->script(
        "search",
        Json::array(
            {Json{{"status", 200},
                  {"body",
                   R"({"results":[{"slug":"a","score":0.5,"updatedAt":7,"downloadCount":18446744073709551615,"extra":1},
                                                 {"slug":"b","displayName":null,"author":"x"}]})"}}}));
    auto [ok, v] = call({{"query", "x"}});
    ASSERT_TRUE(ok) << v;
    // Comparing the dumped text checks the member order as well as the values.
    EXPECT_EQ(v.dump(),
              R"({"results":[{"slug":"a","displayName":null,"summary":null,"version":null,"score":0.5,"updatedAt":7,)"
              R"("downloadCount":18446744073709551615,"author":null},{"slug":"b","displayName":null,"summary":null,)"
              R"("version":null,"score":null,"updatedAt":null,"downloadCount":null,"author":"x"}],"nextCursor":null})");
}

TEST_F(TessalySearch, StrictDecodingRejectsTheWholeAnswer) {
    // One bad member rejects the whole answer, not just its result. 1e3 is refused although it
    // equals 1000, because it is written as a floating-point number, and 18446744073709551616 is
    // one past the 64-bit range. Repeated keys, a missing results list and text after the first
    // document are refused too.
    const std::vector<std::string> bodies = {
        R"({"results":[{"slug":"a","downloadCount":12.5}]})",
        R"({"results":[{"slug":"a","downloadCount":-1}]})",
        R"({"results":[{"slug":"a","downloadCount":1e3}]})",
        R"({"results":[{"slug":"a","updatedAt":18446744073709551616}]})",
        R"({"results":[{"displayName":"no slug"}]})",
        R"({"results":[{"slug":"a","slug":"b"}]})",
        R"({"results":[{"slug":"a","score":"1"}]})",
        R"({"results":[],"results":[]})",
        R"({"results":{}})",
        R"({"nextCursor":"x"})",
        R"({"results":[]} {})",
        R"(null)",
        "",
    };
    for (const auto& body : bodies) {
        // Status 200 keeps the retry loop out of it, so each body takes exactly one scripted
        // answer and the failure comes from decoding.
        registry_->script("search", Json::array({Json{{"status", 200}, {"body", body}}}));
        auto [ok, v] = call({{"query", "x"}});
        EXPECT_FALSE(ok) << body;
        EXPECT_TRUE(v.get<std::string>().starts_with("解析搜索结果失败: ")) << body << " -> " << v;
    }
}

TEST_F(TessalySearch, SearchFailuresAreFinalWithoutFallback) {
    registry_->script("search", Json::array({status(404)}));
    auto [ok, v] = call({{"query", "x"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(v, "搜索请求返回 HTTP 404 Not Found");
    // Three 503s use up the three retries, so the fourth answer is the one reported. 599 has no
    // standard reason phrase, hence the placeholder in the text.
    registry_->script("search", Json::array({status(503), status(503), status(503), status(599)}));
    capture_stderr();
    auto [ok2, v2] = call({{"query", "x"}});
    stderr_text();
    EXPECT_FALSE(ok2);
    EXPECT_EQ(v2, "搜索请求返回 HTTP 599 <unknown status code>");
    // One request for the 404 and four for the second call; a fallback would have added more.
    EXPECT_EQ(request_urls().size(), 5u);
}

TEST_F(TessalySearch, BlankTextsBrowseWithTheQueryBodyAndHeaders) {
    // The last entry is the ideographic space U+3000, so blankness is not limited to ASCII spaces
    // and tabs.
    for (std::string blank : {"", "   ", "\t", "\u3000"}) {
        registry_->reset();
        auto [ok, v] = call({{"query", blank}});
        ASSERT_TRUE(ok) << v;
        auto seen = registry_->requests();
        ASSERT_EQ(seen.size(), 1u) << blank;
        EXPECT_EQ(seen[0]["method"], "POST");
        EXPECT_EQ(seen[0]["url"], "/api/query");
    }
    // Defaults, and the raw body with BrowseArgs' keys sorted.
    EXPECT_EQ(registry_->requests()[0]["body"],
              R"({"path":"skills:listPublicPageV4","format":"convex_encoded_json","args":[{"dir":"desc",)"
              R"("highlightedOnly":false,"nonSuspiciousOnly":false,"numItems":24,"sort":"downloads"}]})");
    // The loop resets before each call and not after, so the request of the last round is still
    // recorded here. h refers into this copy, which therefore has to stay alive.
    const Json seen = registry_->requests();
    const Json& h = seen[0]["headers"];
    std::vector<std::pair<std::string, std::string>> headers;
    for (size_t i = 0; i + 1 < h.size(); i += 2) headers.emplace_back(h[i], h[i + 1]);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Accept", "*/*"},
        {"Accept-Language", "zh-CN,zh;q=0.9,en-US;q=0.8,en;q=0.7"},
        {"Convex-Client", "npm-1.34.1"},
        {"DNT", "1"},
        {"Origin", registry_->origin()},
        {"Referer", registry_->origin() + "/"},
        {"User-Agent", std::string(kBrowserUserAgent)},
        {"Content-Type", "application/json"},
    };
    // Host changes with the registry's port and Content-Length with the body, so both are left
    // out. The rest is compared as an ordered list: an extra, missing or moved header fails.
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& p : headers)
        if (p.first != "Host" && p.first != "Content-Length") ours.push_back(p);
    EXPECT_EQ(ours, expected);

    registry_->reset();
    // An unknown option such as "ignored" is dropped without an error, and an option that is not
    // given keeps its default, here nonSuspiciousOnly.
    ASSERT_TRUE(call({{"query", ""},
                      {"limit", 5},
                      {"cursor", "c1"},
                      {"options", {{"sort", "updatedAt"}, {"highlightedOnly", true}, {"ignored", 1}}}})
                    .first);
    EXPECT_EQ(registry_->requests()[0]["body"],
              R"({"path":"skills:listPublicPageV4","format":"convex_encoded_json","args":[{"cursor":"c1","dir":"desc",)"
              R"("highlightedOnly":true,"nonSuspiciousOnly":false,"numItems":5,"sort":"updatedAt"}]})");
    registry_->reset();
    // An empty cursor is still sent as a member, unlike an absent one, which the first body above
    // leaves out.
    ASSERT_TRUE(call({{"query", ""}, {"cursor", ""}, {"options", {{"sort", "stars"}}}}).first);
    // The parentheses around the Json value keep the commas in its braces from splitting the
    // macro's arguments.
    EXPECT_EQ(query_body(registry_->requests())["args"][0], (Json{{"cursor", ""},
                                                                  {"dir", "desc"},
                                                                  {"highlightedOnly", false},
                                                                  {"nonSuspiciousOnly", false},
                                                                  {"numItems", 24},
                                                                  {"sort", "stars"}}));
}

TEST_F(TessalySearch, UndecodableArgumentsSendNothing) {
    // Arguments are decoded before the route is chosen. A null is not the same as an absent
    // option, so highlightedOnly: null is refused, and sort names are case-sensitive, so "Stars"
    // is refused while "stars" works.
    const std::vector<Json> bad = {
        Json::object(),
        {{"query", 1}},
        {{"query", ""}, {"limit", -1}},
        {{"query", ""}, {"options", {{"sort", "Stars"}}}},
        {{"query", ""}, {"options", {{"highlightedOnly", nullptr}}}},
        {{"query", ""}, {"options", {{"nonSuspiciousOnly", "yes"}}}},
        {{"query", ""}, {"options", "downloads"}},
    };
    for (const auto& args : bad) {
        auto [ok, v] = call(args);
        EXPECT_FALSE(ok) << args;
        EXPECT_TRUE(v.get<std::string>().starts_with("invalid args `")) << v;
    }
    // A fault inside the options is reported under the argument's name, `options`, not under the
    // inner key.
    const std::string pre = "invalid args `options` for command `tessaly_search`: ";
    EXPECT_EQ(call({{"query", ""}, {"options", {{"sort", "Stars"}}}}).second,
              OJson(pre + "unknown variant `Stars`, expected one of `downloads`, `stars`, `updatedAt`"));
    EXPECT_EQ(call({{"query", ""}, {"options", {{"sort", 2}}}}).second,
              OJson(pre + "invalid type: integer `2`, expected one of `downloads`, `stars`, `updatedAt`"));
    EXPECT_EQ(call({{"query", ""}, {"options", {{"highlightedOnly", nullptr}}}}).second,
              OJson(pre + "invalid type: null, expected a boolean"));
    EXPECT_EQ(call({{"query", ""}, {"options", "downloads"}}).second,
              OJson(pre + "invalid type: string \"downloads\", expected struct BrowseOptions"));
    // Stands after the calls above, so it covers the whole table and the four message checks.
    EXPECT_TRUE(registry_->requests().empty());
}

TEST_F(TessalySearch, BrowsePageMapping) {
    // Numbers are fitted into an unsigned count: 99.9 is cut to 99, -5 becomes 0 and 1e30 becomes
    // the uint64_t maximum. The second item has no skill and is dropped, so four items give three
    // results. The author is the display name when present, even an empty one, and otherwise the
    // handle: "" for the first item, "bob" for the third.
    Json page = Json::array({
        browse_item({{"slug", "one"},
                     {"displayName", "One"},
                     {"summary", "s"},
                     {"updatedAt", 2.5e2},
                     {"stats", {{"downloads", 99.9}, {"stars", 3}}}},
                    {{"version", "1.0.0"}, {"license", "MIT"}}, {{"handle", "bob"}, {"displayName", ""}}),
        browse_item(nullptr, {{"version", "9"}}, {{"handle", "x"}}),
        browse_item({{"slug", "three"}, {"stats", {{"downloads", -5}}}}, nullptr, {{"handle", "bob"}}),
        browse_item({{"slug", "four"}, {"stats", {{"downloads", 1e30}}}}),
    });
    // A cursor sent along with hasMore false is not passed on, so nextCursor must come out null.
    registry_->script("query",
                      Json::array({Json{{"status", 200}, {"body", query_answer(page, false, "ignored").dump()}}}));
    auto [ok, v] = call({{"query", ""}});
    ASSERT_TRUE(ok) << v;
    EXPECT_EQ(v.dump(),
              R"({"results":[{"slug":"one","displayName":"One","summary":"s","version":"1.0.0","score":null,)"
              R"("updatedAt":250,"downloadCount":99,"author":""},{"slug":"three","displayName":null,"summary":null,)"
              R"("version":null,"score":null,"updatedAt":null,"downloadCount":0,"author":"bob"},{"slug":"four",)"
              R"("displayName":null,"summary":null,"version":null,"score":null,"updatedAt":null,)"
              R"("downloadCount":18446744073709551615,"author":null}],"nextCursor":null})");

    // The two answers serve the next two calls in turn: hasMore with a cursor passes "n2" on,
    // hasMore without one gives null.
    registry_->script("query",
                      Json::array({Json{{"status", 200}, {"body", query_answer(Json::array(), true, "n2").dump()}},
                                   Json{{"status", 200}, {"body", query_answer(Json::array(), true).dump()}}}));
    EXPECT_EQ(call({{"query", ""}}).second["nextCursor"], "n2");
    EXPECT_TRUE(call({{"query", ""}}).second["nextCursor"].is_null());
}

TEST_F(TessalySearch, FailedBrowsingFallsBackToASearchThenToAnEmptyPage) {
    struct Case {
        std::string name;
        Json query_script;
        std::string reason;
    };
    // Each row breaks the browse at a different point: the status word, the value, the HTTP
    // status, the decoding and the connection. A reason that ends in a colon is followed by text
    // that is not compared.
    const std::vector<Case> cases = {
        {"status error", Json::array({Json{{"status", 200}, {"body", R"({"status":"error"})"}}}),
         "Convex API 返回非 success 状态"},
        {"null value", Json::array({Json{{"status", 200}, {"body", R"({"status":"success","value":null})"}}}),
         "浏览结果为空"},
        {"http 500", Json::array({status(500)}), "浏览请求返回 HTTP 500 Internal Server Error"},
        {"bad body", Json::array({Json{{"status", 200}, {"body", R"({"status":"success","value":{"page":[]}})"}}}),
         "解析浏览结果失败: missing field `value.hasMore`"},
        // Two: a connection kept from before may be retried once on a new one.
        {"hang-up", Json::array({Json{{"hangup", true}}, Json{{"hangup", true}}}), "浏览请求失败: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registry_->reset();
        registry_->script("query", c.query_script);
        capture_stderr();
        auto [ok, v] = call({{"query", ""}, {"limit", 3}, {"cursor", "9"}});
        auto lines = stderr_lines();
        ASSERT_TRUE(ok) << v;
        // The single line is the fallback notice. A retried browse would have added retry lines,
        // so the HTTP 500 row shows that the catalogue query does not go through the retry loop.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("[SkillMarket] Convex browse failed, falling back to REST: " + c.reason))
            << lines[0];
        // The fallback searches "search" without the cursor.
        auto urls = request_urls();
        // The query and the search make two requests; the hang-up row may have one more, so the
        // search is looked up as the last entry instead of by position.
        ASSERT_GE(urls.size(), 2u);
        EXPECT_EQ(urls.back(), "/api/v1/search?q=search&limit=3");
        // The search is not scripted in these rows, so the registry answers from its own data.
        EXPECT_EQ(v["results"].size(), 1u);
        EXPECT_EQ(v["results"][0]["slug"], "search");
    }

    // The fallback fails too (four 503s): an empty page after three waits.
    registry_->reset();
    registry_->script("query", Json::array({status(502)}));
    registry_->script("search", Json::array({status(503), status(503), status(503), status(503)}));
    capture_stderr();
    auto [ok, v] = call({{"query", ""}});
    auto lines = stderr_lines();
    ASSERT_TRUE(ok);
    EXPECT_EQ(v.dump(), R"({"results":[],"nextCursor":null})");
    // One fallback notice plus three retry lines from the search.
    EXPECT_EQ(lines.size(), 4u);
    // The clock was not renewed in this test, so a total of three also means that none of the rows
    // above waited.
    EXPECT_EQ(clock_->sleeps().size(), 3u);
}

TEST_F(TessalySearch, NotConfiguredRegistry) {
    // Replaces the registry in the context alone; provider_ still points at the fake registry but
    // is not used by call().
    ctx_.skill_registry = std::make_shared<TessalyProvider>(ProviderConfig{"", ""});
    auto [ok, v] = call({{"query", "x"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(v, "SKILL_REGISTRY_ORIGIN is not configured (set HALVANE_SKILL_REGISTRY_ORIGIN)");
    capture_stderr();
    // The same missing setting is an error for a text search but not for browsing, where the query
    // and its fallback both fail and the empty page remains.
    auto [ok2, v2] = call({{"query", ""}});
    stderr_text();
    EXPECT_TRUE(ok2);
    EXPECT_EQ(v2["results"].size(), 0u);
}

}  // namespace
}  // namespace halvane::tessaly
