/*
 * Turns facts about the machine into small records for the page. The tool checks share one helper,
 * probe, which runs a program under a time limit and reduces the outcome to its text or nothing;
 * the git, korvex and node checks build a DependencyStatus from that. Node takes more steps,
 * because a deployed copy and one found in PATH are judged separately. The port check tries the
 * wanted port and then looks upwards for a substitute. No result is remembered, so each check
 * starts its programs anew.
 */
#include "commands/detect.hpp"

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/context.hpp"
#include "platform/fileio.hpp"
#include "platform/ports.hpp"
#include "platform/process.hpp"
#include "platform/sysinfo.hpp"
#include "services/config_files.hpp"
#include "services/korvex_sdk/discovery.hpp"

namespace halvane::detect {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() {
    return log::get("korvex_app_lib::commands::detect");
}

// Standard output (decoded, trimmed) of a probe that started and exited 0.
std::optional<std::string> probe(const Clock& clock, std::vector<std::string> argv,
                                 std::optional<std::string> path_env = std::nullopt) {
    platform::SpawnOptions opts;
    opts.argv = std::move(argv);
    opts.path_env = std::move(path_env);
    platform::RunLimits limits;
    const auto start = clock.now();
    limits.stop_requested = [&clock, start] { return clock.now() - start >= kProbeTimeLimit; };
    limits.drain_after_exit = std::chrono::milliseconds(500);
    auto r = platform::run_capture(opts, limits);
    // A program that could not be started, one stopped at the limit and one that exited with an
    // error all give nullopt, so callers see them alike; only the limit is logged here. An empty
    // string is different: the program succeeded but printed nothing.
    if (!r) return std::nullopt;
    if (r->timed_out) {
        logger().warn("[detect] {} 超过 {}s 未结束，已终止", opts.argv[0], kProbeTimeLimit.count());
        return std::nullopt;
    }
    if (!r->success()) return std::nullopt;
    return trim_ascii(to_lossy_utf8(r->out));
}

}  // namespace

PlatformInfo detect_platform() {
    auto info = platform::read_os_info();
    PlatformInfo p;
    p.os = "linux";
    p.arch = info.arch;
    p.os_version = info.kernel_version.empty() ? "Unknown" : info.kernel_version;
    p.distribution = info.distribution.empty() ? "Unknown" : info.distribution;
    return p;
}

// For "v22.12.0" the v is dropped, the text is cut at the first dot and "22" is read as 22.
// Without a dot, find gives npos and substr keeps the whole text. A leading plus is removed by
// hand because from_chars does not accept one.
std::optional<uint32_t> major_version(std::string_view v) {
    while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
    v = v.substr(0, v.find('.'));
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    uint32_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The number must fill the whole piece: "22-rc" stops at the dash and is refused. A value too
    // large for 32 bits, such as 4294967296, is refused through ec.
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
}

