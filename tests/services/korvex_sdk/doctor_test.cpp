#include "services/korvex_sdk/doctor.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "commands/cli_runtime.hpp"
#include "core/clock.hpp"
#include "core/dispatcher.hpp"
#include "support/fake_clock.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane::korvex_sdk {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

TEST(Doctor, LineClassification) {
    const std::pair<const char*, const char*> cases[] = {
        {"✓ error log rotated", "pass"},  // the symbol test comes first
        {"✅ Gateway", "pass"},
        {"All checks PASSED", "pass"},
        {"token present", "pass"},  // "ok" inside a word
        {"broken config", "pass"},
        {"CHEC\u212A ready", "pass"},  // KELVIN SIGN lowers to k: "ok"
        {"✗ Channel", "fail"},
        {"❌ Node.js", "fail"},
        {"⚠ check failed", "fail"},  // the failure word precedes the warning sign
        {"Error in plugin", "fail"},
        {"⚠\uFE0F Memory search disabled", "warn"},
        {"Warning: low disk", "warn"},
        {"SKIPPED: sandbox", "warn"},
        {"State directory: ~/.korvex", "pass"},  // no keyword at all
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(classify_doctor_line(line), want) << line;
}

// The state letter of a process, or 0 when it is gone.
char process_state(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) return 0;
    auto paren = stat.rfind(')');
    return paren + 2 < stat.size() ? stat[paren + 2] : 0;
}

// True once none of the processes runs any more (gone or a zombie).
bool all_ended(const std::vector<pid_t>& pids, std::chrono::milliseconds within) {
    auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        bool running = false;
        for (pid_t p : pids) {
            char s = process_state(p);
            if (s != 0 && s != 'Z' && s != 'X') running = true;
        }
        if (!running) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

struct DoctorRun {
    Sandbox sb;
    test::KorvexLayout layout = test::make_korvex_layout(sb);
    fs::path pid_file = sb.root() / "doctor.pids";
    CommandTable table;
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    Context ctx = test::context();
    DoctorRun() {
        sb.set_env("KORVEX_FAKE_DOCTOR_PIDS", pid_file.string());
        cli::register_runtime_commands(table);
        ctx.events = sink;
    }
    ~DoctorRun() {
        for (pid_t p : pids()) ::kill(p, SIGKILL);  // never leave a stray behind, even when a test fails
    }
    std::pair<bool, OJson> call(Json body = Json::object()) { return call_now(table, ctx, "run_doctor", body); }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        std::ifstream f(pid_file);
        for (pid_t p; f >> p;) out.push_back(p);
        return out;
    }
};

OJson check(const char* text, const char* status) {
    OJson c;
    c["check"] = text;
    c["status"] = status;
    c["message"] = text;
    return c;
}

TEST(DoctorCommand, ClassifiesTheToolsLines) {
    DoctorRun d;
    auto [ok, value] = d.call({{"korvexBin", "/somewhere/else"}});  // ignored: the deployed tool runs
    ASSERT_TRUE(ok) << value.dump();
    OJson want =
        OJson::array({check("✓ Node.js version 22.12.0", "pass"), check("✓ Gateway reachable on 127.0.0.1", "pass"),
                      check("⚠ Memory search disabled", "warn"), check("✗ Channel telegram: not configured", "fail"),
                      check("State directory: ~/.korvex", "pass")});
    EXPECT_EQ(value, want);
    auto keys = d.sink->log_keys();
    EXPECT_EQ(keys.front(), "cli.doctor_running");
    EXPECT_EQ(keys[1], "cli.doctor_elapsed");
    auto lines = d.sink->log_lines();
    EXPECT_EQ(lines[2], "✓ Node.js version 22.12.0");  // page lines are stripped too
    EXPECT_EQ(lines.size(), 7u);
}

TEST(DoctorCommand, FallbackRecordAndStandardError) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> env;
        OJson want;
    };
    const Case cases[] = {
        {"no output, exit 0",
         {{"KORVEX_FAKE_EXIT", "0"}},
         OJson::array({{{"check", "doctor command"}, {"status", "pass"}, {"message", "Check passed"}}})},
        {"no output, exit 3",
         {{"KORVEX_FAKE_EXIT", "3"}},
         OJson::array({{{"check", "doctor command"}, {"status", "fail"}, {"message", "Check failed"}}})},
        {"only standard error, non-zero exit is no failure",
         {{"KORVEX_FAKE_STDERR", "\x1b[33mwarn: old config\x1b[0m\r\n\n"}, {"KORVEX_FAKE_EXIT", "1"}},
         OJson::array({check("warn: old config", "warn")})},
    };
    for (const auto& c : cases) {
        DoctorRun d;
        for (const auto& [k, v] : c.env) d.sb.set_env(k, v);
        auto [ok, value] = d.call();
        ASSERT_TRUE(ok) << c.what << ": " << value.dump();
        EXPECT_EQ(value, c.want) << c.what;
    }
}

