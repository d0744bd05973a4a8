/*
 * Covers the client side of the skill registry: text encoding, Retry-After parsing, URL set-up and
 * the retry loop in send_with_retry. The first four tests call plain functions or a provider
 * directly and need no server. The RegistryTest ones script the answers of a fake registry, send
 * requests, then compare the returned status with three traces of the run: the recorded waits, the
 * captured stderr lines and the requests the registry saw. Scripts and the stderr capture must be
 * in place before the request goes out.
 */
#include "services/tessaly/provider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "services/tessaly/registry_fixture.hpp"
#include "support/korvex_layout.hpp"

namespace halvane::tessaly {
namespace {

using namespace std::chrono_literals;
using testing::RegistryTest;

TEST(TessalyText, PercentEncodeKeepsOnlyUnreservedBytes) {
    // Encoding works on bytes, not characters: "é" is C3 A9 in UTF-8 and becomes %C3%A9. The input
    // with a zero byte is built with an explicit length of 2, since a plain literal would end at
    // that zero.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"~a-b_c.d", "~a-b_c.d"},
        {"a b/é", "a%20b%2F%C3%A9"},
        {"+", "%2B"},
        {"中", "%E4%B8%AD"},
        {"a&b=c?d#e%", "a%26b%3Dc%3Fd%23e%25"},
        {std::string("\x00\x7f", 2), "%00%7F"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(percent_encode(in), want) << in;
}

TEST(TessalyText, RetryAfterReadsOnlyPlainSeconds) {
    // The range is that of uint64_t: 18446744073709551615 still fits, one more is refused instead
    // of wrapping round to 0. A single leading plus is accepted, but not a second one and not a
    // plus without digits.
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {"7", 7},
        {"+3", 3},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-3", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"1.5", std::nullopt},
        {"1 2", std::nullopt},
        {"++3", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"\xC3\xA9", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(parse_retry_after(in), want) << in;
}

TEST(TessalyText, RetryDelayTakesTheFirstHeaderCapsItAndElseDoubles) {
    auto head = [](std::vector<http::Header> h) {
        http::ResponseHead r;
        r.status = 503;
        r.headers = std::move(h);
        return r;
    };
    // Without a header the wait doubles from one second with the attempt number, so attempts 1, 2
    // and 3 give 1, 2 and 4 seconds.
    EXPECT_EQ(retry_delay(head({}), 1), 1s);
    EXPECT_EQ(retry_delay(head({}), 2), 2s);
    EXPECT_EQ(retry_delay(head({}), 3), 4s);
    EXPECT_EQ(retry_delay(head({{"Retry-After", "7"}}), 1), 7s);
    // An unreadable first header still decides: "x" does not parse, the later "9" is not
    // consulted, and attempt 2 gets its doubled 2 seconds.
    EXPECT_EQ(retry_delay(head({{"retry-after", "x"}, {"retry-after", "9"}}), 2), 2s);
    EXPECT_EQ(retry_delay(head({{"retry-after", "86400"}}), 1), kMaxRetryAfter);
    // The log lines checked in RetryTable use these texts, so zero shows as "0ns" there and the
    // capped wait as "60s", not as a minute.
    EXPECT_EQ(duration_text(0s), "0ns");
    EXPECT_EQ(duration_text(7s), "7s");
    EXPECT_EQ(duration_text(60s), "60s");
}

TEST(TessalyProviderSetup, OriginLosesEveryTrailingSlash) {
    TessalyProvider p({"https://skills.example.test//", "https://backend.test/"});
    EXPECT_EQ(p.origin(), "https://skills.example.test");
    EXPECT_EQ(p.base_url(), "https://skills.example.test/api/v1");
    EXPECT_EQ(p.backend(), "https://backend.test");
    // An empty origin gives an empty base URL, not a bare "/api/v1".
    TessalyProvider empty({"", ""});
    EXPECT_EQ(empty.base_url(), "");
}

TEST_F(RegistryTest, RetryTable) {
    struct Case {
        std::string name;
        // Answers handed out in order; once they are used up the registry goes back to its normal
        // 200, which is how a row with a single 503 ends in success.
        Json script;
        long final_status;
        std::vector<std::chrono::nanoseconds> waits;
        std::vector<std::string> lines;  // the tails after "for <url>, "
    };
    // A 404 is returned at once, while 302, 429, 503 and 600 are tried again. With a limit of 3
    // retries the row of four 503s makes four requests, and the last 503 comes back as a response,
    // not as an error.
    const std::vector<Case> cases = {
        {"404 is final", Json::array({status(404)}), 404, {}, {}},
        {"200 at once", Json::array(), 200, {}, {}},
        {"429 with retry-after 7",
         Json::array({status(429, {{"Retry-After", "7"}})}),
         200,
         {7s},
         {"retry 1/3 after 7s"}},
        {"503 with +3", Json::array({status(503, {{"retry-after", "+3"}})}), 200, {3s}, {"retry 1/3 after 3s"}},
        {"503 with -3", Json::array({status(503, {{"retry-after", "-3"}})}), 200, {1s}, {"retry 1/3 after 1s"}},
        {"503 with a date",
         Json::array({status(503, {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}})}),
         200,
         {1s},
         {"retry 1/3 after 1s"}},
        {"503 with 0", Json::array({status(503, {{"retry-after", "0"}})}), 200, {0s}, {"retry 1/3 after 0ns"}},
        {"a day is capped",
         Json::array({status(503, {{"retry-after", "86400"}})}),
         200,
         {kMaxRetryAfter},
         {"retry 1/3 after 60s"}},
        {"four 503s",
         Json::array({status(503), status(503), status(503), status(503)}),
         503,
         {1s, 2s, 4s},
         {"retry 1/3 after 1s", "retry 2/3 after 2s", "retry 3/3 after 4s"}},
        {"other statuses retried",
         Json::array({status(302), status(600)}),
         200,
         {1s, 2s},
         {"retry 1/3 after 1s", "retry 2/3 after 2s"}},
    };
    const std::string url = provider_->base_url() + "/search?q=a&limit=1";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The request count at the end of a row must cover that row alone. The new clock likewise
        // starts with an empty list of waits.
        registry_->reset();
        use_clock(std::make_shared<test::FakeClock>());
        if (!c.script.empty()) registry_->script("search", c.script);
        capture_stderr();
        auto r = send_with_retry(*provider_, url, 3);
        auto lines = stderr_lines();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->head.status, c.final_status);
        EXPECT_EQ(clock_->sleeps(), c.waits);
        // Must stop the test on a mismatch, because the loop below indexes c.lines and c.script by
        // the number of captured lines.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            // Line i reports the status of scripted answer i, so the last row logs 302 first and
            // 600 second.
            long s = c.script[i]["status"].get<long>();
            EXPECT_EQ(lines[i], "[Tessaly] HTTP " + std::to_string(s) + " for " + url + ", " + c.lines[i]);
        }
        // Each wait leads to one more request: three waits for the four 503s mean four requests.
        EXPECT_EQ(request_urls().size(), c.waits.size() + 1);
    }
}

