/*
 * Exercises send_ga4_event, both directly and through the command of the same name, against a
 * recording HTTP server. The fixture points ANALYTICS_COLLECT_URL at that server, so a test sends
 * an event and then reads back the method, URL, headers and body that arrived. Refused input is
 * checked from two sides: the error text, and a record list that must stay empty. Tests that need
 * another address replace the setting after SetUp has run.
 */
#include "services/ga4.hpp"

#include <gtest/gtest.h>

#include "support/recording_server.hpp"
#include "support/sandbox.hpp"

namespace halvane::ga4 {
namespace {

using test::RecordingServer;

class SendGa4Event : public test::WithRecordingServer<SendGa4Event> {
protected:
    void SetUp() override {
        // Has to come first: the lines below already use server_ and ctx_, which this class
        // inherits.
        WithRecordingServer::SetUp();
        ctx_.settings.set("ANALYTICS_COLLECT_URL", server_->url("/mp/collect"));
        server_->set("collect_status", "204");
    }
};

TEST_F(SendGa4Event, RelaysThePayloadUnchangedAndAnswersTheStatus) {
    // The non-ASCII letter, the escaped quotes and the blank after the last brace are deliberate:
    // parsing and re-serialising the JSON would lose at least that blank, and the body comparison
    // would fail.
    const std::string payload = R"({"client_id":"1.2","events":[{"name":"page_view","params":{"t":"é \"x\""}}]} )";
    for (auto [status, expected] : {std::pair{"204", 204}, {"400", 400}, {"500", 500}}) {
        // Drops the previous round's record; otherwise the count of one below would fail from the
        // second round on.
        server_->clear();
        server_->set("collect_status", status);
        auto [ok, value] = test::call_command(
            "send_ga4_event", {{"measurementId", "G-TEST1"}, {"apiSecret", "sec-ret"}, {"payload", payload}}, ctx_);
        ASSERT_TRUE(ok) << value.dump();
        // A 400 or 500 from the server is still a successful command. The answer is the bare
        // status number, and judging it is left to the caller.
        EXPECT_EQ(value, OJson(expected));
        Json recs = server_->records();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0]["method"], "POST");
        EXPECT_EQ(recs[0]["url"], "/mp/collect?measurement_id=G-TEST1&api_secret=sec-ret");
        EXPECT_EQ(recs[0]["body"], payload);
        EXPECT_EQ(RecordingServer::header_values(recs[0], "content-type"),
                  std::vector<std::string>{"application/json"});
        EXPECT_TRUE(RecordingServer::header_values(recs[0], "user-agent").empty());
    }
}

TEST_F(SendGa4Event, EmptyPayloadAndUnencodedValues) {
    // The id goes into the query as it stands: "&" splits off a parameter x=2, and "#" cuts away
    // what follows, here the api_secret parameter.
    auto out = send_ga4_event(ctx_, "G-1&x=2#", "s", "");
    ASSERT_TRUE(out) << out.error();
    Json recs = server_->records();
    ASSERT_EQ(recs.size(), 1u);
    // "#" starts the fragment, which never reaches the server.
    EXPECT_EQ(recs[0]["url"], "/mp/collect?measurement_id=G-1&x=2");
    EXPECT_EQ(recs[0]["body"], "");
    EXPECT_EQ(RecordingServer::header_values(recs[0], "content-type"), std::vector<std::string>{"application/json"});
}

TEST_F(SendGa4Event, FailuresNeverCarryTheIdOrTheSecret) {
    const std::string id = "G-VERYPRIVATE9", secret = "s3cr3t-value-xyz";
    ctx_.settings.set("ANALYTICS_COLLECT_URL", test::closed_loopback_url("/mp/collect"));
    auto down = send_ga4_event(ctx_, id, secret, "{}");
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().starts_with("GA4 request failed: ")) << down.error();
    EXPECT_EQ(down.error().find(id), std::string::npos) << down.error();
    EXPECT_EQ(down.error().find(secret), std::string::npos) << down.error();

    // An address that the client refuses to parse.
    ctx_.settings.set("ANALYTICS_COLLECT_URL", server_->url("/mp/collect"));
    auto bad = send_ga4_event(ctx_, id, secret + " with space", "{}");
    // Both outcomes are accepted, since the HTTP client may or may not take a blank in the URL.
    // Only an error has text that could leak the values.
    if (!bad) {
        EXPECT_EQ(bad.error().find(secret), std::string::npos) << bad.error();
        EXPECT_EQ(bad.error().find(id), std::string::npos) << bad.error();
    }
}

TEST_F(SendGa4Event, ControlCharactersAreRefusedBeforeSending) {
    // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
    // end after "s" and be a valid secret.
    for (auto [id, secret] : {std::pair<std::string, std::string>{"G-1\r\n", "s"},
                              {"G-1", "s\nHost: x"},
                              {"G-1", std::string("s\0t", 3)}}) {
        auto out = send_ga4_event(ctx_, id, secret, "{}");
        ASSERT_FALSE(out);
        EXPECT_TRUE(out.error().starts_with("GA4 request failed: ")) << out.error();
    }
    EXPECT_TRUE(server_->records().empty());
}

TEST_F(SendGa4Event, NothingIsSentWithoutBothIdentifiers) {
    for (auto [id, secret] : {std::pair<std::string, std::string>{"", ""}, {"G-1", ""}, {"", "s"}}) {
        auto out = send_ga4_event(ctx_, id, secret, "{}");
        ASSERT_FALSE(out) << id << "/" << secret;
        EXPECT_EQ(out.error(), "GA4 request failed: the measurement id or the API secret is empty");
    }
    EXPECT_TRUE(server_->records().empty());
}

// Without a setting of its own the program posts to the protocol's public
// collection endpoint.
TEST(Ga4CollectUrl, DefaultIsThePublicCollectionEndpoint) {
    // Uses a fresh Settings object because the fixture's ctx_ has its address overridden in SetUp.
    auto url = Settings().get("ANALYTICS_COLLECT_URL");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->starts_with("https://")) << *url;
    EXPECT_TRUE(url->ends_with("/mp/collect")) << *url;
    // The query is appended when sending, starting with its own "?", so the stored address must
    // not bring one.
    EXPECT_EQ(url->find('?'), std::string::npos) << *url;
}

TEST_F(SendGa4Event, NotConfiguredSendsNothing) {
    ctx_.settings.set("ANALYTICS_COLLECT_URL", std::nullopt);
    auto out = send_ga4_event(ctx_, "G-1", "s", "{}");
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().find("ANALYTICS_COLLECT_URL is not configured"), std::string::npos) << out.error();
    EXPECT_TRUE(server_->records().empty());
}

}  // namespace
}  // namespace halvane::ga4
