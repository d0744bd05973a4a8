/*
 * Runs the gateway's start, stop, restart, status and dashboard code against a fake tool, with
 * real child processes and real loopback ports. GatewayWorld prepares the sandbox, the tool's
 * layout, the port, the event sink and the clock; a test then sets KORVEX_FAKE_ variables before
 * the call, because the child takes its behaviour from its environment. Results are judged by the
 * returned value or error, the recorded event keys, the seconds slept and the tool's call log. A
 * Listener holds the port where a test needs it open without a gateway process behind it.
 */
#include "commands/korvex_sdk/gateway.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "platform/opener.hpp"
#include "platform/ports.hpp"
#include "platform/process_list.hpp"
#include "services/korvex_sdk/discovery.hpp"
#include "services/korvex_sdk/hidden_process.hpp"
#include "services/korvex_sdk/runner.hpp"
#include "support/fake_clock.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane::korvex_sdk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Sandbox;

// Whole seconds of each sleep.
std::vector<long> seconds_of(const std::vector<std::chrono::nanoseconds>& sleeps) {
    // The cast cuts fractions off: a sleep of 1500 ms is listed as 1, and one below a second as 0.
    std::vector<long> out;
    for (auto d : sleeps) out.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
    return out;
}

// A listener inside the test process: connects succeed, nothing answers,
// and the kill by port never ends this process.
class Listener {
public:
    // A failed socket, bind or listen leaves the descriptor at -1, which ok() reports; the
    // constructor does not throw.
    explicit Listener(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Address reuse lets the bind succeed while earlier connections on the same port are still
        // in TIME_WAIT.
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Nobody calls accept, but the kernel completes connects into the backlog of 16. That is
        // why a port probe succeeds here while an HTTP request gets no reply.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) close();
    }
    ~Listener() { close(); }
    bool ok() const { return fd_ >= 0; }
    // Can be called more than once. Resetting the descriptor to -1 keeps the destructor from
    // closing a number that the process may have reused after an early close.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A deployed fake tool, a free gateway port, recorded events and a clock
// that makes the schedules instant.
struct GatewayWorld {
    // Declared first because the members below are built from it. Members are destroyed in reverse
    // order after the destructor body, so the sandbox and the call log still exist while that body
    // reads them.
    Sandbox sb;
    test::KorvexLayout layout;
    uint16_t port = test::free_loopback_port();
    // The fake tool writes one JSON object per line here, with its pid, arguments, script and
    // working folder. It is another process, so a test that has just started it must poll before
    // reading.
    fs::path call_log = sb.root() / "calls.jsonl";
    // Sleeps return at once and are recorded; a hook may run before each returns.
    std::shared_ptr<test::FakeClock> clk = std::make_shared<test::FakeClock>();
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    Context ctx = test::context();

    // The port setting and the variables must be in place before a sequence runs, since children
    // inherit the environment at their start. Tests that need another clock replace ctx.clock
    // after construction.
    explicit GatewayWorld(test::KorvexLayoutOptions opts = {}) : layout(test::make_korvex_layout(sb, opts)) {
        test::write_gateway_port(sb, port);
        sb.set_env("KORVEX_FAKE_LOG", call_log.string());
        sb.set_env("KORVEX_FAKE_GATEWAY_TTL_MS", "30000");
        ctx.clock = clk;
        ctx.events = sink;
    }
    ~GatewayWorld() {
        // End every fake gateway the test started: known by the start line's
        // pid, by the tool's call log, or by the port.
        std::vector<pid_t> pids;
        for (const auto& e : sink->named("deploy:log"))
            if (e.payload.contains("i18n_params") && e.payload["i18n_params"].contains("pid"))
                pids.push_back(e.payload["i18n_params"]["pid"].get<pid_t>());
        // Picks the runs whose first argument is "gateway" and whose second is something other
        // than "stop", such as "gateway --allow-unconfigured". This still finds gateways whose
        // events a test has cleared from the sink.
        for (const auto& line : split_output_lines(Sandbox::read(call_log))) {
            if (line.empty()) continue;
            Json call = Json::parse(line);
            if (call["argv"].size() >= 1 && call["argv"][0] == "gateway" && call["argv"].size() >= 2 &&
                call["argv"][1] != "stop")
                pids.push_back(call["pid"].get<pid_t>());
        }
        // Covers gateways that a test spawned directly, without the arguments the log filter looks
        // for.
        for (const auto& o : platform::ipv4_listeners_on(port)) pids.push_back(o.pid);
        // A pid of 0 or below would make kill signal a whole process group or more, and the port's
        // owner could be this process through a Listener. A pid collected twice does no harm.
        for (pid_t pid : pids)
            if (pid > 0 && pid != ::getpid()) ::kill(pid, SIGKILL);
    }
    // A plain text line has no key and appears as an empty string, which is why some expected
    // lists contain "".
    std::vector<std::string> keys() const { return sink->log_keys(); }
    // Counts tool runs as non-empty log lines, so the empty piece after a final newline is not
    // counted. Before the first run the count is 0.
    size_t tool_calls() const {
        auto lines = split_output_lines(Sandbox::read(call_log));
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](auto& l) { return !l.empty(); }));
    }
};

