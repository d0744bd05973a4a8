// The POSIX build of the report library: MD5 from OpenSSL, a plain-HTTP
// transport over BSD sockets with poll() time-outs, and log lines on standard
// error (or a test's sink). It exists so that the report core can be tested
// natively, end to end against a loopback server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "beaconry.h"
#include "core/report.hpp"
#include "core/text.hpp"
#include "posix/test_hooks.h"

namespace {

std::atomic<int> g_http_port{0};
std::atomic<int> g_https_port{0};
std::atomic<int> g_timeout_divisor{1};

// Guards the sink and its context as a pair. log holds it while the sink runs, so a sink must not
// send a report or set another sink: the mutex is not recursive.
std::mutex g_sink_mutex;
void (*g_sink)(const char*, void*) = nullptr;
void* g_sink_context = nullptr;

// Shortens the time-outs for tests: 3000 ms with divisor 10 is 300 ms. A divisor above the value
// gives 0, which makes poll return at once.
int scaled(int ms) {
    const int divisor = g_timeout_divisor.load();
    return divisor > 1 ? ms / divisor : ms;
}

// Writes the request through a small buffer, waiting at most the send
// time-out for the socket to take each piece.
class SocketWriter {
public:
    // Borrows the socket; exchange closes it. A failure is remembered, so the pieces can be
    // written without checks, but the caller must end with flush to send the rest and learn the
    // outcome.
    SocketWriter(int fd, int timeout_ms) : fd_(fd), timeout_ms_(timeout_ms) {}

