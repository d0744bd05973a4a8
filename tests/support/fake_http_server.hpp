// Starts tests/fixtures/http/server.mjs on 127.0.0.1 (plain and TLS) for one
// test suite and stops it again. The server picks free ports and prints them;
// it exits by itself when our end of its standard input closes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/json.hpp"

// posix_spawnp takes the child's environment as an argument, so node gets whatever the test
// process has set at the moment of the spawn.
extern char** environ;

namespace halvane::test {

// The constructor returns only after the child's start-up line has been read and parsed, so the
// ports are usable at once. The object owns the child process, the write end of its standard input
// and the temporary folder, and the destructor gives them up in that order.
class FakeHttpServer {
public:
    // `root` is served under /file/; the TLS material is made in a private
    // folder that goes away with the server. `script` (under
    // tests/fixtures/) picks another fake server that speaks the same
    // start-up line; one without TLS answers "https": null.
    explicit FakeHttpServer(const std::filesystem::path& root = {}, const std::string& script = "http/server.mjs") {
        std::string tmpl = (std::filesystem::temp_directory_path() / "halvane-http-XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside the string itself, so tmpl holds the real folder name
        // only after this call.
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        // The default root lies inside dir_ and is deleted with it; a root given by the caller is
        // only created if absent.
        root_ = root.empty() ? dir_ / "files" : root;
        std::filesystem::create_directories(root_);

        int in[2], out[2];
        // Without O_CLOEXEC the child would inherit a copy of in[1] and never see its input end
        // when we close ours. The dup2 actions below clear the flag on descriptors 0 and 1 only.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string script_path = std::string(HALVANE_FIXTURES_DIR) + "/" + script;
        std::string root_s = root_.string(), tls_s = (dir_ / "tls").string();
        const char* argv[] = {"node",      script_path.c_str(), "--root", root_s.c_str(),
                              "--tls-dir", tls_s.c_str(),       nullptr};
        int rc = posix_spawnp(&pid_, "node", &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        // Keeping this end open keeps the server running. Our copies of the child's own ends are
        // closed by now, so a child that dies shows up as end of file on out[0].
        stdin_fd_ = in[1];
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start node");
        }
        std::string line;
        // One deadline covers the whole line, however many reads it takes: if 12 s have passed,
        // the next poll waits at most 18 s. A timeout, end of file or read error leaves the loop
        // with whatever has arrived, and the parse below decides.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.find('\n') == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[512];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        // With exceptions off, empty or cut-off text gives a value that is not an object. ports
        // must stay non-const: [] then adds a null for a missing key, which fails the type checks
        // instead of being undefined.
        auto ports = Json::parse(line, nullptr, false);
        if (!ports.is_object() || !ports["http"].is_number()) {
            // The destructor does not run when a constructor throws, so the child has to be ended
            // here.
            stop();
            throw std::runtime_error("the fake HTTP server did not start: " + line);
        }
        port_ = ports["http"].get<int>();
        // A null "https" leaves tls_port_ at 0.
        if (ports["https"].is_number()) tls_port_ = ports["https"].get<int>();
        if (ports["ca"].is_string()) ca_ = ports["ca"].get<std::string>();
    }

    ~FakeHttpServer() {
        // The server must be gone before its folder is removed, or it could still be using the
        // files. The error_code overload keeps a failed removal from throwing out of the
        // destructor.
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A copy would close the same descriptor and wait for the same child a second time.
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return port_; }
    int tls_port() const { return tls_port_; }
    const std::string& ca_file() const { return ca_; }
    const std::filesystem::path& root() const { return root_; }

    // "http://127.0.0.1:<port><path>" or the https twin's address.
    std::string url(const std::string& path, bool tls = false) const {
        // The path is appended as it is, so it has to begin with a slash.
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(tls ? tls_port_ : port_) + path;
    }

private:
    // Closing the pipe asks the child to exit; it then gets 200 checks 10 ms apart, about 2 s,
    // before SIGKILL. The last waitpid blocks so that no zombie is left. A second call does
    // nothing, as both members are back at -1.
    void stop() {
        if (stdin_fd_ >= 0) ::close(stdin_fd_), stdin_fd_ = -1;
        if (pid_ <= 0) return;
        for (int i = 0; i < 200; ++i) {
            // waitpid returns 0 while the child still runs. Once it is reaped the system may reuse
            // the number, so pid_ is forgotten at once.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return void(pid_ = -1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::filesystem::path dir_;
    std::filesystem::path root_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
    int tls_port_ = 0;
    std::string ca_;
};

}  // namespace halvane::test