std::vector<std::string> repeat(const std::string& s, int n) {
    return std::vector<std::string>(n, s);
}

// Joins the parts in order. For example, kDirectStart, repeat("cli.gateway_not_ready", 2) and one
// closing key give 3 + 2 + 1 = 6 keys.
std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The pid event is third in this order, so tests read the started pid from index 2 of the
// "deploy:log" events. That index holds only if the sink was empty before the start.
const std::vector<std::string> kDirectStart = {"cli.gateway_starting", "cli.gateway_starting_direct",
                                               "cli.gateway_started_pid"};

TEST(GatewayStart, ListensAtTheThirdProbe) {
    GatewayWorld w;
    w.sb.set_env("KORVEX_FAKE_GATEWAY_NEVER_LISTEN", "1");
    std::optional<Listener> listener;
    // The hook receives the number of the sleep, counted from 1. Binding the port during the third
    // sleep makes probes one and two fail and the third succeed, after 2 + 3 + 3 = 8 recorded
    // seconds.
    w.clk->on_sleep([&](int n) {
        if (n == 3) listener.emplace(w.port);
    });
    auto r = start_gateway_sequence(w.ctx, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(listener && listener->ok());
    EXPECT_EQ(seconds_of(w.clk->sleeps()), (std::vector<long>{2, 3, 3}));
    EXPECT_EQ(w.keys(), cat({kDirectStart, repeat("cli.gateway_not_ready", 2), {"cli.gateway_start_success"}}));
    auto pid_event = w.sink->named("deploy:log")[2].payload;
    EXPECT_GT(pid_event["i18n_params"]["pid"].get<int>(), 0);
    auto attempts = w.sink->named("deploy:log");
    // Indexes 3 and 4 are the two "not ready" lines that follow the three start events; their
    // attempt numbers begin at 1.
    EXPECT_EQ(attempts[3].payload["i18n_params"]["attempt"], 1);
    EXPECT_EQ(attempts[4].payload["i18n_params"]["attempt"], 2);
}

TEST(GatewayStart, NeverListeningFailsAfterSevenProbes) {
    GatewayWorld w;
    w.sb.set_env("KORVEX_FAKE_GATEWAY_NEVER_LISTEN", "1");
    auto r = start_gateway_sequence(w.ctx, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Gateway start failed: service not running, check logs or run korvex doctor");
    // Seven sleeps add up to 2 + 4 * 3 + 2 * 5 = 24 seconds. There are six "not ready" keys, not
    // seven, because the last failed probe reports the start as failed instead.
    EXPECT_EQ(seconds_of(w.clk->sleeps()), (std::vector<long>{2, 3, 3, 3, 3, 5, 5}));
    EXPECT_EQ(w.keys(), cat({kDirectStart, repeat("cli.gateway_not_ready", 6), {"cli.gateway_start_failed"}}));
}

// The gateway a start launched and gave up on is ended, by its id: a page
// that tries again does not pile up gateways that never listen.
TEST(GatewayStart, GivingUpEndsTheGatewayItStarted) {
    GatewayWorld w;
    w.sb.set_env("KORVEX_FAKE_GATEWAY_NEVER_LISTEN", "1");
    std::vector<pid_t> started;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Cleared on each round so that index 2 is again this round's pid event. The destructor
        // can still find the earlier gateways through the call log.
        w.sink->clear();
        // The last probe waits until the gateway runs the deployed entry.
        w.clk->on_sleep([&](int n) {
            // A failed start sleeps seven times, so a multiple of 7 marks its last sleep. Waiting
            // there, for up to 5 seconds, lets the new process write its log line before it is
            // ended; otherwise the count of 3 below could fall short.
            if (n % 7 != 0) return;
            for (int i = 0; i < 500 && w.tool_calls() < static_cast<size_t>(attempt + 1); ++i) ::usleep(10000);
        });
        ASSERT_FALSE(start_gateway_sequence(w.ctx, std::nullopt));
        started.push_back(w.sink->named("deploy:log")[2].payload["i18n_params"]["pid"].get<pid_t>());
    }
    ASSERT_EQ(w.tool_calls(), 3u);
    for (pid_t pid : started) {
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            // Signal 0 delivers nothing and just tests whether the pid exists. ESRCH is required
            // because EPERM would mean a live process; a zombie also still exists, so the ended
            // child must have been reaped too.
            gone = ::kill(pid, 0) != 0 && errno == ESRCH;
            if (!gone) ::usleep(10000);
        }
        EXPECT_TRUE(gone) << "gateway " << pid << " still runs";
    }
}

