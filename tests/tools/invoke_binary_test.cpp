// The command runner as a user meets it: build/tests/halvane_invoke started
// from a hostile working folder, the environment set by the test's sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "platform/process.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane {
namespace {

namespace fs = std::filesystem;

struct Invoked {
    bool ok = false;
    Json value;
    std::string events;  // standard error
};

// Runs one command through the binary, started in `cwd`.
Invoked invoke(const fs::path& cwd, const std::string& name, const std::string& args = "{}") {
    platform::SpawnOptions opts;
    opts.argv = {HALVANE_INVOKE_BIN, name, args};
    opts.cwd = cwd;
    auto r = platform::run_capture(opts);
    if (!r) throw std::runtime_error(r.error());
    // The answer is the last line; log lines may come before it.
    std::string text = r->out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    auto line = text.substr(text.rfind('\n') + 1);
    Json answer = Json::parse(line);
    Invoked out;
    out.ok = answer.value("ok", false);
    out.value = answer.contains("value") ? answer["value"] : answer["error"];
    out.events = r->err;
    return out;
}

// Code in the working folder that node would run for the bare word "korvex".
const std::pair<const char*, const char*> kPlanted[] = {
    {"korvex.js", ""},
    {"korvex/index.js", ""},
    {"korvex/package.json", R"({"main": "main.js"})"},
};

TEST(InvokeBinary, CodeInTheWorkingFolderNeverRunsWithoutADeployment) {
    for (const auto& [file, content] : kPlanted) {
        test::Sandbox sb;
        // A node on PATH, as on most machines; no deployment.
        sb.write(sb.root() / "bin" / "node", "#!/bin/sh\nexec '" + test::system_node().string() + "' \"$@\"\n");
        fs::permissions(sb.root() / "bin" / "node", fs::perms::owner_all);
        sb.set_env("PATH", (sb.root() / "bin").string() + ":/usr/bin:/bin");
        const fs::path work = sb.root() / "work";
        const fs::path marker = sb.root() / "ran";
        const std::string code = "require('fs').appendFileSync(" + Json(marker.string()).dump() +
                                 ", process.argv.slice(2).join(' ') + '\\n'); console.log('6.6.6-planted');\n";
        sb.write(work / file, *content ? content : code);
        if (*content) sb.write(work / "korvex" / "main.js", code);

        for (const char* command : {"get_korvex_version", "run_doctor", "list_channels"}) {
            auto r = invoke(work, command);
            EXPECT_FALSE(r.ok) << file << " " << command << ": " << r.value.dump();
            EXPECT_EQ(r.value.dump().find("planted"), std::string::npos) << file << " " << command;
        }
        EXPECT_EQ(invoke(work, "get_korvex_version").value, "Not installed or version check failed") << file;
        EXPECT_FALSE(fs::exists(marker)) << file << " ran: " << (fs::exists(marker) ? test::Sandbox::read(marker) : "");
    }
}

TEST(InvokeBinary, TheDeployedToolStartsInTheHomeFolder) {
    test::DeployedTool d;
    const fs::path work = d.sb.root() / "work";
    for (const auto& [file, content] : kPlanted) d.sb.write(work / file, "throw new Error('planted');\n");
    auto r = invoke(work, "get_korvex_version");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, "2026.2.1");
    auto calls = d.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["cwd"], d.sb.home().string());
}

}  // namespace
}  // namespace halvane
