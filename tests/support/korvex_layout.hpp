// Builds a deployed Korvex tree in a test sandbox: the install folder with
// tools/node-v20.0.0-linux-x64/bin/node (a script that runs the machine's
// Node.js, or a copy of it) and tools/korvex/package holding the fake Korvex tool
// (tests/fixtures/korvex). Also small helpers for the gateway's port.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/sandbox.hpp"

namespace halvane::test {

struct KorvexLayoutOptions {
    bool with_node = true;   // the deployed Node.js folder
    bool with_entry = true;  // tools/korvex/package/korvex.mjs
    std::string node_folder = "node-v20.0.0-linux-x64";
    // bin/node is a copy of the machine's Node.js executable (not a script
    // that runs it), so the processes it runs show the deployed Node.js as
    // their executable, as in a real deployment.
    bool real_node = false;
    // The install folder; by default ~/vnqkorvex (found without any install
    // configuration). Another folder is recorded as the install path.
    std::optional<std::filesystem::path> install_dir{};
};

struct KorvexLayout {
    std::filesystem::path install_dir;
    std::filesystem::path tools;
    std::filesystem::path node_dir;  // .../bin
    std::filesystem::path node;      // .../bin/node
    std::filesystem::path package;   // tools/korvex/package
    std::filesystem::path entry;     // tools/korvex/package/korvex.mjs
};

KorvexLayout make_korvex_layout(const Sandbox& sb, const KorvexLayoutOptions& opts = {});

// A sandbox with the fake Korvex tool deployed, its call log switched on and
// an optional scenario file.
struct DeployedTool {
    Sandbox sb;
    KorvexLayout layout;
    std::filesystem::path call_log;

    explicit DeployedTool(const KorvexLayoutOptions& opts = {});
    // Writes the scenario the tool follows from its next run on.
    void scenario(const Json& doc);
    // Every call the tool logged, in order, and just their argument lists.
    std::vector<Json> calls() const;
    std::vector<Json> argvs() const;
};

// The Node.js the tests run with: the first on the PATH the test program
// started with (scripts put the project's own first), else /usr/bin/node.
std::filesystem::path system_node();

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t free_loopback_port();

// Writes {"gateway": {"port": port}} as the sandbox's korvex.json.
void write_gateway_port(const Sandbox& sb, uint16_t port);

// Waits (real time, up to `limit`) until 127.0.0.1:port accepts or refuses
// connections as wanted; true when it did.
bool wait_for_port(uint16_t port, bool listening, std::chrono::milliseconds limit);

}  // namespace halvane::test
