// halvane_invoke NAME 'JSON'  — runs one command through the real dispatcher,
// without a display.
//
//   events      one JSON line each on standard error: {"event": name, "payload": ...};
//               log lines go there too
//   the answer  one JSON line on standard output: {"ok": true, "value": ...}
//               or {"ok": false, "error": text}
//   exit code   0 when the command succeeded, 1 otherwise (2: usage)
//
// halvane_invoke --describe prints the command table as JSON, --describe-events
// the events the back end sends.
//
// It reads the same environment as the program (HOME, XDG folders, the
// registry-file and HALVANE_<NAME> endpoint overrides), so scripts and
// end-to-end fixtures can prepare state or check it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "core/command.hpp"
#include "core/dispatcher.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "platform/context.hpp"
#include "services/program_context.hpp"

namespace {

class StderrSink : public halvane::EventSink {
public:
    void emit(std::string_view event, const halvane::OJson& payload) override {
        halvane::OJson line = halvane::OJson::object();
        line["event"] = event;
        line["payload"] = payload;
        std::lock_guard lock(mu_);
        std::cerr << halvane::to_compact(line) << std::endl;
    }

private:
    std::mutex mu_;
};

int usage() {
    std::cerr << "usage: halvane_invoke NAME [JSON-ARGS]\n       halvane_invoke --describe | --describe-events\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace halvane;
    if (argc < 2 || argc > 3) return usage();
    CommandTable table;
    register_all_commands(table);
    const std::string name = argv[1];
    if (name == "--describe") {
        std::cout << table.describe().dump(2) << std::endl;
        return 0;
    }
    if (name == "--describe-events") {
        std::cout << describe_all_events().dump(2) << std::endl;
        return 0;
    }
    // Standard output carries the answer alone: the log lines, written to
    // standard output, go to standard error.
    std::FILE* answer_out = stdout;
    if (int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0); fd >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
        if (std::FILE* f = ::fdopen(fd, "w")) answer_out = f;
    }
    Json args = Json::object();
    if (argc == 3) {
        auto parsed = parse_json_strict(argv[2]);
        if (!parsed) {
            std::cerr << "halvane_invoke: the arguments are no JSON: " << parsed.error() << "\n";
            return 2;
        }
        args = std::move(*parsed);
    }
    // The program's context: settings and folders from the environment.
    auto ctx = std::make_shared<const Context>(program_context(std::make_shared<StderrSink>()));

    std::promise<std::pair<bool, OJson>> answer;
    auto done = answer.get_future();
    int code = 1;
    {
        Dispatcher dispatcher(std::move(table), std::move(ctx));
        bool known = dispatcher.invoke(name, args.dump(), [&](bool ok, const OJson& value) {
            answer.set_value({ok, value});
        });
        OJson line = OJson::object();
        if (!known) {
            line["ok"] = false;
            line["error"] = Dispatcher::not_found_text(name);
        } else {
            auto [ok, value] = done.get();
            line["ok"] = ok;
            line[ok ? "value" : "error"] = value;
            code = ok ? 0 : 1;
        }
        dispatcher.join();
        std::string text = to_compact(line) + "\n";
        std::fwrite(text.data(), 1, text.size(), answer_out);
        std::fflush(answer_out);
    }
    return code;
}