TEST_F(RegistryTest, TransportFailureIsNotRetriedEvenAfterAnErrorStatus) {
    registry_->script("search", Json::array({status(503), Json{{"hangup", true}}}));
    capture_stderr();
    auto r = send_with_retry(*provider_, provider_->base_url() + "/search?q=a&limit=1", 3);
    auto lines = stderr_lines();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("请求失败: ")) << r.error();
    // The one line, one wait and second request all stem from the 503; the hang-up that follows
    // adds no further attempt.
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(clock_->sleeps().size(), 1u);
    EXPECT_EQ(request_urls().size(), 2u);

    // Nothing listening: the error at once, no line, no wait.
    TessalyProvider closed({"http://127.0.0.1:" + std::to_string(test::free_loopback_port()), ""});
    capture_stderr();
    auto refused = send_with_retry(closed, closed.base_url() + "/search?q=a&limit=1", 3);
    // Reading the text also ends the capture, before the ASSERT below can leave the test.
    EXPECT_TRUE(stderr_text().empty());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("请求失败: ")) << refused.error();
}

TEST_F(RegistryTest, RequestsCarryTheClientIdentityAndReuseOneConnection) {
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(send_with_retry(*provider_, provider_->base_url() + "/search?q=a&limit=1", 3));
    auto seen = registry_->requests();
    ASSERT_EQ(seen.size(), 5u);
    for (const auto& r : seen) {
        EXPECT_EQ(r["connection"], seen[0]["connection"]);
        const auto& h = r["headers"];
        bool ua = false;
        // The recorded headers are a flat list of name, value, name, value, so names sit at even
        // positions and each value one further. The bound i + 1 keeps the value inside the list.
        for (size_t i = 0; i + 1 < h.size(); i += 2)
            if (h[i].get<std::string>() == "User-Agent") ua = h[i + 1] == "Halvane/1.0";
        EXPECT_TRUE(ua);
    }
}

TEST_F(RegistryTest, ConcurrentRequestsShareTheProvider) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            // Workers count good answers in an atomic instead of asserting; 6 threads with 10
            // requests each must reach 60. The captured locals outlive them because of the join
            // below.
            for (int i = 0; i < 10; ++i) {
                auto r = send_with_retry(*provider_, provider_->base_url() + "/search?q=a&limit=2", 3);
                if (r && r->head.status == 200 && r->body && r->body->starts_with("{")) ++good;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 60);
    // Each pooled client keeps its connection: far fewer than one per request.
    std::set<int> connections;
    for (const auto& r : registry_->requests()) connections.insert(r["connection"].get<int>());
    // The set holds distinct connection numbers, so 60 requests may use at most 12 connections,
    // two per thread.
    EXPECT_LE(connections.size(), 12u);
}

TEST_F(RegistryTest, SlowRetryWaitsInRealTime) {
    // With the real clock the fixture's cast to FakeClock yields null, so clock_ must not be used
    // in this test.
    use_clock(real_clock());
    registry_->script("search", Json::array({status(503, {{"retry-after", "1"}})}));
    capture_stderr();
    auto t0 = std::chrono::steady_clock::now();
    auto r = send_with_retry(*provider_, provider_->base_url() + "/search?q=a&limit=1", 3);
    auto took = std::chrono::steady_clock::now() - t0;
    stderr_text();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.status, 200);
    // The scripted header asks for 1 second. Just the lower bound is checked, since a busy machine
    // may take longer.
    EXPECT_GE(took, 1s);
}

}  // namespace
}  // namespace halvane::tessaly
