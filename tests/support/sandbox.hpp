// Test sandbox: a private temporary HOME with XDG folders, TMPDIR, registry
// files and proxy settings that keep everything on 127.0.0.1. The previous
// environment comes back when the sandbox ends.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "core/json.hpp"
#include "platform/context.hpp"

namespace halvane::test {

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path korvex_dir() const { return home_ / ".korvex"; }

    // Sets or unsets an environment variable for the sandbox's lifetime.
    void set_env(const std::string& name, const std::optional<std::string>& value);

    // Writes a file (creating folders).
    void write(const std::filesystem::path& path, const std::string& content) const;
    static std::string read(const std::filesystem::path& path);

private:
    std::filesystem::path root_;
    std::filesystem::path home_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// A context for the code under test, built as the program builds its own
// (settings and folders from the environment as it is now: the sandbox's),
// with events dropped and an opener that refuses ("no opener in tests"). A
// test keeps it and replaces what it fakes:
//   Context ctx = test::context();
//   ctx.clock = clock;  ctx.events = sink;  ctx.settings.set("NPM_REGISTRY", url);
Context context();
// The folders as the environment gives them now (the sandbox's), for code
// that takes them directly.
Paths paths();

// Runs one page command through the full command table, synchronously
// whatever its mode: {answered ok, value or error text}. Without a context:
// a fresh test::context().
std::pair<bool, OJson> call_command(std::string_view name, const Json& body = Json::object());
std::pair<bool, OJson> call_command(std::string_view name, const Json& body, const Context& ctx);

// Records every event it receives (put it into a context as `events`).
class RecordingSink : public EventSink {
public:
    struct Event {
        std::string name;
        OJson payload;
    };
    RecordingSink();
    ~RecordingSink() override;
    void emit(std::string_view event, const OJson& payload) override;
    std::vector<Event> events() const;
    std::vector<Event> named(std::string_view name) const;
    // The i18n keys of every "deploy:log" event, in order (empty for key-less lines).
    std::vector<std::string> log_keys() const;
    std::vector<std::string> log_lines() const;
    void clear();

private:
    mutable std::mutex mu_;
    std::vector<Event> events_;
};

}  // namespace halvane::test
