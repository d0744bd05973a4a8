/*
 * Sends commands by name, with their arguments as JSON text, through Dispatcher::invoke() and
 * checks the answer, the thread it comes on and its order. A test fills a CommandTable, puts it
 * into a Dispatcher together with a shared Context, and receives the answers in callbacks that
 * take an ok flag and a JSON value. Many callbacks run on the dispatcher's threads, so results
 * come back through promises, atomics or containers under a mutex. The tests that gather several
 * answers call d.join() before their final checks, since it returns after the accepted calls have
 * been answered.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

// Serves as both argument and result of `typed_args`, so one call checks the decoding and the
// encoding of every kind of member here.
struct TypedArgs {
    std::string text;
    bool flag = false;
    uint16_t port = 0;
    // The one member whose key may be missing or null; both leave it empty, and the answer then
    // shows `"lines":null`.
    std::optional<uint32_t> lines;
    int32_t i = 0;
    std::vector<std::string> list;
    // Decoding and encoding follow this order: an empty object is reported for `text`, the first
    // entry, and the echoed keys come back as text, flag, port, lines, i, list. Moving an entry
    // changes texts that the tests compare exactly.
    static constexpr auto fields() {
        return std::tuple{field("text", &TypedArgs::text), field("flag", &TypedArgs::flag),
                          field("port", &TypedArgs::port), field("lines", &TypedArgs::lines),
                          field("i", &TypedArgs::i),       field("list", &TypedArgs::list)};
    }
};

struct EchoArgs {
    std::string v;
    static constexpr auto fields() { return std::tuple{field("v", &EchoArgs::v)}; }
};

// Makes a new Context object at each call. A test that compares addresses has to keep the returned
// pointer and hand that same one to the dispatcher.
std::shared_ptr<const Context> test_ctx() {
    return std::make_shared<const Context>(test::context());
}

// Gives the sync, async and blocking modes a command that echoes its argument, plus one that
// fails. The handlers capture nothing, so the table stays usable after this function has returned.
CommandTable probe_table() {
    CommandTable t;
    // The result record is the argument record: members come back in declaration order.
    t.add("typed_args", Mode::Sync, [](const TypedArgs& a) -> Result<TypedArgs> { return a; });
    t.add("async_echo", Mode::Async, [](const EchoArgs& a) -> Result<std::string> { return a.v; });
    t.add("blocking_echo", Mode::Blocking, [](const EchoArgs& a) -> Result<std::string> { return a.v; });
    t.add("always_fails", Mode::Sync, []() -> Result<void> { return fail("it broke"); });
    return t;
}

// A body that decodes without error, with the optional `lines` left out. Tests alter single keys
// of it, so that a refusal can come only from the altered key.
Json good_args() {
    return Json{{"text", "t"}, {"flag", true}, {"port", 80}, {"i", -5}, {"list", Json::array({"a"})}};
}

// With ok set, value is the handler's result; otherwise it is the error text as a JSON string.
// OJson keeps the order of keys, so dumps can be compared as text.
struct Answer {
    bool ok;
    OJson value;
};

// Sync commands are answered on the dispatcher's serial thread: the call
// waits for its one answer.
Answer sync_call(Dispatcher& d, std::string_view name, const Json& body) {
    // The callback writes into this local promise from another thread, so once a call is accepted
    // the function must not return before its answer.
    std::promise<Answer> p;
    auto fut = p.get_future();
    // Invalid UTF-8 travels as replacement characters, as the page's text would.
    bool handled =
        d.invoke(name, body.dump(-1, ' ', false, Json::error_handler_t::replace), [&](bool ok, const OJson& v) {
            p.set_value(Answer{ok, v});
        });
    EXPECT_TRUE(handled);
    // An unknown name gets no callback, so get() would wait forever here.
    if (!handled) return Answer{false, nullptr};
    // An EXPECT, as an ASSERT would return without a value, which this function cannot do. After a
    // timeout get() goes on waiting, which keeps `p` alive for a late callback.
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "every call is answered";
    return fut.get();
}

TEST(Dispatcher, ArgumentErrorsCarryExactTexts) {
    Dispatcher d(probe_table(), test_ctx());
    struct Case {
        std::string key;
        Json value;  // null json + remove => missing
        bool remove;
        std::string expected;
    };
    const std::string pre = "invalid args `";
    // The integer cases lie outside their type: 70000 is above the u16 maximum of 65535, and
    // 2147483648 is one more than the i32 maximum. The strings with a NUL are built with an
    // explicit length, as the constructor from a plain literal would stop at the NUL.
    std::vector<Case> cases = {
        {"text", nullptr, true,
         "invalid args `text` for command `typed_args`: command typed_args missing required key text"},
        {"text", 5, false,
         "invalid args `text` for command `typed_args`: invalid type: integer `5`, expected a string"},
        {"text", nullptr, false, "invalid args `text` for command `typed_args`: invalid type: null, expected a string"},
        {"flag", "true", false,
         "invalid args `flag` for command `typed_args`: invalid type: string \"true\", expected a boolean"},
        {"port", 70000, false,
         "invalid args `port` for command `typed_args`: invalid value: integer `70000`, expected u16"},
        {"port", -1, false, "invalid args `port` for command `typed_args`: invalid value: integer `-1`, expected u16"},
        {"port", "8080", false,
         "invalid args `port` for command `typed_args`: invalid type: string \"8080\", expected u16"},
        {"port", 1.5, false,
         "invalid args `port` for command `typed_args`: invalid type: floating point `1.5`, expected u16"},
        {"lines", -1, false,
         "invalid args `lines` for command `typed_args`: invalid value: integer `-1`, expected u32"},
        {"i", 2147483648LL, false,
         "invalid args `i` for command `typed_args`: invalid value: integer `2147483648`, expected i32"},
        {"list", Json::object(), false,
         "invalid args `list` for command `typed_args`: invalid type: map, expected a sequence"},
        {"list", Json::array({1}), false,
         "invalid args `list` for command `typed_args`: invalid type: integer `1`, expected a string"},
        // NUL would cut a path or text short at every C interface: refused, and not echoed.
        {"text", std::string("/home/a\0/x", 10), false,
         "invalid args `text` for command `typed_args`: invalid value: a string with a NUL character, expected a "
         "string without NUL characters"},
        {"list", Json::array({"a", std::string("\0", 1)}), false,
         "invalid args `list` for command `typed_args`: invalid value: a string with a NUL character, expected a "
         "string without NUL characters"},
        // Invalid UTF-8 is shown with replacement characters, not refused by the error text itself.
        {"port", "80\xff", false,
         "invalid args `port` for command `typed_args`: invalid type: string \"80\xef\xbf\xbd\", expected u16"},
    };
    for (const auto& c : cases) {
        Json body = good_args();
        if (c.remove)
            body.erase(c.key);
        else
            body[c.key] = c.value;
        auto a = sync_call(d, "typed_args", body);
        EXPECT_FALSE(a.ok) << c.key;
        EXPECT_EQ(a.value, OJson(c.expected)) << c.key;
    }
}

TEST(Dispatcher, DecodesInTableOrderOptionalsAndUnknownKeys) {
    Dispatcher d(probe_table(), test_ctx());
    // Both text and flag missing: the first key in order is reported.
    auto a = sync_call(d, "typed_args", Json::object());
    EXPECT_EQ(a.value.get<std::string>(),
              "invalid args `text` for command `typed_args`: command typed_args missing required key text");

    Json body = good_args();
    // For an optional field null means no value, while null for `text` is an error. The two keys
    // TypedArgs does not have are dropped, whatever their type.
    body["lines"] = nullptr;
    body["unknownKey"] = "ignored";
    body["file_path"] = 1;
    a = sync_call(d, "typed_args", body);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_TRUE(a.value["lines"].is_null());
    // The sent body is a Json, which sorts its keys and starts with `file_path`; the answer
    // follows fields() instead.
    EXPECT_EQ(a.value.dump(), R"({"text":"t","flag":true,"port":80,"lines":null,"i":-5,"list":["a"]})");

    body["lines"] = 4294967295ULL;
    a = sync_call(d, "typed_args", body);
    EXPECT_EQ(a.value["lines"].get<uint64_t>(), 4294967295ULL);
}

TEST(Dispatcher, HandlerErrors) {
    Dispatcher d(probe_table(), test_ctx());
    auto f = sync_call(d, "always_fails", Json::object());
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.value, OJson("it broke"));
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
    CommandTable t;
    register_all_commands(t);
    Dispatcher d(std::move(t), test_ctx());
    for (const std::string& name : std::vector<std::string>{"Greet", "nope", std::string(29, 'a'), "gree", "greet "}) {
        bool called = false;
        EXPECT_FALSE(d.invoke(name, "{}", [&](bool, const OJson&) { called = true; })) << name;
        EXPECT_FALSE(called);
    }
    EXPECT_EQ(Dispatcher::not_found_text("Greet"), "Command Greet not found");
}

TEST(Dispatcher, ConcurrentCallsAreAnsweredExactlyOnce) {
    Dispatcher d(probe_table(), test_ctx());
    std::mutex mu;
    std::condition_variable cv;
    // A multiset, because a second answer for the same call raises its count to 2; a set would
    // hide it.
    std::multiset<std::string> answers;
    std::atomic<int> count{0};
    constexpr int kCalls = 50;
    std::vector<std::thread> callers;
    for (int i = 0; i < kCalls; ++i) {
        callers.emplace_back([&, i] {
            // By remainder of i: 0 goes to the async command, 1 to the blocking one and 2 to a
            // sync one, so call 5 runs `typed_args` with its own kind of body.
            const char* name = i % 3 == 0 ? "async_echo" : (i % 3 == 1 ? "blocking_echo" : "typed_args");
            Json body = i % 3 == 2 ? good_args() : Json{{"v", std::to_string(i)}};
            // `i` is copied, since the answer may arrive after this thread's lambda has ended; the
            // other captures live in the test body.
            d.invoke(name, body.dump(), [&, i](bool ok, const OJson&) {
                std::lock_guard lock(mu);
                EXPECT_TRUE(ok);
                answers.insert(std::to_string(i));
                ++count;
                cv.notify_all();
            });
        });
    }
    for (auto& t : callers) t.join();
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return count.load() == kCalls; }));
    // The callbacks take `mu`, so holding it during d.join() could leave both sides waiting for
    // each other.
    lock.unlock();
    d.join();
    EXPECT_EQ(count.load(), kCalls);
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers.count(std::to_string(i)), 1u) << i;
}

TEST(Dispatcher, SyncCommandsRunInOrderOnOneThreadThatIsNotTheCallers) {
    std::mutex mu;
    std::vector<std::string> ran, answered;
    std::set<std::thread::id> threads;
    // The first sync call holds the serial thread until an async call sent
    // after it has been answered: async work is never queued behind it.
    std::promise<void> quick_done;
    std::shared_future<void> quick_answered = quick_done.get_future().share();
    bool overtaken = false;
    CommandTable t;
    t.add("record", Mode::Sync, [&](const EchoArgs& a) -> Result<std::string> {
        // Runs on the serial thread. If async calls were queued behind sync ones, `quick` could
        // not be answered meanwhile; the wait would then end after 10 seconds and leave
        // `overtaken` false instead of hanging.
        if (a.v == "0") overtaken = quick_answered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        std::lock_guard lock(mu);
        ran.push_back(a.v);
        threads.insert(std::this_thread::get_id());
        return a.v;
    });
    t.add("quick", Mode::Async, [](const EchoArgs& a) -> Result<std::string> { return a.v; });
    Dispatcher d(std::move(t), test_ctx());
    for (int i = 0; i < 20; ++i)
        d.invoke("record", Json{{"v", std::to_string(i)}}.dump(), [&](bool ok, const OJson& v) {
            EXPECT_TRUE(ok);
            std::lock_guard lock(mu);
            answered.push_back(v.get<std::string>());
        });
    d.invoke("quick", R"({"v":"q"})", [&](bool, const OJson&) { quick_done.set_value(); });
    d.join();
    EXPECT_TRUE(overtaken);
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(i));
    // Both lists are compared, as handlers could run in order and their answers still be delivered
    // out of order.
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(answered, expected);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// The commands that only read values held in memory are answered on the
// caller's thread before invoke() returns, also while the serial thread is
// held by a slow call; every other command of the program's table still
// leaves the caller's thread.
TEST(Dispatcher, MemoryCommandsAreAnsweredOnTheCallersThreadWithoutWaiting) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CommandTable t;
    register_all_commands(t);
    t.add("hold", Mode::Sync, [&]() -> Result<void> {
        // The wait is limited, so a failed assertion that leaves the test before
        // release.set_value() cannot hold the serial thread for good.
        released.wait_for(std::chrono::seconds(10));
        return {};
    });
    Dispatcher d(std::move(t), test_ctx());
    d.invoke("hold", "{}", [](bool, const OJson&) {});
    const std::vector<std::string> memory = {"get_home_dir", "get_app_version", "is_devtools_enabled",
                                             "is_skip_npm_install"};
    for (const auto& name : memory) {
        // Plain locals without a lock: this works because the callback runs on this thread inside
        // invoke(), which the checks below establish.
        std::thread::id answered_on;
        bool answered = false;
        ASSERT_TRUE(d.invoke(name, "{}", [&](bool ok, const OJson&) {
            EXPECT_TRUE(ok) << name;
            answered = true;
            answered_on = std::this_thread::get_id();
        }));
        EXPECT_TRUE(answered) << name << " is answered before invoke() returns";
        EXPECT_EQ(answered_on, std::this_thread::get_id()) << name;
    }
    std::vector<std::string> inline_names;
    // Goes through the complete table, so a command newly put in the memory lane fails the test
    // until it is added to `memory`, as does one that leaves the lane.
    for (const auto& name : d.table().names())
        if (d.table().find(name)->lane == Lane::Memory) inline_names.push_back(name);
    std::sort(inline_names.begin(), inline_names.end());
    auto expected = memory;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(inline_names, expected) << "only commands that read memory are answered without the hop";
    // Has to come before d.join(), which otherwise waits for the held handler to time out.
    release.set_value();
    d.join();
}

// The bridge hands over the page's argument text: it is read on the thread
// that runs the call.
TEST(Dispatcher, ArgumentTextIsReadByTheThreadThatRunsTheCall) {
    Dispatcher d(probe_table(), test_ctx());
    std::mutex mu;
    std::vector<std::pair<bool, std::string>> answers;
    std::set<std::thread::id> threads;
    auto record = [&](bool ok, const OJson& v) {
        std::lock_guard lock(mu);
        answers.emplace_back(ok, v.dump());
        threads.insert(std::this_thread::get_id());
    };
    const std::string good = good_args().dump();
    const std::vector<std::string> texts = {good, "{\"text\":", "[1]", "null", good};
    // invoke() returns true for malformed text too: it reports that the name is known, and the
    // parse error comes later through the callback.
    for (const auto& text : texts) EXPECT_TRUE(d.invoke("typed_args", text, record));
    EXPECT_FALSE(d.invoke("no_such_command", good, record));
    d.join();
    const std::string echoed = R"({"text":"t","flag":true,"port":80,"lines":null,"i":-5,"list":["a"]})";
    // `null` is treated as an empty object and fails at the first missing key, whereas an array is
    // refused as a whole. The last good call shows that the bad texts do not stop the queue.
    const std::vector<std::pair<bool, std::string>> expected = {
        {true, echoed},
        {false, R"("invalid call")"},
        {false, R"("invalid args for command typed_args: expected an object")"},
        {false, R"("invalid args `text` for command `typed_args`: command typed_args missing required key text")"},
        {true, echoed},
    };
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));

    // Async and blocking commands read it in their task.
    Dispatcher pools(probe_table(), test_ctx());
    for (const char* name : {"async_echo", "blocking_echo"}) {
        std::promise<Answer> p;
        auto fut = p.get_future();
        EXPECT_TRUE(pools.invoke(name, R"({"v":"x"})", [&](bool ok, const OJson& v) { p.set_value(Answer{ok, v}); }));
        ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(fut.get().value, OJson("x")) << name;
    }
}

TEST(Dispatcher, SyncQueueIsBoundedAndKeepsTheOrderOfWhatItTakes) {
    struct Case {
        const char* what;
        // First the number of waiting calls, then the bytes of their argument texts.
        SyncQueueLimits limits;
        std::vector<size_t>
            sizes;  // of the argument "v" of each call queued behind the held one (its text: 8 bytes more)
        std::vector<bool> taken;
    };
    // By bytes with a limit of 44: 10 + 8 = 18, then 36; the call of 38 would make 74 and is
    // refused, and the last one of 8 lands on exactly 44 and is taken. In the last case 1008 bytes
    // exceed the limit of 10, but an empty queue takes the call, and the next one is refused.
    const Case cases[] = {
        {"by count", {3, size_t{1} << 30}, {1, 1, 1, 1, 1}, {true, true, true, false, false}},
        {"by bytes", {100, 44}, {10, 10, 30, 0}, {true, true, false, true}},
        {"a large call into an empty queue", {100, 10}, {1000, 1}, {true, false}},
    };
    for (const auto& c : cases) {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::mutex mu;
        std::vector<std::string> answered;  // "<n>" or "<n> busy", in the order of the answers
        CommandTable t;
        std::promise<void> started;
        t.add("hold", Mode::Sync, [&]() -> Result<void> {
            started.set_value();
            released.wait();
            return {};
        });
        t.add("echo", Mode::Sync, [](const EchoArgs& a) -> Result<std::string> { return std::to_string(a.v.size()); });
        Dispatcher d(std::move(t), test_ctx(), 1, 1, c.limits);
        // The held call has left the queue before the others are sent.
        d.invoke("hold", "{}", [&](bool ok, const OJson&) {
            std::lock_guard lock(mu);
            answered.push_back(ok ? "held" : "held failed");
        });
        // A `hold` still in the queue would count against the limits: by count just two `echo`
        // calls would be taken rather than three.
        started.get_future().wait();
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            std::string text = Json{{"v", std::string(c.sizes[i], 'x')}}.dump();
            // A refused call still counts as handled; its answer is an error with the busy text.
            EXPECT_TRUE(d.invoke("echo", text, [&, i](bool ok, const OJson& v) {
                std::lock_guard lock(mu);
                if (ok)
                    answered.push_back(std::to_string(i));
                else
                    answered.push_back(std::to_string(i) + (v == OJson(Dispatcher::busy_text()) ? " busy" : " failed"));
            }));
        }
        {
            // Refused calls are answered at once, on the caller's thread.
            std::lock_guard lock(mu);
            std::vector<std::string> busy;
            for (size_t i = 0; i < c.taken.size(); ++i)
                if (!c.taken[i]) busy.push_back(std::to_string(i) + " busy");
            EXPECT_EQ(answered, busy) << c.what;
        }
        release.set_value();
        d.join();
        // For the byte case this gives `2 busy`, `held`, `0`, `1`, `3`: refusals during sending,
        // then the held call, then the taken ones as sent.
        std::vector<std::string> expected;
        for (size_t i = 0; i < c.taken.size(); ++i)
            if (!c.taken[i]) expected.push_back(std::to_string(i) + " busy");
        expected.push_back("held");
        for (size_t i = 0; i < c.taken.size(); ++i)
            if (c.taken[i]) expected.push_back(std::to_string(i));
        EXPECT_EQ(answered, expected) << c.what;
    }
}

// Several callers, each awaiting its calls as a page's loops do, with sync,
// async and blocking commands and large arguments among them, and one caller
// that never waits: every call is answered once, with its own answer, and
// each caller's sync calls in the order sent. (The sanitizer run of the unit
// tests runs it too.)
TEST(Dispatcher, AFloodOfCallsIsAnsweredOncePerCall) {
    CommandTable t;
    t.add("sync_len", Mode::Sync, [](const EchoArgs& a) -> Result<std::string> { return std::to_string(a.v.size()); });
    t.add("async_len", Mode::Async,
          [](const EchoArgs& a) -> Result<std::string> { return std::to_string(a.v.size()); });
    t.add("blocking_len", Mode::Blocking,
          [](const EchoArgs& a) -> Result<std::string> { return std::to_string(a.v.size()); });
    Dispatcher d(std::move(t), test_ctx(), 4, 2, {64, size_t{64} << 20});
    constexpr int kLoops = 6, kCalls = 300;
    const std::string big(4 << 20, 'b');
    std::atomic<int> wrong{0};
    std::vector<std::thread> loops;
    for (int l = 0; l < kLoops; ++l) {
        loops.emplace_back([&, l] {
            for (int i = 0; i < kCalls; ++i) {
                const char* name = i % 3 == 0 ? "sync_len" : i % 3 == 1 ? "async_len" : "blocking_len";
                // Spreads the 4 MiB argument over the modes: loop 0 sends it at i = 0, 97, 194 and
                // 291, which are sync, async, blocking and sync. The other sizes are i itself, at
                // most 299, so they never equal big.size().
                const size_t size = (i + l) % 97 == 0 ? big.size() : static_cast<size_t>(i);
                // The caller below that never waits may fill the sync queue:
                // a call told busy is sent again, as the page would.
                for (;;) {
                    std::promise<std::pair<bool, OJson>> p;
                    auto fut = p.get_future();
                    std::atomic<int> answers{0};
                    d.invoke(name, Json{{"v", size == big.size() ? big : std::string(size, 'a')}}.dump(),
                             [&](bool ok, const OJson& v) {
                                 // A second set_value() would throw on a dispatcher thread; the
                                 // counter records the surplus answer instead.
                                 if (++answers == 1) p.set_value({ok, v});
                             });
                    auto [ok, v] = fut.get();
                    if (!ok && v == OJson(Dispatcher::busy_text())) continue;
                    // Failures are counted here and checked by the test's own thread after the
                    // joins. The length sent identifies the answer: at i = 7 it has to be "7".
                    if (!ok || v != OJson(std::to_string(size)) || answers != 1) ++wrong;
                    break;
                }
            }
        });
    }
    // Never waits: beyond the queue's depth it is told busy, and what was
    // taken is answered in order.
    std::mutex mu;
    std::vector<int> taken;
    std::atomic<int> answered{0}, busy{0};
    std::thread flood([&] {
        for (int i = 0; i < 5000; ++i)
            d.invoke("sync_len", Json{{"v", std::string(static_cast<size_t>(i % 50), 'f')}}.dump(),
                     [&, i](bool ok, const OJson&) {
                         ++answered;
                         if (!ok) {
                             ++busy;
                             return;
                         }
                         std::lock_guard lock(mu);
                         taken.push_back(i);
                     });
    });
    for (auto& l : loops) l.join();
    flood.join();
    d.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), 5000);
    // Refused calls leave gaps, so the indices have to rise but need not be consecutive.
    EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
    EXPECT_EQ(static_cast<int>(taken.size()) + busy.load(), 5000);
}

TEST(Dispatcher, AsyncDecodingHappensInTheTask) {
    Dispatcher d(probe_table(), test_ctx());
    std::promise<Answer> p;
    auto fut = p.get_future();
    std::thread::id caller = std::this_thread::get_id();
    std::thread::id answered_on;
    EXPECT_TRUE(d.invoke("async_echo", R"({"v":5})", [&](bool ok, const OJson& v) {
        // Written before set_value(), so that fut.get() in the test's thread also makes this write
        // visible.
        answered_on = std::this_thread::get_id();
        p.set_value(Answer{ok, v});
    }));
    auto a = fut.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>(),
              "invalid args `v` for command `async_echo`: invalid type: integer `5`, expected a string");
    EXPECT_NE(answered_on, caller);
}

TEST(Dispatcher, HandlersReceiveTheDispatchersContext) {
    // Kept for the address checks at the end: handlers must see this very object, not a copy.
    auto ctx = test_ctx();
    std::atomic<const Context*> seen_sync{nullptr}, seen_async{nullptr}, seen_now{nullptr};
    CommandTable t;
    t.add("ctx_only", Mode::Sync, [&](const Context& c) -> Result<void> {
        seen_sync = &c;
        return {};
    });
    t.add("ctx_and_args", Mode::Async, [&](const Context& c, const EchoArgs& a) -> Result<std::string> {
        seen_async = &c;
        return a.v;
    });
    // The context is no argument: only the record's fields are described and decoded.
    EXPECT_EQ(t.find("ctx_only")->args.dump(), "[]");
    EXPECT_EQ(t.find("ctx_and_args")->args.size(), 1u);
    // The missing `v` is refused before the handler runs, so `seen_async` is still null.
    auto answer = call_now(t, *ctx, "ctx_and_args", Json::object());
    EXPECT_FALSE(answer.first);
    EXPECT_EQ(seen_async.load(), nullptr);

    Dispatcher d(std::move(t), ctx);
    EXPECT_EQ(sync_call(d, "ctx_only", Json::object()).ok, true);
    std::promise<void> done;
    d.invoke("ctx_and_args", R"({"v":"x"})", [&](bool ok, const OJson& v) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(v.get<std::string>(), "x");
        done.set_value();
    });
    done.get_future().wait();
    EXPECT_EQ(seen_sync.load(), ctx.get());
    EXPECT_EQ(seen_async.load(), ctx.get());

    Context other = test::context();
    CommandTable t2;
    t2.add("ctx_only", Mode::Sync, [&](const Context& c) -> Result<void> {
        seen_now = &c;
        return {};
    });
    EXPECT_TRUE(call_now(t2, other, "ctx_only", Json::object()).first);
    EXPECT_EQ(seen_now.load(), &other);
}

}  // namespace
}  // namespace halvane
