/*
 * Checks how the version answer is chosen from a tool's output and exit code, and how two runtime
 * commands answer. The first test calls korvex_version_answer directly with a table of outputs.
 * The other two register the commands in a new table and run them through call_now, which gives a
 * success flag and a JSON value. Environment changes go through a Sandbox, so they must come
 * before the call that is to see them.
 */
#include "commands/cli_runtime.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/dispatcher.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane::cli {
namespace {

using test::Sandbox;

TEST(KorvexVersion, AnswerFromTheToolsOutput) {
    struct Case {
        const char* out;
        std::optional<int32_t> exit_code;
        std::optional<std::string> want;  // nullopt: the error answer
    };
    const Case cases[] = {
        {"\x1b[32m2026.2.1\x1b[0m\n", 0, "2026.2.1"},  // trimmed, then stripped
        {"  2026.2.1\r\n", 1, "2026.2.1"},             // a plain version counts whatever the exit code
        {"node:internal/modules\n  throw err;\n", 1, std::nullopt},
        {"Error: Cannot find module", 1, std::nullopt},
        {"Error: printed but fine", 0, "Error: printed but fine"},
        {"Error: killed", std::nullopt, std::nullopt},  // a signal death is no exit code 0
        {"   \n", 0, std::nullopt},
        {"\x1b[0m\n", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = korvex_version_answer(c.out, c.exit_code);
        if (c.want) {
            // ASSERT rather than EXPECT, because the next line dereferences r.
            ASSERT_TRUE(r) << c.out;
            EXPECT_EQ(*r, *c.want);
        } else {
            ASSERT_FALSE(r) << c.out;
            EXPECT_EQ(r.error().text, "Not installed or version check failed");
        }
    }
}

TEST(KorvexVersion, RunsTheDeployedToolWhateverProgramIsNamed) {
    Sandbox sb;
    // This folder is not created, so a lookup through PATH finds no program of the machine.
    sb.set_env("PATH", (sb.root() / "empty").string());
    CommandTable t;
    register_runtime_commands(t);
    auto [ok0, v0] = call_now(t, test::context(), "get_korvex_version", Json::object());
    EXPECT_FALSE(ok0) << v0;  // nothing deployed and no node on PATH

    test::make_korvex_layout(sb);
    sb.set_env("KORVEX_FAKE_VERSION", "\x1b[1m2026.4.0\x1b[0m");
    // /usr/bin/false prints nothing and exits with 1, so the version can come only from the
    // deployed layout: the korvexBin argument does not choose the program.
    auto [ok, v] = call_now(t, test::context(), "get_korvex_version", Json{{"korvexBin", "/usr/bin/false"}});
    ASSERT_TRUE(ok) << v;
    EXPECT_EQ(v, "2026.4.0");
}

TEST(SystemResources, OneSample) {
    Context ctx = test::context();
    ctx.clock = std::make_shared<ScaledClock>(1000.0);
    Sandbox sb;
    CommandTable t;
    register_runtime_commands(t);
    auto [ok, v] = call_now(t, ctx, "get_system_resources", Json::object());
    ASSERT_TRUE(ok);
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    // Comparing vectors pins the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"cpu_usage", "memory_used_bytes", "memory_total_bytes", "disk_used_bytes",
                                              "disk_total_bytes"}));
    EXPECT_GE(v["cpu_usage"].get<double>(), 0.0);
    EXPECT_LE(v["cpu_usage"].get<double>(), 100.0);
    EXPECT_GT(v["memory_total_bytes"].get<uint64_t>(), 0u);
    EXPECT_LE(v["memory_used_bytes"].get<uint64_t>(), v["memory_total_bytes"].get<uint64_t>());
    // The configuration root does not exist yet: its parent's disk answers.
    EXPECT_GT(v["disk_total_bytes"].get<uint64_t>(), 0u);
    EXPECT_LE(v["disk_used_bytes"].get<uint64_t>(), v["disk_total_bytes"].get<uint64_t>());
}

}  // namespace
}  // namespace halvane::cli