// A start whose gateway listens but never answers succeeds; the page's check
// then says not running and it gives that start up: the process that start
// launched is ended by its id, once.
TEST(GatewayStart, GivingUpAListeningStartEndsItsProcess) {
    GatewayWorld w;
    w.sb.set_env("KORVEX_FAKE_GATEWAY_HANG", "1");
    // The first probe waits until the gateway listens.
    w.clk->on_sleep([&](int) {
        // The fake clock returns from sleeps at once, so without this wait all the probes could be
        // over before node has opened the port. The wait is capped at 5 seconds.
        for (int i = 0; i < 500 && !is_gateway_running(w.ctx.paths); ++i) ::usleep(10000);
    });
    ASSERT_TRUE(start_gateway_sequence(w.ctx, std::nullopt));
    const pid_t pid = w.sink->named("deploy:log")[2].payload["i18n_params"]["pid"].get<pid_t>();
    EXPECT_TRUE(end_last_started_gateway(w.ctx));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::kill(pid, 0) != 0 && errno == ESRCH;
        if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone) << "gateway " << pid << " still runs";
    EXPECT_FALSE(end_last_started_gateway(w.ctx));  // forgotten once ended
}

TEST(GatewayStart, DirectStartRunsDeployedNodeInTheEntryFolder) {
    GatewayWorld w;
    w.sb.set_env("KORVEX_FAKE_GATEWAY_NEVER_LISTEN", "1");
    Listener already(w.port);  // a gateway that already listens: started again, first probe succeeds
    // The script path does not exist, and the start must succeed all the same: with a deployed
    // entry the argument is not used.
    auto r = start_gateway_sequence(w.ctx, "/ignored/on/the/direct/path.mjs");
    ASSERT_TRUE(r);
    EXPECT_EQ(seconds_of(w.clk->sleeps()), (std::vector<long>{2}));
    // The probe was satisfied by the Listener, so the start can return before the spawned tool has
    // written its line. This polls for up to 2 seconds.
    for (int i = 0; i < 100 && w.tool_calls() == 0; ++i) ::usleep(20000);
    auto lines = split_output_lines(Sandbox::read(w.call_log));
    ASSERT_FALSE(lines.empty());
    Json call = Json::parse(lines[0]);
    EXPECT_EQ(call["argv"], Json::array({"gateway", "--allow-unconfigured"}));
    // execArgv holds the options given to node itself, ahead of the script, so they do not show up
    // in argv.
    EXPECT_EQ(call["execArgv"], Json::array({"--disable-warning=ExperimentalWarning"}));
    EXPECT_EQ(call["script"], w.layout.entry.string());
    EXPECT_EQ(fs::path(call["cwd"].get<std::string>()), w.layout.package);
}

