// A one-thread HTTP server on 127.0.0.1 for the library's loopback tests. It
// takes one connection at a time, reads the request head and its
// Content-Length body, records the raw request and either answers with a
// fixed status or holds the connection open without answering.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace beaconry::testing {

// Binds a free loopback port in the constructor and serves it from a background thread that
// accepts, reads, records and then answers or holds one connection before taking the next. The
// listening socket is ready before the constructor returns, so a client may connect at once. The
// owner's thread and the serving thread share the recorded requests under a mutex and a stop flag
// that each wait checks; the destructor sets that flag and joins.
class LoopbackServer {
public:
    enum class Mode { answer, never_answer };

    explicit LoopbackServer(Mode mode = Mode::answer, int status = 200) : mode_(mode), status_(status) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname below reads back the one it gave.
        address.sin_port = 0;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 64) != 0) {
            std::abort();
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    ~LoopbackServer() {
        // The order matters: the flag ends the loop in run(), join waits for it, and the listening
        // socket is closed only once the thread no longer polls it.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    int port() const { return port_; }

    // Returns a copy, so the caller can examine it while the server goes on recording.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    // A port on 127.0.0.1 on which nothing listens.
    static int closed_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        // Kept bound, never listening, until the test process ends: a
        // connection is refused and no other socket of a test running beside
        // can be given the port meanwhile.
        return ntohs(address.sin_port);
    }

private:
    // Polls in 20 ms slices so that a raised stop flag is noticed soon even on a silent
    // connection. A hang-up also counts as readable; the recv that follows then reports it.
    bool wait_readable(int fd) {
        while (!stop_) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 20) > 0) return true;
        }
        return false;
    }

    void run() {
        while (wait_readable(fd_)) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            // Stays npos until the whole head has arrived, so the size check below cannot end the
            // loop early.
            std::size_t expected = std::string::npos;
            while (wait_readable(client)) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
                const std::size_t head_end = request.find("\r\n\r\n");
                if (head_end != std::string::npos && expected == std::string::npos) {
                    std::size_t body_length = 0;
                    const std::size_t at = request.find("\r\nContent-Length: ");
                    // 18 is the length of the searched text, CRLF included. With the head ending
                    // at 100 and a body length of 25, the request is complete at 100 + 4 + 25 =
                    // 129 bytes.
                    if (at != std::string::npos && at < head_end) body_length = std::stoul(request.substr(at + 18));
                    expected = head_end + 4 + body_length;
                }
                if (request.size() >= expected) break;
            }
            {
                // Recorded before the answer goes out, so a client that has its response finds the
                // request in requests(). A connection that closes early is recorded too, with
                // whatever arrived.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            if (mode_ == Mode::answer) {
                const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                           " Whatever\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                                           "Connection: close\r\n\r\n1\n";
                ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            } else {
                while (wait_readable(client)) {
                    if (::recv(client, buffer, sizeof buffer, 0) <= 0) break;
                }
            }
            ::close(client);
        }
    }

    Mode mode_;
    int status_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace beaconry::testing
