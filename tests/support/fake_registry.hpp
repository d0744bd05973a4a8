// Starts tests/fixtures/tessaly/registry.mjs on 127.0.0.1 and talks to its
// control routes (scripted answers, request log). It exits by itself when
// our end of its standard input closes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "platform/http.hpp"

// Handed to posix_spawnp below, so the registry process starts with the test's current
// environment.
extern char** environ;

namespace halvane::test {

// Two channels lead to the child: its standard input, which only serves to end it, and HTTP
// requests to its control routes, which script answers and read the log. The port read at start-up
// is the base of every address built here.
class FakeRegistry {
public:
    // `archives`: a folder whose <slug>.zip files are served as downloads.
    explicit FakeRegistry(const std::filesystem::path& archives = {}) {
        int in[2], out[2];
        // Close-on-exec keeps in[1] out of the child. If the child held that end too, closing ours
        // would not end its input, and stop() would have to wait out its limit and kill it.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string script = std::string(HALVANE_FIXTURES_DIR) + "/tessaly/registry.mjs";
        std::string dir = archives.string();
        // The vector stores bare pointers, so script and dir must live until the spawn returns.
        // With a folder the list is node, script, --archives, folder, null; without one the option
        // is left out entirely. The closing null is required.
        std::vector<const char*> argv = {"node", script.c_str()};
        if (!archives.empty()) argv.insert(argv.end(), {"--archives", dir.c_str()});
        argv.push_back(nullptr);
        // The cast only fits the C signature; the strings are not modified. Failure comes back as
        // the return value, not through errno.
        int rc = posix_spawnp(&pid_, "node", &fa, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        // Held open for as long as the registry should run.
        stdin_fd_ = in[1];
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start node");
        }
        std::string line;
        // The 30 s are a total. The remaining time is worked out again before each poll, so output
        // arriving in small pieces cannot stretch the wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.find('\n') == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[256];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        // Incomplete text yields a non-object instead of an exception, so every failed start ends
        // in the one error below, with the received text attached.
        auto doc = Json::parse(line, nullptr, false);
        if (!doc.is_object() || !doc["port"].is_number()) {
            // Needed because a throwing constructor skips the destructor, which would otherwise
            // end the child.
            stop();
            throw std::runtime_error("the fake registry did not start: " + line);
        }
        port_ = doc["port"].get<int>();
    }

    ~FakeRegistry() { stop(); }
    FakeRegistry(const FakeRegistry&) = delete;
    FakeRegistry& operator=(const FakeRegistry&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>": the registry's origin and its backend.
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Queues scripted answers for a route (search, detail, file, query, download).
    void script(const std::string& route, const Json& responses) const {
        // Each call sends one route with its list of answers as a JSON object; a refusal by the
        // registry surfaces as an exception from control().
        control("POST", "/__script", Json{{"route", route}, {"responses", responses}}.dump());
    }
    // Drops every scripted answer and the request log.
    void reset() const {
        // Answers and log are cleared by separate requests. If the first one fails it throws, and
        // the log stays as it was.
        control("POST", "/__script", Json{{"reset", true}}.dump());
        control("GET", "/__log?clear=1", {});
    }
    // The requests seen since the last reset: [{method, url, headers (raw pairs), body, connection}].
    Json requests() const { return Json::parse(control("GET", "/__log", {})); }

private:
    // Each call builds its own client, so no connection state is kept in this object. The body is
    // used for POST only, which is why the GET callers pass {}. A client that cannot be built, a
    // failed transfer and a non-success status all throw, so a returned string is always the body
    // of a successful answer.
    std::string control(const std::string& method, const std::string& path, const std::string& body) const {
        auto client = http::Client::build({});
        if (!client) throw std::runtime_error(client.error());
        http::Request r;
        r.method = method;
        r.url = origin() + path;
        if (method == "POST") {
            r.headers = {{"Content-Type", "application/json"}};
            r.body = body;
        }
        auto res = client->fetch(r);
        // The order matters: res may be read only once it is known to hold a response.
        if (!res || !res->head.success()) throw std::runtime_error("fake registry control request failed: " + path);
        return res->body;
    }

    // Ends the child by closing its input, polls for about 2 s (200 times 10 ms), then kills and
    // reaps it. Resetting both members makes repeated calls harmless.
    void stop() {
        if (stdin_fd_ >= 0) ::close(stdin_fd_), stdin_fd_ = -1;
        if (pid_ <= 0) return;
        for (int i = 0; i < 200; ++i) {
            // Only a return equal to pid_ means the child has been reaped; 0 means it is still
            // running.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return void(pid_ = -1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
};

}  // namespace halvane::test
