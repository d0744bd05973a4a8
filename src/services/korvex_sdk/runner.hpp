// The one road by which the Korvex command-line tool is run: a hidden child
// (no console, no standard input) running the deployed node on the entry
// script with the deployed Node.js folder first on PATH, its output captured
// whole or streamed to the page as "deploy:log" lines. The runner has no
// time limit of its own; callers that need one add it (build_command gives
// the spawn options to hand to platform::run_capture with a limit).
//
// Secret values (API keys, channel credentials) are handed to the child
// unchanged but appear as "***" in every log line, page line, collected
// output and error text the runner produces.
//
// Threads: any thread but the GTK main thread: every run waits for the tool (with
// no limit of its own); the text helpers are pure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "platform/context.hpp"
#include "platform/process.hpp"

namespace halvane::korvex_sdk {

// A captured run: both outputs as lossy UTF-8.
struct CliOutput {
    std::string out;                   // standard output
    std::string err;                   // standard error
    std::optional<int32_t> exit_code;  // unset when the child was killed by a signal
    int term_signal = 0;               // the signal that ended the child, else 0
    bool success = false;              // exit code 0 (never for a signal death)
};

using Secrets = std::vector<std::string>;

// Masking and escape removal live with the shared text helpers.
using halvane::mask_secrets;
using halvane::strip_ansi;

// One argument written by the Windows command-line convention (quoted when
// empty or holding blanks or quotes), so the parsing child gets it back
// unchanged. Used for the command lines that are logged.
std::string quote_arg(std::string_view arg);

// The one-line text of a run: node, the node option and the entry for the
// program "korvex" (or the literal "node --disable-warning=... korvex" when
// nothing is deployed), node and the script for a ".mjs"/".js" program, the
// program itself otherwise; then each argument, with the secrets masked,
// quoted by quote_arg.
std::string display_command_line(const Paths& paths, const std::string& program, const std::vector<std::string>& args,
                                 const Secrets& secrets = {});

// The texts of a run that starts nothing: no deployed tool, no node for a
// script.
inline constexpr const char* kNotDeployed = "Korvex is not deployed";
inline constexpr const char* kNoNode = "no node executable was found";

// The spawn options of one run: argv as display_command_line describes it,
// PATH set to child_path_env() and the home folder as the working folder.
// Only absolute paths are started: "korvex" is the entry that discovery
// found (kNotDeployed without one), a script runs on the deployed node or
// one from an absolute PATH entry (kNoNode without one); any other program
// must be an absolute path.
std::expected<platform::SpawnOptions, std::string> build_command(const Paths& paths, const std::string& program,
                                                                 const std::vector<std::string>& args);

// At most 2,000 bytes of child output for a log line, cut back to a whole
// UTF-8 character and followed by "...(截断)" when longer.
std::string log_excerpt(std::string_view text);

// Splits output into lines at "\n" ("\r" before it removed; a final piece
// without "\n" is a line too).
std::vector<std::string> split_output_lines(std::string_view text);

// Runs the command to its end (no time limit) and captures both outputs.
// A child that could not be started: "Failed to execute {program}: ...".
// Both outputs come back with the secrets (the given ones and known_secrets)
// masked.
std::expected<CliOutput, std::string> run_hidden_captured(const Paths& paths, const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const Secrets& secrets = {});

// Runs "korvex" with the arguments and captures its output. Exit code 0:
// the standard output, unchanged (with the secrets masked when there are any). Otherwise the stripped, trimmed standard
// error, or "Command failed with no error output".
std::expected<std::string, std::string> run_cmd(const Paths& paths, const std::vector<std::string>& args,
                                                const Secrets& secrets = {});

// Runs "korvex" with the arguments, sending every non-blank output line to
// the page as a "deploy:log" line (standard output as it arrives, then
// standard error). Exit code 0: the collected standard output; otherwise
// the collected standard error trimmed, or "Command failed with no error
// output". A start failure: "Failed to spawn korvex: ...".
std::expected<std::string, std::string> run_cmd_with_logs(const Context& ctx, const std::vector<std::string>& args,
                                                          const Secrets& secrets = {});

// The given secrets, the keys stored in the gateway's configuration
// (config::stored_secrets) and the values of environment variables named
// like keys (..._KEY, ..._TOKEN, ..._SECRET, ..._PASSWORD): everything the
// tool may print that must not be shown. Every run masks its output with it.
Secrets known_secrets(const Paths& paths, const Secrets& given = {});

// Sends one line of tool output to the page as a key-less "deploy:log"
// line, stripped of escape sequences; nothing when it is blank.
void emit_cli_output_line(const Context& ctx, std::string_view text, const Secrets& secrets = {});

}  // namespace halvane::korvex_sdk
