/*
 * Checks the signed event report from its signature to the server's answer. The first tests take
 * the pure steps one at a time: the text to be signed, the signature cut from its MD5, the JSON
 * body and the parsing of the answer. The fixture then points EVENT_REPORT_URL at a recording
 * server and sends whole reports, with the wanted reply written into the endpoint's query string.
 * One test waits out the real time limit and so takes several seconds.
 */
#include "services/beaconry.hpp"

#include <gtest/gtest.h>

#include "support/recording_server.hpp"
#include "support/sandbox.hpp"

namespace halvane::beaconry {
namespace {

using test::RecordingServer;

// The signature of exactly these values is known. Changing any of them except u breaks the
// expected signature in the tests below.
Report vector_report() {
    Report r;
    r.v = "1.3.6.0";
    r.a = 18;
    r.u = 1111;
    r.p = "0123456789ABCDEF0123456789ABCDEF";
    r.m = 3;
    return r;
}

// The vector that the report library's tests use as well.
TEST(BeaconrySignature, SharedVector) {
    Report r = vector_report();
    EXPECT_EQ(signature_input(r), "1.3.6.0180123456789ABCDEF0123456789ABCDEF3");
    // The signature is the middle of the MD5 in hex: the first 8 and the last 8 digits are cut off
    // and 16 remain.
    EXPECT_EQ(compute_sig_k(r), "d2455554d75c6bff");  // MD5 ade25802d2455554d75c6bfff2796ff3
    r.u = 0;                                          // the channel id is not signed
    EXPECT_EQ(compute_sig_k(r), "d2455554d75c6bff");
    r.m = -3;
    // The sign of m is signed too: the text now ends in "-3" instead of "3".
    EXPECT_NE(compute_sig_k(r), "d2455554d75c6bff");
}

TEST(BeaconryBody, MembersSortedAndEscaped) {
    Report r = vector_report();
    EXPECT_EQ(report_body(r),
              R"({"a":18,"k":"d2455554d75c6bff","m":3,"p":"0123456789ABCDEF0123456789ABCDEF","u":1111,"v":"1.3.6.0"})");
    r.v = "1.\"2\"\\é";
    r.m = -7;
    std::string body = report_body(r);
    EXPECT_NE(body.find(R"("m":-7,)"), std::string::npos) << body;
    // Quotes and the backslash are escaped while é stays as plain UTF-8. No comma follows because
    // v sorts last.
    EXPECT_NE(body.find(R"("v":"1.\"2\"\\é")"), std::string::npos) << body;
}

TEST(BeaconryAnswer, ParsesASigned32BitInteger) {
    // White space around the number is dropped, the ideographic space U+3000 included, and one
    // sign is allowed. What is left must be digits only and fit 32 bits, so 2147483647 parses and
    // 2147483648 gives no value.
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"1", 1},
        {" 1\n", 1},
        {"+1", 1},
        {"-2", -2},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"\t\u3000"
         "7\r\n",
         7},
        {"", std::nullopt},
        {"ok", std::nullopt},
        {"1.0", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"+-1", std::nullopt},
        {"+", std::nullopt},
        {"1 2", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_answer(c.text), c.value) << "[" << c.text << "]";
}

class SendBeaconry : public test::WithRecordingServer<SendBeaconry> {
protected:
    void SetUp() override {
        WithRecordingServer::SetUp();
        // The setting holds only the server's root; "/api/" and the endpoint are added when a
        // report is sent.
        ctx_.settings.set("EVENT_REPORT_URL", server_->url(""));
    }
};

TEST_F(SendBeaconry, PostsTheSignedReportWhateverOrderThePageUsed) {
    // Arguments in another order than the body's.
    Json args = {{"m", 3},    {"p", "0123456789ABCDEF0123456789ABCDEF"},
                 {"u", 1111}, {"v", "1.3.6.0"},
                 {"a", 18},   {"endpoint", "behavior/event"}};
    auto [ok, value] = test::call_command("send_beaconry", args, ctx_);
    ASSERT_TRUE(ok) << value.dump();
    // The command's value is the number that the server answered, not a mere sign of success.
    EXPECT_EQ(value, OJson(1));
    Json recs = server_->records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["method"], "POST");
    EXPECT_EQ(recs[0]["url"], "/api/behavior/event");
    EXPECT_EQ(recs[0]["body"],
              R"({"a":18,"k":"d2455554d75c6bff","m":3,"p":"0123456789ABCDEF0123456789ABCDEF","u":1111,"v":"1.3.6.0"})");
    EXPECT_EQ(RecordingServer::header_values(recs[0], "content-type"), std::vector<std::string>{"application/json"});
    EXPECT_TRUE(RecordingServer::header_values(recs[0], "user-agent").empty());
}

