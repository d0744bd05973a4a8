/*
 * Runs the invoke program with a command name and argument text, captures its output and tries to
 * read an answer from it. Both public functions end in the same helper and differ only in how the
 * argument text is made.
 */
#include "support/invoke.hpp"

namespace halvane::test {

namespace {

InvokeRun run_program(const std::string& name, const std::string& args_text,
                      std::optional<std::chrono::milliseconds> kill_after) {
    platform::SpawnOptions o;
    o.argv = {HALVANE_INVOKE_BIN, name, args_text};
    InvokeRun run;
    auto r = platform::run_capture(o, platform::RunLimits{kill_after, std::chrono::milliseconds(2000)});
    if (!r) {
        run.process.err = r.error();
        return run;
    }
    run.process = std::move(*r);
    const std::string& out = run.process.out;
    // The first newline must also be the last character: "{}\n" passes, "log\n{}\n" does not.
    if (!out.empty() && out.back() == '\n' && out.find('\n') == out.size() - 1) {
        if (auto doc = parse_json_strict(out)) run.answer = std::move(*doc);
    }
    return run;
}

}  // namespace

InvokeRun run_invoke(const std::string& name, const Json& args, std::optional<std::chrono::milliseconds> kill_after) {
    return run_program(name, args.dump(), kill_after);
}

InvokeRun run_invoke_text(const std::string& name, const std::string& args_text) {
    return run_program(name, args_text, std::nullopt);
}

}  // namespace halvane::test