namespace {

bool node_acceptable(const std::optional<std::string>& version) {
    if (!version) return false;
    auto major = major_version(*version);
    // The lowest accepted major version is 22. A version that cannot be read counts as not
    // acceptable.
    return major && *major > 21;
}

DependencyStatus check_git(const Clock& clock) {
    DependencyStatus s;
    auto out = probe(clock, {"git", "--version"});
    if (!out) return s;
    s.installed = true;
    s.meets_requirement = true;
    // Keeps the last word, so "git version 2.43.0" gives "2.43.0". With a single word find_last_of
    // returns npos, and adding 1 wraps to 0, which keeps the whole text.
    if (!out->empty()) s.version = out->substr(out->find_last_of(" \t\r\n\v\f") + 1);
    return s;
}

DependencyStatus check_korvex(const Paths& paths, const Clock& clock) {
    DependencyStatus s;
    std::optional<std::string> out;
    // When both pieces are found, node is started directly on the entry script; otherwise the name
    // "korvex" is looked up. Both ways use the same child PATH, and any version that answers meets
    // the requirement.
    if (auto pieces = korvex_sdk::resolve_korvex(paths)) {
        logger().debug("[detect] 使用 node={} mjs={}", pieces->node.string(), pieces->entry.string());
        out = probe(clock, {pieces->node.string(), korvex_sdk::kNodeOption, pieces->entry.string(), "--version"},
                    korvex_sdk::child_path_env(paths));
    } else {
        logger().debug("[detect] node 或 korvex.mjs 未找到，回退到系统 PATH 的 korvex");
        out = probe(clock, {"korvex", "--version"}, korvex_sdk::child_path_env(paths));
    }
    if (!out) return s;
    s.installed = true;
    s.version = *out;
    s.meets_requirement = true;
    return s;
}

DependencyStatus check_node(const Paths& paths, const Clock& clock) {
    std::optional<std::string> deployed;
    // Three things must hold for a deployed Node: the directory is found, it contains the
    // executable, and the probe succeeds. If one is missing, deployed stays empty and the system's
    // Node decides.
    if (auto dir = korvex_sdk::find_deployed_node_dir(paths)) {
        if (auto node = korvex_sdk::node_executable_in(*dir)) deployed = probe(clock, {node->string(), "-v"});
    }
    std::optional<fs::path> system_node = korvex_sdk::find_node_in_path();
    // The system's Node is examined even when a deployed one answered, because system_available is
    // reported in both cases. The && avoids a probe when PATH holds no node.
    bool system_ok = system_node && node_acceptable(probe(clock, {system_node->string(), "-v"}));

    DependencyStatus s;
    // A deployed Node takes precedence even when it is too old: with "v20.1.0" the status is
    // installed, but the requirement is not met, whatever the system offers.
    if (deployed) {
        s.installed = true;
        s.version = *deployed;
        s.meets_requirement = node_acceptable(deployed);
        s.system_available = system_ok;
    } else if (system_ok) {
        s.installed = true;
        // The probe runs a second time because system_ok kept only the verdict and not the version
        // text.
        s.version = probe(clock, {system_node->string(), "-v"});
        // A suitable system Node is reported as installed and available, yet only a deployed one
        // can meet the requirement.
        s.meets_requirement = false;
        s.system_available = true;
    } else {
        s.system_available = false;
    }
    return s;
}

}  // namespace

DependencyStatus check_dependency(const Paths& paths, const Clock& clock, const std::string& name) {
    if (name == "git") return check_git(clock);
    if (name == "node") return check_node(paths, clock);
    if (name == "korvex") return check_korvex(paths, clock);
    // An unknown name is not an error: it gives the default status, not installed and without a
    // version.
    return {};
}

PortCheckResult check_port_available(uint16_t port) {
    // Port 0 asks the system for any port: nothing could be found there.
    if (port == 0) {
        // The default gateway port is checked in place of 0. The answer says unavailable even when
        // that port is free, since 0 itself cannot be used; the page then gets the default port or
        // its substitute as the suggestion.
        auto r = check_port_available(config::kDefaultGatewayPort);
        return {false, r.available ? config::kDefaultGatewayPort : r.suggested_port};
    }
    if (platform::loopback_port_free(port)) return {true, port};
    // Counting in 32 bits lets the loop end at the top of the range: from 65535 the first
    // candidate is 65536, which stops it, where 16 bits would wrap to 0. From 65500 it tries 65501
    // to 65535, not a full hundred.
    for (uint32_t p = uint32_t{port} + 1; p <= uint32_t{port} + 100 && p <= 65535; ++p)
        if (platform::loopback_port_free(static_cast<uint16_t>(p))) return {false, static_cast<uint16_t>(p)};
    // No candidate was free, so the suggestion is the wanted port itself; callers must look at
    // available before using it.
    return {false, port};
}

namespace {
struct CheckDependencyArgs {
    std::string name;
    static constexpr auto fields() { return std::tuple{field("name", &CheckDependencyArgs::name)}; }
};
struct CheckPortArgs {
    uint16_t port = 0;
    static constexpr auto fields() { return std::tuple{field("port", &CheckPortArgs::port)}; }
};
}  // namespace

void register_commands(CommandTable& table) {
    table.add("detect_platform", Mode::Sync, []() -> Result<PlatformInfo> { return detect_platform(); });
    table.add(
        "check_dependency", Mode::Sync,
        [](const Context& ctx, const CheckDependencyArgs& a) -> Result<DependencyStatus> {
            return check_dependency(ctx.paths, *ctx.clock, a.name);
        },
        Lane::Programs);
    table.add("check_port_available", Mode::Sync,
              [](const CheckPortArgs& a) -> Result<PortCheckResult> { return check_port_available(a.port); });
}

}  // namespace halvane::detect
