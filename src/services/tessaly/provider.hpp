// The skill-registry client: a provider that holds the registry's addresses
// and a pool of HTTP clients for every registry request. The program's
// context holds one (`Context::skill_registry`, built by program_context from
// the context's settings, clock and HTTP factory); a test puts its own into
// the context it calls with. A client goes back to the pool after each request with its
// connections open, so successive requests reuse them (concurrent requests
// take further clients from the pool).
//
// Addresses come from the settings SKILL_REGISTRY_ORIGIN (the registry's web
// origin; the REST API lives under <origin>/api/v1) and SKILL_REGISTRY_BACKEND
// (the backend origin with the catalogue query and the archive download).
//
// Diagnostics of the skill commands go to standard error, one whole line per
// write, never to the log file.
//
// Threads: any thread; the client pool is shared under its lock, each request
// holds its own client; send_with_retry sleeps on the provider's clock
// between attempts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "platform/context.hpp"
#include "platform/http.hpp"

namespace halvane::tessaly {

inline constexpr std::string_view kClientUserAgent = "Halvane/1.0";
inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr uint32_t kMaxRetries = 3;
// A server-given "retry-after" wait longer than this is cut to it.
inline constexpr std::chrono::seconds kMaxRetryAfter{60};

// The browser-like identity of the backend requests (catalogue query and
// archive download).
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/146.0.0.0 "
    "Safari/537.36 Edg/146.0.0.0";
inline constexpr std::string_view kAcceptLanguage = "zh-CN,zh;q=0.9,en-US;q=0.8,en;q=0.7";

// A response of the registry: the head, and the body read whole for a
// success status (empty otherwise), or the text of why reading it failed.
struct RegistryResponse {
    http::ResponseHead head;
    std::expected<std::string, std::string> body;
};

struct ProviderConfig {
    std::string origin;   // the registry's web origin; empty: not configured
    std::string backend;  // the backend origin; empty: not configured
    // Keep connections for reuse between requests (off only for comparisons).
    bool reuse_connections = true;
    // The clock the retry waits run on.
    std::shared_ptr<const Clock> clock = real_clock();
    // Builds the pooled clients (a test's stand-in: preset options, a fake
    // transport), with `extra_ca_file` as further trusted authorities.
    http::ClientFactory http = &http::Client::build;
    std::optional<std::string> extra_ca_file = std::nullopt;

    // The addresses from the context's settings, its clock and HTTP factory.
    static ProviderConfig from(const Context& ctx);
};

class TessalyProvider {
public:
    explicit TessalyProvider(ProviderConfig config);
    TessalyProvider(const TessalyProvider&) = delete;
    TessalyProvider& operator=(const TessalyProvider&) = delete;

    // The registry's web origin and the backend origin, each without a
    // trailing '/'; empty when not configured.
    const std::string& origin() const { return origin_; }
    const std::string& backend() const { return backend_; }
    // <origin>/api/v1 (empty when the origin is not configured).
    const std::string& base_url() const { return base_url_; }
    const Clock& clock() const { return *clock_; }

    // Sends one request on a pooled client (built on first need by the
    // configured factory with the registry settings: 30 s for the whole request, user agent
    // "Halvane/1.0"; a client with default settings when those cannot be
    // applied). Fails only when no response head arrived.
    std::expected<RegistryResponse, std::string> send(const http::Request& request);

private:
    std::expected<std::unique_ptr<http::Client>, std::string> acquire();
    void release(std::unique_ptr<http::Client> client);

    std::string origin_;
    std::string backend_;
    std::string base_url_;
    bool reuse_;
    std::shared_ptr<const Clock> clock_;
    http::ClientFactory http_;
    std::optional<std::string> extra_ca_file_;
    std::mutex mu_;
    std::vector<std::unique_ptr<http::Client>> idle_;
};

// The context's provider; a context without one answers as a registry that
// is not configured.
TessalyProvider& skill_registry(const Context& ctx);

// A GET of `url` that retries 429 and every status outside 200-499 up to
// `max_retries` times, after the server's "retry-after" seconds (capped at
// kMaxRetryAfter) or 1 s, 2 s, 4 s, ... on the provider's clock. A transport
// failure answers "请求失败: {}" at once. Otherwise the final response (any
// status) with its body.
std::expected<RegistryResponse, std::string> send_with_retry(TessalyProvider& provider, const std::string& url,
                                                             uint32_t max_retries);

// The delay before retry number `attempt` (1-based) for a response head.
std::chrono::nanoseconds retry_delay(const http::ResponseHead& head, uint32_t attempt);
// "retry-after" as whole seconds: an optional '+', then decimal digits
// fitting 64 bits; nullopt for every other form.
std::optional<uint64_t> parse_retry_after(std::string_view value);
// A delay as the diagnostics write it: "7s", "0ns", "1.5s".
std::string duration_text(std::chrono::nanoseconds d);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// Writes one diagnostic line (a line feed is added) to standard error.
void diag(std::string_view line);

}  // namespace halvane::tessaly