TEST_F(SendBeaconry, AnswersAndFailuresByBody) {
    struct Case {
        // The query is appended to the endpoint "e" and so reaches the fake with the request. It
        // is percent-encoded: "%201%0A" is a space, 1 and a newline, and "%2B1" is "+1".
        std::string query;  // what the fake answers
        bool ok;
        int32_t value;
        std::string error;
    } cases[] = {
        {"", true, 1, ""},
        {"?reply_body=%201%0A", true, 1, ""},
        {"?reply_body=%2B1", true, 1, ""},
        {"?reply_body=-2", true, -2, ""},
        {"?reply_status=500&reply_body=0", true, 0, ""},
        {"?reply_status=404&reply_body=1", true, 1, ""},
        {"?reply_body=", false, 0, "Failed to parse response: "},
        {"?reply_body=ok", false, 0, "Failed to parse response: ok"},
        {"?reply_body=1.0", false, 0, "Failed to parse response: 1.0"},
        {"?reply_body=2147483648", false, 0, "Failed to parse response: 2147483648"},
        {"?reply_body=%20no%0A", false, 0, "Failed to parse response:  no\n"},
    };
    // The HTTP status plays no part: 500 with body "0" is the value 0. A body that is no number is
    // quoted untrimmed, so " no" follows the colon's own space and makes two spaces.
    for (const auto& c : cases) {
        auto out = send_beaconry(ctx_, "e" + c.query, vector_report());
        ASSERT_EQ(out.has_value(), c.ok) << c.query << " " << (out ? std::to_string(*out) : out.error());
        if (c.ok)
            EXPECT_EQ(*out, c.value) << c.query;
        else
            EXPECT_EQ(out.error(), c.error) << c.query;
    }
}

TEST_F(SendBeaconry, EndpointIsInsertedVerbatim) {
    ASSERT_TRUE(send_beaconry(ctx_, "a/b/c", vector_report()));
    ASSERT_TRUE(send_beaconry(ctx_, "x?y=1", vector_report()));
    Json recs = server_->records();
    ASSERT_EQ(recs.size(), 2u);
    // Slashes and the question mark are not escaped, so an endpoint can bring its own path
    // segments and query.
    EXPECT_EQ(recs[0]["url"], "/api/a/b/c");
    EXPECT_EQ(recs[1]["url"], "/api/x?y=1");
}

TEST_F(SendBeaconry, TransportFailures) {
    auto cut = send_beaconry(ctx_, "e?reply_cut=1", vector_report());
    ASSERT_FALSE(cut);
    // An answer that breaks off midway has a text of its own, apart from a request that got no
    // answer at all.
    EXPECT_TRUE(cut.error().starts_with("Failed to read response: ")) << cut.error();

    ctx_.settings.set("EVENT_REPORT_URL", test::closed_loopback_url(""));
    auto down = send_beaconry(ctx_, "e", vector_report());
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().starts_with("Request failed: ")) << down.error();
}

TEST_F(SendBeaconry, NotConfiguredSendsNothing) {
    ctx_.settings.set("EVENT_REPORT_URL", std::nullopt);
    auto out = send_beaconry(ctx_, "e", vector_report());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "EVENT_REPORT_URL is not configured (set HALVANE_EVENT_REPORT_URL)");
    // The missing setting is found before anything is sent, and the message names the environment
    // variable that supplies it.
    EXPECT_TRUE(server_->records().empty());
}

TEST_F(SendBeaconry, IntegerArgumentsAreChecked) {
    Json base = {{"endpoint", "e"}, {"v", "1"}, {"a", 18}, {"u", 1}, {"p", "P"}, {"m", 3}};
    // Each round spoils one member of a valid set: a fraction, a number one above the 32-bit
    // maximum, and digits given as text. The error must name that member.
    for (auto [key, bad] : {std::pair<const char*, Json>{"a", 18.5}, {"m", 2147483648LL}, {"u", "1"}}) {
        Json args = base;
        args[key] = bad;
        auto [ok, err] = test::call_command("send_beaconry", args, ctx_);
        EXPECT_FALSE(ok) << key;
        EXPECT_NE(err.get<std::string>().find(std::string("invalid args `") + key + "`"), std::string::npos) << err;
    }
    Json neg = base;
    neg["m"] = -5;
    auto [ok, v] = test::call_command("send_beaconry", neg, ctx_);
    EXPECT_TRUE(ok) << v.dump();
    Json recs = server_->records();
    // One record in all shows both that the three refused calls sent nothing and that the negative
    // m went through.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_NE(recs[0]["body"].get<std::string>().find(R"("m":-5,)"), std::string::npos);
}

// An answer that comes after the 8-second limit.
TEST_F(SendBeaconry, SlowAnswerPastTheLimitFails) {
    // The fake holds its reply back for 9500 ms, 1500 ms longer than the limit.
    auto out = send_beaconry(ctx_, "e?reply_ms=9500", vector_report());
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with("Request failed: ")) << out.error();
}

}  // namespace
}  // namespace halvane::beaconry
