/*
 * Lays out a deployed tool tree inside a sandbox and reads back what the fake tool logged. The
 * layout function computes every path first and then creates only the parts the options ask for,
 * so a test can name a file that was left out on purpose. The fake tool is steered through
 * environment variables: one names its call log, another its scenario. The port helpers work on
 * real loopback sockets.
 */
#include "support/korvex_layout.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/ports.hpp"
#include "platform/process.hpp"
#include "services/config_files.hpp"
#include "services/korvex_sdk/runner.hpp"

namespace halvane::test {

namespace fs = std::filesystem;

namespace {
// PATH as the test program found it, before any sandbox replaced it.
const std::string kStartPath = [] {
    // Runs during static initialization, so a PATH set later by a sandbox does not change which
    // Node.js is found.
    const char* path = std::getenv("PATH");
    return std::string(path ? path : "");
}();
}  // namespace

fs::path system_node() {
    if (auto found = platform::find_program("node", kStartPath)) return *found;
    if (fs::exists("/usr/bin/node")) return "/usr/bin/node";
    throw std::runtime_error("no node on this machine");
}

KorvexLayout make_korvex_layout(const Sandbox& sb, const KorvexLayoutOptions& opts) {
    KorvexLayout l;
    l.install_dir = opts.install_dir.value_or(sb.home() / "vnqkorvex");
    l.tools = l.install_dir / "tools";
    l.node_dir = l.tools / opts.node_folder / "bin";
    l.node = l.node_dir / "node";
    l.package = l.tools / "korvex" / "package";
    l.entry = l.package / "korvex.mjs";
    fs::create_directories(l.tools);
    if (opts.install_dir) {
        // paths() reads the environment, which the live sandbox has already redirected, so the
        // setting lands in the sandbox.
        auto saved = config::save_install_path(test::paths(), opts.install_dir->string());
        if (!saved) throw std::runtime_error(saved.error());
    }
    if (opts.with_node && opts.real_node) {
        fs::create_directories(l.node_dir);
        // canonical() resolves symbolic links first, so the copy is made from the real executable.
        // copy_file throws if the target already exists.
        fs::copy_file(fs::canonical(system_node()), l.node);
    } else if (opts.with_node) {
        // exec replaces the shell, so the process id the caller started becomes that of Node.js;
        // "$@" passes arguments with spaces unchanged.
        sb.write(l.node, "#!/bin/sh\nexec '" + system_node().string() + "' \"$@\"\n");
        // Mode 755; a newly written file has no execute bits.
        fs::permissions(l.node, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    }
    if (opts.with_entry) {
        fs::create_directories(l.package);
        fs::copy(fs::path(HALVANE_FIXTURES_DIR) / "korvex", l.package,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    return l;
}

uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reports the choice in network byte order.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

void write_gateway_port(const Sandbox& sb, uint16_t port) {
    sb.write(sb.korvex_dir() / "korvex.json", "{\"gateway\": {\"port\": " + std::to_string(port) + "}}");
}

// Probes at least once, even with a limit of 0. The time is checked only after a probe and the 20
// ms pause, so the call can run somewhat past the limit.
bool wait_for_port(uint16_t port, bool listening, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    do {
        if (platform::tcp_probe_loopback(port, std::chrono::milliseconds(500)) == listening) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Members are built in declaration order, so sb has already redirected the environment when the
// layout is made. Moving sb below layout in the struct would break this.
DeployedTool::DeployedTool(const KorvexLayoutOptions& opts)
    : layout(make_korvex_layout(sb, opts)), call_log(sb.root() / "calls.jsonl") {
    sb.set_env("KORVEX_FAKE_LOG", call_log.string());
}

// A later call overwrites the same file, so the newest scenario replaces the one before.
void DeployedTool::scenario(const Json& doc) {
    std::filesystem::path p = sb.root() / "scenario.json";
    sb.write(p, doc.dump());
    sb.set_env("KORVEX_FAKE_SCENARIO", p.string());
}

std::vector<Json> DeployedTool::calls() const {
    std::vector<Json> out;
    // No log file means that no call was made, not an error.
    if (!std::filesystem::exists(call_log)) return out;
    for (const auto& line : korvex_sdk::split_output_lines(Sandbox::read(call_log)))
        if (!line.empty()) out.push_back(Json::parse(line));
    return out;
}

std::vector<Json> DeployedTool::argvs() const {
    std::vector<Json> out;
    // calls() returns fresh values, so moving out of them leaves the log file and later calls
    // untouched.
    for (auto& call : calls()) out.push_back(std::move(call["argv"]));
    return out;
}

}  // namespace halvane::test