    void put(char c) {
        // The result may be dropped here because failed_ stays set for the final flush. flush
        // empties the buffer even after a failure, so the store below stays in bounds.
        if (length_ == sizeof buffer_) flush();
        buffer_[length_++] = c;
    }
    void text(const char* s) {
        while (*s) put(*s++);
    }
    void bytes(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) put(data[i]);
    }
    // The request target: UTF-8, with bytes that may not stand in a request
    // line (non-ASCII, controls, space) percent-encoded.
    void target(const char16_t* path) {
        static const char digits[] = "0123456789ABCDEF";
        char utf8[8];
        for (const char16_t* p = path; *p;) {
            // Holds one character and its NUL, two units for a surrogate pair, so that
            // utf16_to_utf8 converts the path piece by piece without a buffer for all of it. A
            // lone surrogate comes out as %EF%BF%BD.
            char16_t unit[3] = {*p, 0, 0};
            if (*p >= 0xD800 && *p <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
                unit[1] = p[1];
                ++p;
            }
            ++p;
            beaconry::utf16_to_utf8(unit, utf8, sizeof utf8);
            for (const unsigned char* b = reinterpret_cast<const unsigned char*>(utf8); *b; ++b) {
                // "%" lies inside the permitted range, so escapes already made by Utf16Builder,
                // such as %20, pass through and are not encoded twice.
                if (*b <= 0x20 || *b >= 0x7F) {
                    put('%');
                    put(digits[*b >> 4]);
                    put(digits[*b & 0x0F]);
                } else {
                    put(static_cast<char>(*b));
                }
            }
        }
    }
    // Sends what is buffered; false (with errno set) when the socket failed.
    bool flush() {
        std::size_t sent = 0;
        while (!failed_ && sent < length_) {
            pollfd pfd{fd_, POLLOUT, 0};
            // The time-out starts anew with every wait, so it limits each pause and not the whole
            // request.
            const int ready = poll(&pfd, 1, timeout_ms_);
            if (ready == 0) {
                fail(ETIMEDOUT);
                break;
            }
            if (ready < 0) {
                if (errno == EINTR) continue;
                fail(errno);
                break;
            }
            // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error instead of a
            // SIGPIPE that could end the process. send may take fewer bytes than offered, hence
            // the loop.
            const ssize_t n = ::send(fd_, buffer_ + sent, length_ - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                fail(errno);
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        length_ = 0;
        return !failed_;
    }
    int error() const { return error_; }

private:
    void fail(int error) {
        failed_ = true;
        error_ = error;
    }
    int fd_;
    int timeout_ms_;
    char buffer_[1024];
    std::size_t length_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

class PosixPlatform final : public beaconry::Platform {
public:
    bool md5(const unsigned char* data, std::size_t length, unsigned char digest[16]) override {
        unsigned int size = 0;
        // Checks the size as well as the result. If OpenSSL does not provide MD5, this is false
        // and send_report returns -2.
        return EVP_Digest(data, length, digest, &size, EVP_md5(), nullptr) == 1 && size == 16;
    }

    void log(const char* line) override {
        std::lock_guard<std::mutex> lock(g_sink_mutex);
        if (g_sink) {
            g_sink(line, g_sink_context);
        } else {
            std::fprintf(stderr, "%s\n", line);
        }
    }

    beaconry::Response exchange(const beaconry::Request& request) override {
        using beaconry::Step;
        beaconry::Response response;

        // Like WinHttpConnect, "connecting" only takes the host; the socket is
        // opened when the request is sent.
        char host[256];
        if (beaconry::utf16_to_utf8(request.host, host, sizeof host) < 0) return failure(Step::connect, ENAMETOOLONG);
        // This transport has no TLS, so a secure request is refused before a socket is opened and
        // the report returns -1.
        if (request.secure) return failure(Step::open_request, EPROTONOSUPPORT);

        const int fd = open_socket(host, request, &response);
        if (fd < 0) return response;

        // From here on both ways out must close fd.
        SocketWriter writer(fd, scaled(request.timeouts.send_ms));
        writer.text(request.method == beaconry::Method::post ? "POST " : "GET ");
        writer.target(request.path);
        writer.text(" HTTP/1.1\r\nHost: ");
        writer.text(host);
        writer.text("\r\nUser-Agent: ");
        writer.text(request.user_agent);
        // Asks the server to close after its response, which receive accepts as an end of input.
        writer.text("\r\nConnection: close\r\n");
        // The extra lines bring their own CRLF; a missing one would run into the next header.
        if (request.extra_headers) writer.text(request.extra_headers);
        if (request.body) {
            char length[32];
            std::snprintf(length, sizeof length, "Content-Length: %zu\r\n", request.body_length);
            writer.text(length);
        }
        // The blank line ends the headers, so it must follow Content-Length and precede the body.
        writer.text("\r\n");
        if (request.body) writer.bytes(request.body, request.body_length);
        if (!writer.flush()) {
            ::close(fd);
            // The writer saved the error when it happened, so the close above cannot change it.
            return failure(Step::send, writer.error());
        }

        response = receive(fd, scaled(request.timeouts.receive_ms));
        ::close(fd);
        return response;
    }

private:
    static beaconry::Response failure(beaconry::Step step, int error) {
        beaconry::Response response;
        response.failed = step;
        response.error = static_cast<unsigned long>(error);
        return response;
    }

    // Resolves and connects (the send step, as with WinHTTP); -1 with the
    // failure in *response.
    static int open_socket(const char* host, const beaconry::Request& request, beaconry::Response* response) {
        // sockaddr_storage has room for IPv4 and IPv6 addresses alike.
        sockaddr_storage address{};
        socklen_t address_length = 0;
        const int loopback_port = g_http_port.load();
        // In loopback mode the host name is not resolved; it still appears in the Host header.
        if (loopback_port > 0) {
            sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const int port = request.port == beaconry::kHttpsPort ? g_https_port.load() : loopback_port;
            in->sin_port = htons(static_cast<unsigned short>(port));
            address_length = sizeof(sockaddr_in);
        } else {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            char port[8];
            std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(request.port));
            addrinfo* found = nullptr;
            // getaddrinfo returns its own codes rather than errno values, so a failed lookup is
            // reported as EHOSTUNREACH.
            if (getaddrinfo(host, port, &hints, &found) != 0 || !found) {
                *response = failure(beaconry::Step::send, EHOSTUNREACH);
                return -1;
            }
            // Copied before freeaddrinfo releases the list. The first address found is the one
            // tried.
            std::memcpy(&address, found->ai_addr, found->ai_addrlen);
            address_length = found->ai_addrlen;
            freeaddrinfo(found);
        }

        // Non-blocking, so that connect returns at once and poll can limit the wait; later sends
        // and receives rely on poll in the same way. SOCK_CLOEXEC keeps the descriptor out of
        // programs started by exec.
        const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            *response = failure(beaconry::Step::send, errno);
            return -1;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), address_length) != 0 && errno != EINPROGRESS) {
            *response = failure(beaconry::Step::send, errno);
            ::close(fd);
            return -1;
        }
        pollfd pfd{fd, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&pfd, 1, scaled(request.timeouts.connect_ms));
        } while (ready < 0 && errno == EINTR);
        // A refused connection also makes the socket ready, so poll alone does not prove success.
        // SO_ERROR gives the outcome: 0 when connected, ECONNREFUSED for instance when not.
        int error = 0;
        socklen_t error_length = sizeof error;
        if (ready == 0) {
            error = ETIMEDOUT;
        } else if (ready < 0) {
            error = errno;
        } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) {
            error = errno;
        }
        if (error != 0) {
            *response = failure(beaconry::Step::send, error);
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Reads up to the end of the response headers and takes the status code.
    static beaconry::Response receive(int fd, int timeout_ms) {
        char head[4096];
        std::size_t length = 0;
        for (;;) {
            // Reading ends when the data received so far ends in a blank line, when the buffer is
            // full or when the server closes. A full buffer is no error, as the status line stands
            // at its front.
            if (length >= 4 && std::memcmp(head + length - 4, "\r\n\r\n", 4) == 0) break;
            if (length == sizeof head) break;
            pollfd pfd{fd, POLLIN, 0};
            const int ready = poll(&pfd, 1, timeout_ms);
            if (ready == 0) return failure(beaconry::Step::receive, ETIMEDOUT);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return failure(beaconry::Step::receive, errno);
            }
            const ssize_t n = ::recv(fd, head + length, sizeof head - length, 0);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return failure(beaconry::Step::receive, errno);
            }
            if (n == 0) break;
            length += static_cast<std::size_t>(n);
        }
        // "HTTP/1.1 200 ..."
        if (length < 12 || std::memcmp(head, "HTTP/", 5) != 0) {
            return failure(beaconry::Step::receive, length == 0 ? ECONNRESET : EPROTO);
        }
        const char* space = static_cast<const char*>(std::memchr(head, ' ', length));
        // Makes sure that the three digits lie within the bytes received: in "HTTP/1.1 200" the
        // space is at 8, and 8 + 4 = 12 just fits.
        if (!space || space + 4 > head + length) return failure(beaconry::Step::receive, EPROTO);
        unsigned long status = 0;
        for (int i = 1; i <= 3; ++i) {
            const char c = space[i];
            if (c < '0' || c > '9') return failure(beaconry::Step::receive, EPROTO);
            // 204 builds up as 2, 20, 204.
            status = status * 10 + static_cast<unsigned long>(c - '0');
        }
        // failed keeps its default Step::none, so an error status such as 500 still counts as an
        // answer.
        beaconry::Response response;
        response.status = status;
        return response;
    }
};

}  // namespace

