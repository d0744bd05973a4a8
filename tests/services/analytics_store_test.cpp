/*
 * Exercises the queue of pending analytics events, both through the commands and by calling
 * append, clear and store_path directly. Each test builds a Sandbox first, because the queue file
 * lives below the sandbox's home folder, and then compares answers with the bytes on disk. The
 * cases run from plain appends through the size limit and damaged text to a folder that cannot be
 * made and to many callers at once.
 */
#include "services/analytics_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "core/logging.hpp"
#include "support/invoke.hpp"
#include "support/sandbox.hpp"

namespace halvane::analytics_store {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

// The path is spelled out here and not taken from store_path, so moving the queue in the service
// makes these tests fail.
fs::path queue_file(const Sandbox& sb) {
    return sb.home() / ".local/share/com.quollen.korvex/analytics/pending.ndjson";
}

std::string read_pending_text() {
    auto [ok, v] = test::call_command("analytics_store_read_pending");
    EXPECT_TRUE(ok) << v.dump();
    // An answer that is not text comes back in angle brackets, null as "<null>", so the caller's
    // comparison fails and shows the value instead of get throwing.
    return v.is_string() ? v.get<std::string>() : "<" + v.dump() + ">";
}

TEST(AnalyticsStore, AppendsExactlyReadsAndClears) {
    Sandbox sb;
    EXPECT_EQ(read_pending_text(), "");                           // no file yet
    EXPECT_TRUE(fs::is_directory(queue_file(sb).parent_path()));  // made by every command

    // An empty append still creates the file, so "no file" and "empty file" are two states that
    // read the same.
    auto [ok, v] = test::call_command("analytics_store_append", {{"lines", ""}});
    EXPECT_TRUE(ok);
    EXPECT_EQ(v, OJson(nullptr));
    EXPECT_TRUE(fs::exists(queue_file(sb)));
    EXPECT_EQ(read_pending_text(), "");  // empty file

    // Nothing is put between two appends: "x" and "y" read back as "xy", so callers supply their
    // own newlines.
    EXPECT_TRUE(append(test::paths(), "x"));
    EXPECT_TRUE(append(test::paths(), "y"));
    EXPECT_TRUE(append(test::paths(), "{\"e\":\"é\"}\n"));
    EXPECT_EQ(read_pending_text(), "xy{\"e\":\"é\"}\n");

    auto [ok2, v2] = test::call_command("analytics_store_clear");
    EXPECT_TRUE(ok2);
    EXPECT_EQ(v2, OJson(nullptr));
    EXPECT_FALSE(fs::exists(queue_file(sb)));
    EXPECT_EQ(read_pending_text(), "");
    EXPECT_TRUE(clear(test::paths()));  // nothing to clear
}

TEST(AnalyticsStore, SizeRuleAtTheBoundary) {
    Sandbox sb;
    fs::path log_dir = sb.root() / "logs";
    log::init({.to_stdout = false, .log_dir = log_dir});
    ASSERT_TRUE(store_path(test::paths()));
    // The limit is compared with the size before the append, not after it. A file of 2'097'151
    // bytes is below 2'097'152 and takes all 1000 new bytes, ending at 2'098'151, so the file can
    // grow past the limit once.
    sb.write(queue_file(sb), std::string(kMaxQueueBytes - 1, 'a'));
    ASSERT_TRUE(append(test::paths(), std::string(1000, 'b')));  // one byte below: taken whole
    EXPECT_EQ(fs::file_size(queue_file(sb)), 2'098'151u);
    EXPECT_TRUE(append(test::paths(), "c"));  // dropped, and still a success
    EXPECT_EQ(fs::file_size(queue_file(sb)), 2'098'151u);

    fs::resize_file(queue_file(sb), kMaxQueueBytes);  // exactly at the limit: dropped
    ASSERT_TRUE(append(test::paths(), "d"));
    EXPECT_EQ(fs::file_size(queue_file(sb)), kMaxQueueBytes);
    log::shutdown();
    std::string logged = Sandbox::read(log_dir / "logs.log");
    EXPECT_NE(logged.find(
                  "[WARN][korvex_app_lib::commands::analytics_store] [analytics_store] 文件已超 2MB 上限，丢弃新事件"),
              std::string::npos)
        << logged;
}

// A kill in the middle of an append can end the file inside a character.
// Reading goes on past the damaged line, through the real program: its
// answer is standard output's only line, the warning goes to the log.
TEST(AnalyticsStore, DamagedLinesAreDroppedAndTheRestIsRead) {
    Sandbox sb;
    ASSERT_TRUE(store_path(test::paths()));
    const std::string cut = "{\"name\":\"caf\xC3";  // "é" cut after its first byte
    struct Case {
        std::string file;
        std::string read;
    };
    // A line is judged as a whole: ff fe can never be UTF-8 and ed a0 80 encodes a surrogate, so
    // both lines go together with their newlines. A sound last line without a newline is kept as
    // it is.
    for (const Case& c : {
             Case{"{\"n\":1}\n" + cut, "{\"n\":1}\n"},
             Case{"{\"n\":1}\n" + cut + "\n{\"n\":2}\n", "{\"n\":1}\n{\"n\":2}\n"},
             Case{"ok\n\xff\xfe\n\xed\xa0\x80\nlast é", "ok\nlast é"},
             Case{cut, ""},
         }) {
        SCOPED_TRACE(c.read);
        sb.write(queue_file(sb), c.file);
        auto run = test::run_invoke("analytics_store_read_pending", Json::object());
        ASSERT_TRUE(run.answer) << "stdout: " << run.process.out << "\nstderr: " << run.process.err;
        EXPECT_EQ(*run.answer, Json({{"ok", true}, {"value", c.read}}));
        EXPECT_NE(run.process.err.find("[analytics_store]"), std::string::npos) << run.process.err;
        EXPECT_EQ(Sandbox::read(queue_file(sb)), c.file);  // reading changes nothing
    }
    EXPECT_TRUE(clear(test::paths()));
    EXPECT_EQ(read_pending_text(), "");
}

TEST(AnalyticsStore, FolderThatCannotBeMadeFailsEveryCommand) {
    Sandbox sb;
    sb.write(queue_file(sb).parent_path(), "a file where the folder belongs");
    for (const char* name : {"analytics_store_append", "analytics_store_read_pending", "analytics_store_clear"}) {
        auto [ok, err] = test::call_command(name, {{"lines", "x"}});
        EXPECT_FALSE(ok) << name;
        EXPECT_TRUE(err.get<std::string>().starts_with("无法创建 analytics 目录: ")) << err;
    }
}

TEST(AnalyticsStore, ConcurrentAppendsNeitherInterleaveNorGetLost) {
    Sandbox sb;
    constexpr int kCallers = 50;
    std::vector<std::string> lines;
    // The pads differ in length and letter, so mixed lines can be told apart. All 50 lines come to
    // 2'002'115 bytes, below the 2'097'152 limit; longer pads or more callers could make the size
    // rule drop some.
    for (int i = 0; i < kCallers; ++i)
        lines.push_back("{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(40'000 + i, 'a' + i % 26) +
                        "\"}\n");
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i)
        threads.emplace_back([&, i] {
            EXPECT_TRUE(test::call_command("analytics_store_append", {{"lines", lines[i]}}).first);
        });
    for (auto& t : threads) t.join();
    std::string text = read_pending_text();
    EXPECT_EQ(text.size(), [&] {
        size_t n = 0;
        for (auto& l : lines) n += l.size();
        return n;
    }());
    // The threads finish in no fixed order, so the lines are compared as a multiset, which still
    // notices a line lost or written twice.
    std::multiset<std::string> got;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        // Stopping here matters: npos + 1 wraps to 0 and the loop would start over without end.
        ASSERT_NE(nl, std::string::npos);
        got.insert(text.substr(pos, nl + 1 - pos));
        pos = nl + 1;
    }
    EXPECT_EQ(got, std::multiset<std::string>(lines.begin(), lines.end()));
}

}  // namespace
}  // namespace halvane::analytics_store
