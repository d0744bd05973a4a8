// The one HTTP layer of the system, over libcurl.
//
// Every request builds its own Client with its own limits, through its call
// context (Context::http_client, platform/context.hpp), whose factory a test
// may replace (preset options, or a fake Transport instead of the network).
// The layer:
// - accepts only http and https addresses (every hop of a redirect chain);
// - follows redirects itself, at most `max_redirects` in a row, dropping
//   credentials when a redirect leaves the origin;
// - takes proxies from the environment (http_proxy, https_proxy, all_proxy,
//   no_proxy) but always talks to loopback addresses directly;
// - always verifies TLS peers and host names; `extra_ca_file` adds a PEM
//   file of further trusted authorities (the setting EXTRA_CA_FILE, filled in
//   by Context::http_client; used by the tests);
// - refuses header names and values that carry CR, LF or NUL;
// - reads bodies into memory only up to a cap, and streams them otherwise.
// Time limits are exact: a zero limit strikes at once, it never means "none".
// Error texts never carry the request's address (it may hold a secret).
//
// Threads: a Client serves one request at a time on one thread; separate
// Clients may run on any threads at once. The free functions are pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::http {

inline constexpr std::string_view kMacChromeUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";
inline constexpr std::string_view kWindowsChromeUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";

inline constexpr size_t kDefaultMaxBodyBytes = 32u * 1024 * 1024;

inline constexpr std::chrono::milliseconds kDefaultTotalTimeout{60'000};
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{15'000};

struct ClientOptions {
    // Whole request: connection, every redirect hop, headers and body. A
    // client that must wait longer (a large download) sets its own where it
    // is made; nullopt (no limit at all) is never a default.
    std::optional<std::chrono::milliseconds> total_timeout = kDefaultTotalTimeout;
    // Connection set-up of each hop (within the whole request's limit).
    std::optional<std::chrono::milliseconds> connect_timeout = kDefaultConnectTimeout;
    // Redirects followed in a row; one more is an error. 0: none followed
    // (a redirect response is then the final response).
    unsigned max_redirects = 10;
    bool follow_redirects = true;
    // No User-Agent header unless set.
    std::optional<std::string> user_agent;
    // Cap of bodies read into memory.
    size_t max_body_bytes = kDefaultMaxBodyBytes;
    // A PEM file of authorities trusted on top of the system's.
    std::optional<std::string> extra_ca_file = std::nullopt;
};

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";  // GET, HEAD, POST, PUT, DELETE, PATCH
    std::string url;
    // Sent after the default "Accept: */*"; a header named Accept here
    // replaces the default.
    std::vector<Header> headers;
    // Sent with no Content-Type header unless `headers` names one.
    std::optional<std::string> body;
};

struct ResponseHead {
    long status = 0;
    std::vector<Header> headers;
    std::optional<uint64_t> content_length;  // the announced length, when stated
    std::string url;                         // address of the final hop
    unsigned redirects = 0;                  // redirects followed to get here

    bool success() const { return status >= 200 && status <= 299; }
    // The last value of the named header (case-insensitive), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
};

struct Response {
    ResponseHead head;
    std::string body;
};

enum class ErrorKind {
    NoResponse,  // no final response head: address, connection, TLS, redirects, time limit
    Body,        // the head arrived but reading the body failed (time limit included)
    Stopped,     // a callback of the caller asked to stop (the caller knows why)
};

struct Error {
    ErrorKind kind;
    std::string text;
};

// What to do once the final response head has arrived.
enum class Next { Read, Stop };

using HeadFn = std::function<Next(const ResponseHead&)>;
// Receives the body in arrival order; false stops the transfer.
using ChunkFn = std::function<bool(std::string_view)>;

// What a client sends its requests through instead of the network (tests'
// fakes). It gets each request after the client's checks of its method,
// headers and address, with the client's options.
class Transport {
public:
    virtual ~Transport() = default;
    virtual std::expected<ResponseHead, Error> stream(const ClientOptions& options, const Request& request,
                                                      const HeadFn& on_head, const ChunkFn& on_chunk) = 0;
};

class Client {
public:
    // A client over the network. Fails with the client's error text (e.g. an
    // unreadable extra CA file).
    static std::expected<Client, std::string> build(ClientOptions options);
    // A client that sends through `transport`.
    static Client over(ClientOptions options, std::unique_ptr<Transport> transport);

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // Streams one request. `on_head` sees the final response head and
    // decides whether its body is read; when it answers Stop the call
    // answers the head (no error). Body chunks go to `on_chunk`.
    std::expected<ResponseHead, Error> stream(const Request& request, const HeadFn& on_head, const ChunkFn& on_chunk);

    // Sends one request and reads the body into memory (up to the cap) when
    // `read_body(head)` is true; by default only for a success status.
    std::expected<Response, Error> fetch(const Request& request,
                                         const std::function<bool(const ResponseHead&)>& read_body = {});

    const ClientOptions& options() const;

private:
    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Builds the client for one request of a service, from the options the
// service asks for: Client::build, or a test's stand-in (preset options, a
// fake transport).
using ClientFactory = std::function<std::expected<Client, std::string>(ClientOptions)>;

// "404 Not Found"; a code without a standard phrase: "599 <unknown status code>".
std::string status_text(long status);
// The standard reason phrase, or nullopt.
std::optional<std::string_view> reason_phrase(long status);

// Checks an address: only http and https with a host are accepted.
// Answers the error text when it is refused.
std::optional<std::string> check_url(std::string_view url);

// True for localhost, *.localhost, 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// Decodes a text body: a byte-order mark (UTF-8, UTF-16LE, UTF-16BE) wins
// and is removed; else the charset parameter of `content_type`; else UTF-8.
// Undecodable bytes become U+FFFD.
std::string decode_text(std::string_view body, std::string_view content_type);

}  // namespace halvane::http
