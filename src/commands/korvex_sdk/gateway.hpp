// The local Korvex gateway: the port probe and kill by port, the detached
// start with its probe schedule, stop with its fall-back to "gateway stop",
// restart, the HTTP status check and the dashboard opener. The gateway is
// known by the port in the gateway configuration, read again at every use;
// only the process the latest start launched is remembered by its id, for a
// page that gives that start up.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/command.hpp"
#include "platform/context.hpp"
#include "platform/process_list.hpp"  // platform::Pid

namespace halvane::korvex_sdk {

inline constexpr std::chrono::milliseconds kGatewayProbeTimeout{2000};
inline constexpr std::chrono::milliseconds kGatewayStatusTimeout{3000};

// The waits before each of the seven start probes (24 s in all).
inline constexpr std::chrono::seconds kStartProbeDelays[] = {
    std::chrono::seconds(2), std::chrono::seconds(3), std::chrono::seconds(3), std::chrono::seconds(3),
    std::chrono::seconds(3), std::chrono::seconds(5), std::chrono::seconds(5)};
inline constexpr std::chrono::seconds kStopSettle{1};
inline constexpr std::chrono::seconds kRestartPause{2};

inline constexpr const char* kGatewayStartFailed =
    "Gateway start failed: service not running, check logs or run korvex doctor";

// True when 127.0.0.1 at the configured gateway port accepts a connection
// within 2 seconds.
bool is_gateway_running(const Paths& paths);

// A process holding an IPv4 listener on the gateway port. It is the
// deployed gateway when its executable is the deployed Node.js or its
// command line runs the deployed Korvex entry script.
struct PortHolder {
    platform::Pid pid = 0;
    std::string program;  // the executable's path, else the kernel's short name
    bool is_gateway = false;
};

// The processes other than this program that hold an IPv4 listener on the
// port, each judged as above.
std::vector<PortHolder> port_holders(const Paths& paths, uint16_t port);

// The answer when another program holds the gateway port.
std::string foreign_holder_text(uint16_t port, const PortHolder& holder);

// Ends the deployed gateway holding the port (logging its pid and
// executable): true when one was ended, false when no process this program
// can see holds the port. When any other program holds it, nothing is ended
// and the answer is foreign_holder_text.
std::expected<bool, std::string> end_gateway_on_port(const Paths& paths, uint16_t port);

// Runs "korvex gateway <subcommand>" captured. Nothing when it could not be
// started; else (standard output + "\n" + standard error, success).
std::optional<std::pair<std::string, bool>> run_subcmd(const Paths& paths, const std::string& subcommand);

// The korvexBin argument of the page: absent, "korvex", or the absolute path
// of an existing ".mjs"/".js" script (run through node). Anything else is
// refused with an error text.
std::expected<std::optional<std::string>, std::string> check_korvex_bin(const std::optional<std::string>& value);

// The start and stop sequences; true or an error text. Stop and restart end
// only the deployed gateway: another program on the port is an error.
std::expected<bool, std::string> start_gateway_sequence(const Context& ctx,
                                                        const std::optional<std::string>& korvex_bin);
std::expected<bool, std::string> stop_gateway_sequence(const Context& ctx);
std::expected<bool, std::string> restart_gateway_sequence(const Context& ctx,
                                                          const std::optional<std::string>& korvex_bin);

// Ends the gateway process that the latest start launched and that then
// listened, by its id and only while it still runs the deployed gateway, and
// forgets it: true when it was ended. stop_gateway {startedOnly: true} runs
// this alone (answering true), for a page whose check of that start says the
// gateway is not running.
bool end_last_started_gateway(const Context& ctx);

struct GatewayStatus {
    bool running = false;
    std::optional<uint16_t> port;
    std::optional<uint32_t> pid;
    // While running: seconds since the process holding the port started.
    std::optional<uint64_t> uptime_secs;
    static constexpr auto fields() {
        return std::tuple{field("running", &GatewayStatus::running), field("port", &GatewayStatus::port),
                          field("pid", &GatewayStatus::pid), field("uptime_secs", &GatewayStatus::uptime_secs)};
    }
};

// GET http://127.0.0.1:<configured port>/ with a 3 s limit, no proxy; any
// HTTP answer counts as running.
GatewayStatus check_gateway_status(const Context& ctx);

// Registers start_gateway, stop_gateway, restart_gateway,
// check_gateway_status and open_dashboard.
void register_gateway_commands(CommandTable& table);

// Registers is_korvex_deployed.
void register_discovery_commands(CommandTable& table);

// Every command of the Korvex runtime family (discovery and gateway).
void register_commands(CommandTable& table);

}  // namespace halvane::korvex_sdk
