/*
 * Wraps the platform's process calls for the tool's runs and puts their failures into error texts.
 * spawn_hidden converts the finished result for the runner, while spawn_hidden_streaming hands
 * back the raw one, which its caller converts with to_cli_output. spawn_gateway_process builds its
 * own command line instead of taking prepared options.
 */
#include "services/korvex_sdk/hidden_process.hpp"

#include "platform/fileio.hpp"
#include "services/korvex_sdk/discovery.hpp"

namespace halvane::korvex_sdk {

CliOutput to_cli_output(const platform::ProcessResult& r) {
    CliOutput o;
    o.out = to_lossy_utf8(r.out);
    o.err = to_lossy_utf8(r.err);
    // Left unset when the child has no exit code, so a reader can tell that case from a real code
    // of 0.
    if (r.exit_code) o.exit_code = static_cast<int32_t>(*r.exit_code);
    o.term_signal = r.term_signal;
    o.success = r.success() && r.term_signal == 0;
    return o;
}

std::expected<CliOutput, std::string> spawn_hidden(const platform::SpawnOptions& opts) {
    auto r = platform::run_capture(opts);
    if (!r) return std::unexpected("CreateProcessW 失败: " + r.error());
    return to_cli_output(*r);
}

std::expected<platform::ProcessResult, std::string> spawn_hidden_streaming(const platform::SpawnOptions& opts,
                                                                           const platform::LineCallback& on_out,
                                                                           const platform::LineCallback& on_err) {
    auto r = platform::run_streaming(opts, on_out, on_err);
    if (!r) return std::unexpected("CreateProcessW 失败: " + r.error());
    return r;
}

std::expected<uint32_t, std::string> spawn_gateway_process(const Paths& paths, const std::filesystem::path& node,
                                                           const std::filesystem::path& entry,
                                                           const std::vector<std::string>& args) {
    platform::SpawnOptions opts;
    // The order matters: node takes options before the script as its own and passes everything
    // after the script on to it.
    opts.argv = {node.string(), kNodeOption, entry.string()};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    opts.path_env = child_path_env(paths);
    // An entry given as a bare file name has an empty parent path, so "." stands in for it as the
    // working folder.
    opts.cwd = entry.has_parent_path() ? entry.parent_path() : std::filesystem::path(".");
    auto pid = platform::spawn_detached(opts);
    if (!pid) return std::unexpected("CreateProcessW failed, error: " + pid.error());
    return static_cast<uint32_t>(*pid);
}

}  // namespace halvane::korvex_sdk