extern "C" {

// Exported even when the library is built with hidden symbols. The platform object has no members,
// so creating one per call costs nothing and carries nothing over.
__attribute__((visibility("default"))) int SendReport(const char16_t* host, const char16_t* apiPath,
                                                      const char16_t* version, const char16_t* nivid,
                                                      const char16_t* channelId, int eventMode, int appId) {
    PosixPlatform platform;
    return beaconry::send_report(platform, host, apiPath, version, nivid, channelId, eventMode, appId);
}

__attribute__((visibility("default"))) int SendSemInstallReport(const char16_t* host, const char16_t* apiPath,
                                                                const char16_t* version, const char16_t* nivid,
                                                                const char16_t* uid, const char16_t* ouid,
                                                                const char16_t* bdid, int aid, int https) {
    PosixPlatform platform;
    return beaconry::send_sem_install_report(platform, host, apiPath, version, nivid, uid, ouid, bdid, aid, https);
}

__attribute__((visibility("default"))) void beaconry_test_loopback(int http_port, int https_port, int timeout_divisor) {
    g_https_port.store(https_port);
    g_timeout_divisor.store(timeout_divisor < 1 ? 1 : timeout_divisor);
    // Stored last because a positive port switches loopback mode on: a call that sees it also
    // finds the other two settings in place. Zero switches back to normal resolution.
    g_http_port.store(http_port);
}

// Waits for a log call in progress, so once this returns the former sink and context are no longer
// in use. A null sink sends the lines to standard error again.
__attribute__((visibility("default"))) void beaconry_test_log_sink(void (*sink)(const char*, void*), void* context) {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    g_sink = sink;
    g_sink_context = context;
}

}  // extern "C"
