/*
 * Checks the JSON payloads of deploy events and the rules for when progress is sent. Events go to
 * a RecordingSink, which named() searches by event name. A FakeClock moved by advance() stands in
 * for time, so the 100 ms between progress events are tested without sleeping.
 * emit_extract_progress() keeps the instant of the last event in a variable of its caller, while a
 * ProgressReader needs no such variable and emits from within read().
 */
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/events.hpp"
#include "support/fake_clock.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

// Unset optionals leave their keys out instead of writing null. The event's own keys have a fixed
// order, but i18n_params is sorted: `zeta` goes in first and comes out second.
TEST(DeployEvents, PayloadShapes) {
    EXPECT_EQ(encode(DeployLogEvent{"a", std::nullopt, std::nullopt}).dump(), R"({"line":"a"})");
    EXPECT_EQ(encode(DeployLogEvent{"a", "k.x", std::nullopt}).dump(), R"({"line":"a","i18n_key":"k.x"})");
    EXPECT_EQ(encode(DeployLogEvent{"a", "k.x", Json{{"zeta", 1}, {"alpha", "p"}}}).dump(),
              R"({"line":"a","i18n_key":"k.x","i18n_params":{"alpha":"p","zeta":1}})");
    EXPECT_EQ(encode(DeployProgressEvent{3, 50.0, 0.0}).dump(), R"({"step":3,"percent":50.0,"speed_kbps":0.0})");
    EXPECT_EQ(encode(DeployErrorEvent{4, "boom"}).dump(), R"({"step":4,"message":"boom"})");
}

TEST(DeployEvents, HelpersEmitWithAndWithoutListener) {
    emit_deploy_log(*null_event_sink(), "no listener", "k");  // returns normally
    auto sink = std::make_shared<test::RecordingSink>();
    emit_deploy_line(*sink, "\x1b[31mraw\x1b[0m ");
    emit_deploy_log(*sink, "keyed", "install.x", Json{{"dir", "/d"}});
    auto logs = sink->named("deploy:log");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].payload.dump(), OJson({{"line", "\x1b[31mraw\x1b[0m "}}).dump());
    EXPECT_EQ(logs[1].payload.dump(), R"({"line":"keyed","i18n_key":"install.x","i18n_params":{"dir":"/d"}})");
}

TEST(DeployEvents, ExtractProgressThrottleAndPercent) {
    test::FakeClock manual;
    test::RecordingSink sink_;
    auto* sink = &sink_;
    // Moves only when an event is sent. Had the dropped call at 150 ms moved it, the one at 210 ms
    // would come just 60 ms later and be dropped too.
    SteadyInstant last = manual.now();
    emit_extract_progress(sink_, manual, 3, 1, 2, last);  // 0 ms: too soon
    manual.advance(std::chrono::milliseconds(100));
    emit_extract_progress(sink_, manual, 3, 1, 2, last);  // exactly 100 ms: sent
    manual.advance(std::chrono::milliseconds(50));
    emit_extract_progress(sink_, manual, 3, 2, 2, last);  // 50 ms later: dropped, instant unchanged
    manual.advance(std::chrono::milliseconds(60));
    emit_extract_progress(sink_, manual, 3, 5, 2, last);  // 110 ms after the last sent: sent, capped
    manual.advance(std::chrono::milliseconds(100));
    emit_extract_progress(sink_, manual, 3, 5, 0, last);  // zero total
    auto ev = sink->named("deploy:progress");
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].payload.dump(), R"({"step":3,"percent":50.0,"speed_kbps":0.0})");
    EXPECT_EQ(ev[1].payload["percent"].get<double>(), 100.0);
    EXPECT_EQ(ev[2].payload["percent"].get<double>(), 0.0);
}

TEST(DeployEvents, ProgressReaderCountsAndCaps) {
    test::Sandbox sb;
    test::FakeClock manual;
    test::RecordingSink sink_;
    auto* sink = &sink_;
    sb.write(sb.root() / "a.bin", std::string(1000, 'z'));
    // The total of 500 is half the file's size, so that the percentage has to be capped: after 800
    // bytes it would be 160.
    ProgressReader reader(sink_, manual, std::fopen((sb.root() / "a.bin").c_str(), "rb"), 500, 3);
    char buf[400];
    EXPECT_EQ(reader.read(buf, sizeof buf), 400);  // no event within the first 100 ms
    manual.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(reader.read(buf, sizeof buf), 400);
    manual.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(reader.read(buf, sizeof buf), 200);
    manual.advance(std::chrono::milliseconds(100));
    // At the end of the file a read of 0 bytes still sends an event when 100 ms have passed; it is
    // the third one counted below.
    EXPECT_EQ(reader.read(buf, sizeof buf), 0);
    EXPECT_EQ(reader.bytes_read(), 1000u);
    auto ev = sink->named("deploy:progress");
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].payload["percent"].get<double>(), 100.0 * 800 / 500 > 100 ? 100.0 : 0.0);
    for (auto& e : ev) EXPECT_LE(e.payload["percent"].get<double>(), 100.0);

    sb.write(sb.root() / "empty.bin", "");
    ProgressReader empty(sink_, manual, std::fopen((sb.root() / "empty.bin").c_str(), "rb"), 0, 3);
    manual.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(empty.read(buf, sizeof buf), 0);
    EXPECT_EQ(sink->named("deploy:progress").back().payload["percent"].get<double>(), 0.0);

    // A failing read neither counts nor emits.
    size_t before = sink->named("deploy:progress").size();
    // Opened for writing only, so that reading fails. The clock is moved on afterwards, so the
    // throttle cannot be what holds the event back.
    ProgressReader bad(sink_, manual, std::fopen((sb.root() / "a.bin").c_str(), "wb"), 10, 3);
    manual.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(bad.read(buf, sizeof buf), -1);
    EXPECT_EQ(bad.bytes_read(), 0u);
    EXPECT_EQ(sink->named("deploy:progress").size(), before);
}

}  // namespace
}  // namespace halvane