TEST(GatewayStart, DirectStartFailureIsAPlainLine) {
    GatewayWorld w;
    // Without an execute bit the exec fails with EACCES, which is error 13 in the expected text.
    // The file still exists, so this is a failed launch and not a missing deployment.
    fs::permissions(w.layout.node, fs::perms::owner_read | fs::perms::owner_write);  // not executable
    auto r = start_gateway_sequence(w.ctx, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Failed to start Gateway directly: CreateProcessW failed, error: Permission denied (os error 13)");
    // The failure is logged as plain text, hence the empty third key, and that text equals the
    // returned error. No pid event is sent.
    EXPECT_EQ(w.keys(), (std::vector<std::string>{"cli.gateway_starting", "cli.gateway_starting_direct", ""}));
    EXPECT_EQ(w.sink->log_lines().back(), r.error());
}

TEST(GatewayStart, FallBackRunsTheGivenScriptThroughNode) {
    // Leaving out the deployed entry is what sends the start down the fallback path.
    GatewayWorld w({.with_entry = false});
    w.sb.set_env("KORVEX_FAKE_GATEWAY_NEVER_LISTEN", "1");
    fs::path script = w.sb.root() / "tool" / "korvex.mjs";
    // Copying the fixture to its own folder gives the script a path unlike the deployed one, so
    // the logged script path proves that the argument was used.
    fs::copy(fs::path(HALVANE_FIXTURES_DIR) / "korvex", script.parent_path(), fs::copy_options::recursive);
    Listener up(w.port);
    auto r = start_gateway_sequence(w.ctx, script.string());
    ASSERT_TRUE(r);
    EXPECT_EQ(w.keys(), (std::vector<std::string>{"cli.gateway_starting", "cli.gateway_starting_direct",
                                                  "cli.gateway_fallback_path", "cli.gateway_started_bg",
                                                  "cli.gateway_start_success"}));
    for (int i = 0; i < 100 && w.tool_calls() == 0; ++i) ::usleep(20000);
    Json call = Json::parse(split_output_lines(Sandbox::read(w.call_log)).at(0));
    EXPECT_EQ(call["script"], script.string());
}

TEST(GatewayStart, FallBackStartFailure) {
    GatewayWorld w({.with_node = false, .with_entry = false});
    // PATH points to a folder that does not exist, so a node or korvex installed on the machine
    // cannot be picked up in place of the missing layout.
    w.sb.set_env("PATH", (w.sb.root() / "nothing").string());
    auto r = start_gateway_sequence(w.ctx, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to start Gateway directly: Korvex is not deployed");
    EXPECT_EQ(w.keys(), (std::vector<std::string>{"cli.gateway_starting", "cli.gateway_starting_direct",
                                                  "cli.gateway_fallback_path", "cli.gateway_start_failed_direct"}));
    // The event carries the bare cause, while the returned error puts "Failed to start Gateway
    // directly: " in front of it.
    EXPECT_EQ(w.sink->named("deploy:log").back().payload["i18n_params"]["error"], "Korvex is not deployed");
}

TEST(GatewayLifecycle, StartedGatewayAnswersAndStopFreesThePort) {
    GatewayWorld w;
    // The start's probe delays and the stop's settle pass on a fake clock that
    // returns from each wait once the gateway listens (the start) or the port
    // is free (the stop), however slowly node starts or ends here.
    auto clock = std::make_shared<test::FakeClock>();
    // Tells the hook which port state to wait for: listening during the start, free during the
    // stop.
    std::atomic<bool> want_listening{true};
    clock->on_sleep([&](int) { test::wait_for_port(w.port, want_listening, 60s); });
    w.ctx.clock = clock;
    auto r = start_gateway_sequence(w.ctx, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(is_gateway_running(test::paths()));
    // The uptime is the age of the gateway process, read between two
    // readings of that age.
    auto holders = port_holders(test::paths(), w.port);
    ASSERT_EQ(holders.size(), 1u);
    auto before = platform::process_age(holders[0].pid);
    auto status = check_gateway_status(w.ctx);
    auto after = platform::process_age(holders[0].pid);
    EXPECT_TRUE(status.running);
    ASSERT_TRUE(before && after && status.uptime_secs);
    EXPECT_GE(*status.uptime_secs, static_cast<uint64_t>(before->count()));
    EXPECT_LE(*status.uptime_secs, static_cast<uint64_t>(after->count()));
    EXPECT_LE(after->count(), platform::process_age(::getpid()).value().count());  // younger than this test
    // The exact string fixes the field order as well as the values. The pid is null here even
    // though the port's holder is known.
    EXPECT_EQ(encode(status).dump(), "{\"running\":true,\"port\":" + std::to_string(w.port) +
                                         ",\"pid\":null,\"uptime_secs\":" + std::to_string(*status.uptime_secs) + "}");

    w.sink->clear();
    // Must change before the stop begins. Left true, the hook would wait for a listener on the
    // port that the stop has just freed, for up to 60 seconds.
    want_listening = false;
    auto s = stop_gateway_sequence(w.ctx);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(w.keys(),
              (std::vector<std::string>{"cli.gateway_stopping", "cli.gateway_terminating", "cli.gateway_stopped"}));
    EXPECT_FALSE(is_gateway_running(test::paths()));
    EXPECT_FALSE(check_gateway_status(w.ctx).running);
}

TEST(GatewayLifecycle, GatewayOutlivesTheProgramThatStartedIt) {
    GatewayWorld w;
    auto pieces = resolve_korvex(test::paths());
    ASSERT_TRUE(pieces);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t starter = ::fork();
    // The child leaves through _exit, so it runs no destructors or exit handlers. Returning
    // normally would run the destructor of its GatewayWorld copy, which kills the gateway under
    // test.
    if (starter == 0) {
        auto pid =
            spawn_gateway_process(test::paths(), pieces->node, pieces->entry, {"gateway", "--allow-unconfigured"});
        // A failed spawn is sent as pid 0, which the parent's check for a pid above 0 rejects.
        uint32_t v = pid ? *pid : 0;
        (void)!::write(fds[1], &v, sizeof v);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The read blocks until the starter has written the pid. The parent has closed its own write
    // end first, so that copy cannot hold back end of file if the starter dies early.
    uint32_t gateway_pid = 0;
    ASSERT_EQ(::read(fds[0], &gateway_pid, sizeof gateway_pid), static_cast<ssize_t>(sizeof gateway_pid));
    ::close(fds[0]);
    int st = 0;
    ::waitpid(starter, &st, 0);
    ASSERT_GT(gateway_pid, 0u);
    // The starter is gone; the gateway runs on in a session of its own.
    EXPECT_TRUE(test::wait_for_port(w.port, true, 10s));
    // A process whose session id equals its own pid leads that session, so it is not tied to the
    // session of the starter.
    EXPECT_EQ(::getsid(static_cast<pid_t>(gateway_pid)), static_cast<pid_t>(gateway_pid));
    auto ended = end_gateway_on_port(test::paths(), w.port);
    ASSERT_TRUE(ended) << ended.error();
    // The result has two levels: an error if the port could not be freed, otherwise true when a
    // gateway was ended and false when there was none.
    EXPECT_TRUE(*ended);
    EXPECT_TRUE(test::wait_for_port(w.port, false, 5s));
}

TEST(GatewayStop, NothingListening) {
    GatewayWorld w;
    // With the port already free the stop succeeds without the terminating step, a sleep or a run
    // of the tool.
    auto r = stop_gateway_sequence(w.ctx);
    ASSERT_TRUE(r);
    EXPECT_EQ(w.keys(), (std::vector<std::string>{"cli.gateway_stopping", "cli.gateway_stopped"}));
    EXPECT_EQ(seconds_of(w.clk->sleeps()), std::vector<long>{});
    EXPECT_EQ(w.tool_calls(), 0u);
    // The stop starts no program from korvexBin, so its value is not judged.
    CommandTable table;
    register_gateway_commands(table);
    auto [ok, value] = call_now(table, w.ctx, "stop_gateway", Json{{"korvexBin", "/bin/sh"}});
    EXPECT_TRUE(ok) << value.dump();
}

TEST(GatewayStop, FallsBackToTheToolWhenThePortStaysOpen) {
    struct Case {
        const char* name;
        const char* stop_exit;
        bool close_during_cli;
        bool ok;
        std::vector<std::string> tail;
    };
    // The exit code is judged first, then the port. Exit 0 counts as stopped although the Listener
    // still holds the port; exit 1 is accepted if the port has closed meanwhile and is an error if
    // it is still open. The two empty keys are the tool's stdout and stderr lines.
    const Case cases[] = {
        {"tool stops it", "0", false, true, {"", "", "cli.gateway_stopped"}},
        {"tool fails, port then closed", "1", true, true, {"", "", "cli.gateway_not_running"}},
        {"tool fails, port still open", "1", false, false, {"", "", "cli.gateway_stop_failed"}},
    };
    for (const auto& c : cases) {
        GatewayWorld w;
        Listener held(w.port);  // the kill by port never ends this process, so the port stays open
        w.sb.set_env("KORVEX_FAKE_STOP_KEEP", "1");
        w.sb.set_env("KORVEX_FAKE_STOP_EXIT", c.stop_exit);
        w.sb.set_env("KORVEX_FAKE_STOP_STDOUT", "\x1b[33mstopping\x1b[0m\n");
        w.sb.set_env("KORVEX_FAKE_STOP_STDERR", "  still bound  \n");
        std::expected<bool, std::string> r;
        if (c.close_during_cli) {
            // Closed while the tool runs, which exits only after that: the
            // third probe finds the port closed.
            w.sb.set_env("KORVEX_FAKE_STOP_UNTIL_CLOSED", std::to_string(w.port));
            // Closes the port after the tool's run appears in the log. Closing it earlier could
            // let the stop find the port free and never reach the fallback this case is about.
            std::thread t([&] {
                for (int i = 0; i < 500 && w.tool_calls() == 0; ++i) ::usleep(10000);
                held.close();
            });
            r = stop_gateway_sequence(w.ctx);
            t.join();
        } else {
            r = stop_gateway_sequence(w.ctx);
        }
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        auto want = cat({{"cli.gateway_stopping", "cli.gateway_terminating", "cli.gateway_stop_fallback_cli"}, c.tail});
        EXPECT_EQ(w.keys(), want) << c.name;
        auto lines = w.sink->log_lines();
        // Three keyed events come first, so the tool's output is at indexes 3 and 4. Colour codes
        // and surrounding spaces are gone from these lines.
        EXPECT_EQ(lines[3], "stopping") << c.name;
        EXPECT_EQ(lines[4], "still bound") << c.name;
        EXPECT_EQ(seconds_of(w.clk->sleeps()), std::vector<long>{1}) << c.name;
        if (!c.ok) {
            // Unlike the log lines, the error keeps the output's inner layout: "stopping\n", a
            // joining newline and "  still bound", with the trailing space trimmed.
            EXPECT_EQ(r.error(), "Gateway stop failed: stopping\n\n  still bound") << c.name;
            EXPECT_EQ(w.sink->named("deploy:log").back().payload["i18n_params"]["error"], "stopping\n\n  still bound");
        }
    }
}

TEST(GatewayStop, ToolThatCannotStart) {
    // With neither node nor entry deployed and nothing on PATH, the fallback has no program to
    // run. The error then has no tool output, and no key follows the fallback one.
    GatewayWorld w({.with_node = false, .with_entry = false});
    w.sb.set_env("PATH", (w.sb.root() / "nothing").string());
    Listener held(w.port);
    auto r = stop_gateway_sequence(w.ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to execute gateway stop");
    EXPECT_EQ(w.keys().back(), "cli.gateway_stop_fallback_cli");
}

TEST(GatewayRestart, FailedStopStillStarts) {
    GatewayWorld w;
    // Held for the whole restart, this socket makes the stop fail and later satisfies the start's
    // first probe.
    Listener held(w.port);
    w.sb.set_env("KORVEX_FAKE_STOP_KEEP", "1");
    w.sb.set_env("KORVEX_FAKE_STOP_EXIT", "1");
    w.sb.set_env("KORVEX_FAKE_GATEWAY_NEVER_LISTEN", "1");
    auto r = restart_gateway_sequence(w.ctx, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    auto keys = w.keys();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), "cli.gateway_restarting");
    EXPECT_NE(std::find(keys.begin(), keys.end(), "cli.gateway_stop_failed"), keys.end());
    EXPECT_EQ(keys.back(), "cli.gateway_start_success");
    // The 1 is the stop's wait and the last 2 is the delay before the start's first probe; the 2
    // between them is the restart's own pause.
    EXPECT_EQ(seconds_of(w.clk->sleeps()), (std::vector<long>{1, 2, 2}));
}

TEST(GatewayCommands, KorvexBinIsCheckedBeforeAnyWork) {
    Sandbox sb;
    fs::path script = sb.root() / "tool.mjs";
    sb.write(script, "");
    // An accepted path must be absolute, exist and end in .mjs or .js; an empty file passes, so
    // content is not examined. "--inspect=0.0.0.0.mjs" has the right ending but is not absolute,
    // and node would read it as an option.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true},
        {"korvex", true},
        {script.string(), true},
        {"/bin/sh", false},
        {"rm -rf /; korvex", false},
        {"relative/tool.mjs", false},
        {(sb.root() / "missing.js").string(), false},
        {"--inspect=0.0.0.0.mjs", false},
    };
    for (const auto& [value, ok] : cases)
        EXPECT_EQ(check_korvex_bin(value).has_value(), ok) << value.value_or("<none>");

    CommandTable table;
    register_gateway_commands(table);
    auto sink = std::make_shared<test::RecordingSink>();
    Context ctx = test::context();
    ctx.events = sink;
    for (const char* name : {"start_gateway", "restart_gateway"}) {
        auto [ok, value] = call_now(table, ctx, name, Json{{"korvexBin", "/bin/sh"}});
        EXPECT_FALSE(ok);
        EXPECT_EQ(value.get<std::string>(),
                  std::string("invalid args `korvexBin` for command `") + name +
                      "`: only \"korvex\" or the absolute path of an existing .mjs or .js script is accepted");
    }
    // A sequence reports its first key at once, so an empty sink shows that the argument was
    // refused before the sequence began.
    EXPECT_TRUE(sink->events().empty());
}

TEST(GatewayStatusCheck, AnswersAndRefusals) {
    GatewayWorld w;
    // Serves one status code from a fresh gateway and returns what the check made of it. Waiting
    // for the port to close afterwards keeps the next call from reaching the previous server.
    auto status_for = [&](const char* code) {
        platform::SpawnOptions o;
        o.argv = {test::system_node().string(), (fs::path(HALVANE_FIXTURES_DIR) / "korvex" / "gateway.mjs").string()};
        o.env = {{"KORVEX_FAKE_GATEWAY_STATUS", code}};
        auto pid = platform::spawn_detached(o);
        EXPECT_TRUE(pid);
        EXPECT_TRUE(test::wait_for_port(w.port, true, 10s));
        auto s = check_gateway_status(w.ctx);
        ::kill(*pid, SIGKILL);
        EXPECT_TRUE(test::wait_for_port(w.port, false, 5s));
        return s;
    };
    // An HTTP reply counts as running even when it is 404 or 500. A refused connection does not,
    // though the configured port is still reported.
    EXPECT_TRUE(status_for("404").running);
    EXPECT_TRUE(status_for("500").running);
    auto refused = check_gateway_status(w.ctx);
    EXPECT_FALSE(refused.running);
    EXPECT_EQ(refused.port, w.port);
    EXPECT_EQ(w.keys().front(), "cli.gateway_checking_status");
}

TEST(GatewayStatusCheck, DefaultPortAndNoProxy) {
    Sandbox sb;
    // A dead proxy for every scheme, and nothing exempt: the probe must not use it.
    sb.set_env("no_proxy", std::nullopt);
    sb.set_env("NO_PROXY", std::nullopt);
    sb.set_env("http_proxy", "http://127.0.0.1:9");
    sb.set_env("HTTP_PROXY", "http://127.0.0.1:9");
    sb.set_env("all_proxy", "http://127.0.0.1:9");
    // No port has been configured in this sandbox yet, so the default applies. The running flag is
    // left unchecked because a program on the machine may be using that port.
    EXPECT_EQ(check_gateway_status(test::context()).port, 18789);

    uint16_t port = test::free_loopback_port();
    test::write_gateway_port(sb, port);
    platform::SpawnOptions o;
    o.argv = {test::system_node().string(), (fs::path(HALVANE_FIXTURES_DIR) / "korvex" / "gateway.mjs").string()};
    o.env = {{"KORVEX_FAKE_GATEWAY_TTL_MS", "20000"}};
    auto pid = platform::spawn_detached(o);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(test::wait_for_port(port, true, 10s));
    EXPECT_TRUE(check_gateway_status(test::context()).running);
    ::kill(*pid, SIGKILL);
}

TEST(GatewayStatusCheck, CommandIgnoresKorvexBin) {
    GatewayWorld w;
    CommandTable table;
    register_gateway_commands(table);
    // The start and restart commands would refuse this korvexBin value; the status command must
    // not look at it.
    auto [ok, value] = call_now(table, w.ctx, "check_gateway_status", Json{{"korvexBin", "anything"}});
    EXPECT_TRUE(ok);
    EXPECT_EQ(value.dump(),
              "{\"running\":false,\"port\":" + std::to_string(w.port) + ",\"pid\":null,\"uptime_secs\":null}");
}

TEST(Dashboard, OpensTheGatewayPage) {
    Sandbox sb;
    std::vector<std::string> opened;
    bool fail_next = false;
    Context ctx = test::context();
    // The URL is recorded before the failure is returned, so a failed opening also appears in the
    // list.
    ctx.open = [&](const std::string& url) -> std::expected<void, std::string> {
        opened.push_back(url);
        if (fail_next) return std::unexpected(std::string("no browser"));
        return {};
    };
    CommandTable table;
    register_gateway_commands(table);
    auto a = call_now(table, ctx, "open_dashboard", Json{{"port", 0}});
    EXPECT_TRUE(a.first);
    EXPECT_TRUE(a.second.is_null());
    fail_next = true;
    auto b = call_now(table, ctx, "open_dashboard", Json{{"port", 18789}});
    EXPECT_FALSE(b.first);
    EXPECT_EQ(b.second, "Failed to open browser: no browser");
    // 70000 is above 65535, the largest port number. It is refused before the opener runs, so the
    // list below has two URLs for three calls.
    auto c = call_now(table, ctx, "open_dashboard", Json{{"port", 70000}});
    EXPECT_FALSE(c.first);
    EXPECT_TRUE(c.second.get<std::string>().starts_with("invalid args `port` for command `open_dashboard`"));
    EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:0/", "http://127.0.0.1:18789/"}));
}

// A gateway that the deployed Node.js runs is known by its executable,
// whatever script it runs.
TEST(KillByPort, EndsTheDeployedGatewayAndLogsIt) {
    GatewayWorld w({.real_node = true});
    fs::path log_dir = w.sb.root() / "logs";
    log::init({.to_stdout = false, .log_dir = log_dir});
    // With nobody on the port the call succeeds with false, which is not an error.
    auto none = end_gateway_on_port(test::paths(), w.port);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    platform::SpawnOptions o;
    o.argv = {w.layout.node.string(), (fs::path(HALVANE_FIXTURES_DIR) / "korvex" / "gateway.mjs").string()};
    auto pid = platform::spawn_detached(o);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(test::wait_for_port(w.port, true, 10s));
    auto holders = port_holders(test::paths(), w.port);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, *pid);
    EXPECT_TRUE(holders[0].is_gateway);
    auto ended = end_gateway_on_port(test::paths(), w.port);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_TRUE(*ended);
    EXPECT_TRUE(test::wait_for_port(w.port, false, 5s));
    // Logging is shut down before the file is read, so that lines still held by the logger have
    // been written out.
    log::shutdown();
    std::string logged = Sandbox::read(log_dir / "logs.log");
    EXPECT_NE(logged.find("pid=" + std::to_string(*pid)), std::string::npos) << logged;
    EXPECT_NE(logged.find("exe=" + w.layout.node.string()), std::string::npos) << logged;
}

TEST(KillByPort, NeverEndsThisProgram) {
    Sandbox sb;
    uint16_t port = test::free_loopback_port();
    Listener mine(port);
    ASSERT_TRUE(mine.ok());
    // This process is left out of the holders, so the port looks unowned although it is in use,
    // and ending by port answers false instead of an error.
    EXPECT_TRUE(port_holders(test::paths(), port).empty());
    auto ended = end_gateway_on_port(test::paths(), port);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(*ended);
}

// A program of the user's own on the gateway port: stop, restart and the
// command answer an error naming it, and it keeps running.
TEST(KillByPort, AnotherProgramOnThePortIsLeftRunning) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;  // the port is appended
        const char* program;            // part of the executable's name
    };
    std::vector<Case> cases = {
        {"a node script outside the deployment",
         {test::system_node().string(), "-e",
          "require('http').createServer((q,s)=>s.end('x')).listen(+process.argv[1],'127.0.0.1')"},
         "node"},
    };
    if (fs::exists("/usr/bin/python3"))
        cases.push_back(
            {"python's web server", {"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1"}, "python3"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayWorld w;
        w.ctx.clock = std::make_shared<ScaledClock>(20.0);
        platform::SpawnOptions o;
        o.argv = c.argv;
        // The port goes last for both programs: it is process.argv[1] for node's -e script and the
        // positional port of python's http.server.
        o.argv.push_back(std::to_string(w.port));
        o.cwd = w.sb.root();
        auto pid = platform::spawn_detached(o);
        ASSERT_TRUE(pid) << pid.error();
        ASSERT_TRUE(test::wait_for_port(w.port, true, 10s));
        auto holders = port_holders(test::paths(), w.port);
        ASSERT_EQ(holders.size(), 1u);
        EXPECT_FALSE(holders[0].is_gateway);
        EXPECT_NE(fs::path(holders[0].program).filename().string().find(c.program), std::string::npos)
            << holders[0].program;
        // The expected text is built from the reported holder and the spawned pid, so stop,
        // restart and the command must all name this very process.
        const std::string named = fmt::format("port {} is held by {} (pid {}), which is not the Korvex gateway", w.port,
                                              holders[0].program, *pid);

        auto stopped = stop_gateway_sequence(w.ctx);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), "Gateway stop failed: " + named + "; it was left running");
        EXPECT_EQ(w.keys(), (std::vector<std::string>{"cli.gateway_stopping", "cli.gateway_terminating",
                                                      "cli.gateway_stop_failed"}));
        // A stop refused because of a foreign program also ends the restart, with the same error.
        // This differs from a stop that failed through the tool, after which the restart goes on
        // to start.
        auto restarted = restart_gateway_sequence(w.ctx, std::nullopt);
        ASSERT_FALSE(restarted);
        EXPECT_EQ(restarted.error(), stopped.error());
        CommandTable table;
        register_gateway_commands(table);
        auto [ok, value] = call_now(table, w.ctx, "stop_gateway", Json::object());
        EXPECT_FALSE(ok);
        EXPECT_EQ(value, stopped.error());

        EXPECT_EQ(w.tool_calls(), 0u);  // neither "gateway stop" nor a start was run
        EXPECT_EQ(::kill(*pid, 0), 0);
        EXPECT_TRUE(platform::tcp_probe_loopback(w.port, 2s));
        ::kill(*pid, SIGKILL);
    }
}

TEST(GatewaySlow, StartProbesOnTheRealClock) {
    GatewayWorld w;
    w.ctx.clock = real_clock();
    auto begin = std::chrono::steady_clock::now();
    auto r = start_gateway_sequence(w.ctx, std::nullopt);
    auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(r) << r.error();
    // The first probe comes after a 2 second delay, so a start on the real clock cannot finish
    // sooner.
    EXPECT_GE(took, 2s);
    EXPECT_TRUE(stop_gateway_sequence(w.ctx));
}

TEST(GatewaySlow, StatusTimesOutOnASilentListener) {
    GatewayWorld w;
    Listener silent(w.port);
    auto begin = std::chrono::steady_clock::now();
    auto s = check_gateway_status(w.ctx);
    EXPECT_FALSE(s.running);
    // The check gives up after about 3 seconds; the limit of 2900 ms leaves a little room for
    // timing. The world's fake clock does not shorten this wait.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 2900ms);
}

}  // namespace
}  // namespace halvane::korvex_sdk
