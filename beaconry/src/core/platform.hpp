// What the report core needs of the system: an MD5 digest, one HTTP exchange
// and a place for log lines. Each build (Windows DLL, POSIX test library, test
// doubles) supplies its own implementation.
#pragma once

#include <cstddef>

namespace beaconry {

// The steps of an HTTP exchange, in the order the transport takes them. A
// failure is reported with the step that failed and the system's error code.
enum class Step { none, open_session, connect, open_request, send, receive };

enum class Method { post, get };

struct Timeouts {
    int resolve_ms;
    int connect_ms;
    int send_ms;
    int receive_ms;
};

struct Request {
    Method method;
    const char16_t* host;  // host name, no scheme and no port
    unsigned short port;
    bool secure;                // TLS
    const char16_t* path;       // request path, query included
    const char* user_agent;     // ASCII
    const char* extra_headers;  // ASCII header lines ending in CRLF, or nullptr
    const char* body;           // nullptr for no body
    std::size_t body_length;
    Timeouts timeouts;
};

struct Response {
    Step failed = Step::none;  // Step::none: a response arrived
    unsigned long error = 0;   // the system's error code of the failed step
    unsigned long status = 0;  // HTTP status when a response arrived
};

class Platform {
public:
    virtual ~Platform() = default;
    // Writes the 16-byte MD5 digest of data; false when it cannot be computed.
    virtual bool md5(const unsigned char* data, std::size_t length, unsigned char digest[16]) = 0;
    // Takes the exchange as far as a response's status line and headers and
    // releases everything it opened before returning.
    virtual Response exchange(const Request& request) = 0;
    // One finished log line (UTF-8, at most 2,047 bytes, no line break).
    virtual void log(const char* line) = 0;
};

}  // namespace beaconry