TEST(DoctorCommand, LargeOutputThatEndsInTimeIsNotATimeout) {
    DoctorRun d;
    // Time stands still, however slowly node starts here: should the run stall
    // on the output, a watchdog lets the limit strike after a long while, and
    // the test fails on the time-out's answer.
    auto clock = std::make_shared<test::FakeClock>();
    d.ctx.clock = clock;
    d.sb.set_env("KORVEX_FAKE_DOCTOR_MODE", "big");
    d.sb.set_env("KORVEX_FAKE_DOCTOR_BYTES", "200000");
    d.sb.set_env("KORVEX_FAKE_DOCTOR_DELAY_MS", "300");
    std::promise<void> answered;
    std::thread watchdog([&, done = answered.get_future()] {
        if (done.wait_for(std::chrono::minutes(3)) == std::future_status::timeout) clock->advance(kDoctorTimeLimit);
    });
    auto [ok, value] = d.call();
    answered.set_value();
    watchdog.join();
    ASSERT_TRUE(ok) << value.dump().substr(0, 300);
    EXPECT_GT(value.size(), 5000u);
    EXPECT_EQ(value.back()["status"], "pass");
}

// The limit ends the child and everything it started (here a grandchild
// that holds the output pipes), and the answer comes right after it (with
// `limit_reached`, the real time the limit struck: within `slack` of it).
void expect_time_limit(DoctorRun& d, const std::function<std::chrono::steady_clock::time_point()>& limit_reached = {},
                       std::chrono::duration<double> slack = {}) {
    auto start = d.ctx.clock->now();
    auto [ok, value] = d.call();
    auto answered = std::chrono::steady_clock::now();
    std::chrono::duration<double> took = d.ctx.clock->now() - start;
    ASSERT_FALSE(ok);
    EXPECT_EQ(value, "korvex doctor 超时 (30s)，已终止。可能是系统环境诊断命令阻塞。");
    EXPECT_GE(took.count(), std::chrono::duration<double>(kDoctorTimeLimit).count() * 0.99);
    if (limit_reached) {
        EXPECT_LT(std::chrono::duration<double>(answered - limit_reached()).count(), slack.count());
    }
    auto keys = d.sink->log_keys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[1], "cli.doctor_elapsed");
    EXPECT_EQ(keys[2], "cli.doctor_failed");
    auto logs = d.sink->named("deploy:log");
    EXPECT_EQ(logs[2].payload["i18n_params"]["error"], value);
    auto pids = d.pids();
    ASSERT_EQ(pids.size(), 2u);  // the doctor and its grandchild
    EXPECT_TRUE(all_ended(pids, std::chrono::seconds(60)));
}

TEST(DoctorCommand, TimeLimitEndsTheWholeRun) {
    // The clock stands still and reaches the limit only once the doctor has
    // started its grandchild, however long node takes to start here.
    DoctorRun d;
    auto gate = std::make_shared<test::FakeClock>();
    d.ctx.clock = gate;
    d.sb.set_env("KORVEX_FAKE_DOCTOR_MODE", "grandchild");
    std::thread opener([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (d.pids().size() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gate->advance(kDoctorTimeLimit);
    });
    expect_time_limit(d);
    opener.join();
}

TEST(DoctorCommand, SlowNeverEndingDiagnosisAnswersWithinTheLimitInRealTime) {
    DoctorRun d;
    d.sb.set_env("KORVEX_FAKE_DOCTOR_MODE", "grandchild");
    auto start = std::chrono::steady_clock::now();
    // A margin that holds on a machine loaded to several times its cores.
    expect_time_limit(
        d, [&] { return start + kDoctorTimeLimit; }, std::chrono::seconds(10));
}

TEST(DoctorCommand, AChildThatExitsLeavingAHolderBehindAnswersPromptly) {
    DoctorRun d;
    d.sb.set_env("KORVEX_FAKE_DOCTOR_MODE", "orphan");
    // Time stands still, so the limit never strikes: the answer comes from the
    // child's exit alone while its grandchild still holds the output pipes.
    // (Should the run wait for those pipes, a watchdog lets the limit strike
    // after a long while, and the test fails on the time-out's answer.)
    auto clock = std::make_shared<test::FakeClock>();
    d.ctx.clock = clock;
    std::promise<void> answered;
    std::thread watchdog([&, done = answered.get_future()] {
        if (done.wait_for(std::chrono::minutes(3)) == std::future_status::timeout) clock->advance(kDoctorTimeLimit);
    });
    auto [ok, value] = d.call();
    answered.set_value();
    watchdog.join();
    ASSERT_TRUE(ok) << value.dump();
    EXPECT_EQ(value, OJson::array({check("✓ done", "pass")}));
    auto pids = d.pids();
    ASSERT_EQ(pids.size(), 2u);
    char holder = process_state(pids[1]);
    EXPECT_TRUE(holder != 0 && holder != 'Z' && holder != 'X') << "the grandchild ended before the answer";
}

TEST(DoctorCommand, SpawnFailure) {
    Sandbox sb;
    platform::SpawnOptions cmd;
    cmd.argv = {(sb.root() / "no-such-program").string()};
    auto r = run_doctor_command(*real_clock(), cmd, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to spawn korvex doctor: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace halvane::korvex_sdk
