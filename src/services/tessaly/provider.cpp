/*
 * Sends requests to the skill registry and repeats those whose status calls for it.
 * send_with_retry loops over send, which takes an HTTP client from acquire, streams the answer
 * under a size cap and hands the client back through release; with reuse on, idle clients wait in
 * a list that threads share under one mutex. Failure has two levels: a failed request is an error
 * of the call, while an unreadable or oversized body is an error inside the RegistryResponse, next
 * to the status.
 */
#include "services/tessaly/provider.hpp"

#include <cerrno>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"

namespace halvane::tessaly {

namespace {

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

// Slashes are cut first, so an origin "host//" gives the base "host/api/v1". An empty origin
// leaves base_url_ empty, which the skill detail calls report as not configured.
TessalyProvider::TessalyProvider(ProviderConfig config)
    : origin_(without_trailing_slashes(std::move(config.origin))),
      backend_(without_trailing_slashes(std::move(config.backend))),
      reuse_(config.reuse_connections),
      clock_(config.clock ? std::move(config.clock) : real_clock()),
      http_(config.http ? std::move(config.http) : http::ClientFactory(&http::Client::build)),
      extra_ca_file_(std::move(config.extra_ca_file)) {
    if (!origin_.empty()) base_url_ = origin_ + "/api/v1";
}

std::expected<std::unique_ptr<http::Client>, std::string> TessalyProvider::acquire() {
    if (reuse_) {
        // The lock covers only the take from the idle list. A new client is built after it is
        // released, so threads that find the list empty do not wait for each other.
        std::lock_guard lock(mu_);
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return c;
        }
    }
    http::ClientOptions options;
    options.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout);
    options.user_agent = std::string(kClientUserAgent);
    options.extra_ca_file = extra_ca_file_;
    auto client = http_(options);
    if (!client) {
        // Settings that cannot be applied: a plain client, with the same
        // time limit.
        http::ClientOptions plain;
        plain.total_timeout = options.total_timeout;
        plain.extra_ca_file = extra_ca_file_;
        client = http_(plain);
        if (!client) return std::unexpected(client.error());
    }
    return std::make_unique<http::Client>(std::move(*client));
}

void TessalyProvider::release(std::unique_ptr<http::Client> client) {
    if (!reuse_) return;
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(client));
}

std::expected<RegistryResponse, std::string> TessalyProvider::send(const http::Request& request) {
    auto client = acquire();
    if (!client) return std::unexpected(client.error());
    RegistryResponse out;
    std::string body;
    bool over = false;
    const size_t cap = (*client)->options().max_body_bytes;
    auto head = (*client)->stream(
        request,
        [&](const http::ResponseHead& h) {
            // Kept here because a failed stream returns an error instead of a head, and the caller
            // still needs the status beside a body error.
            out.head = h;
            return h.success() ? http::Next::Read : http::Next::Stop;
        },
        [&](std::string_view chunk) {
            // A body of exactly cap bytes still passes; the chunk that would go beyond it is
            // refused whole.
            if (body.size() + chunk.size() > cap) {
                over = true;
                return false;
            }
            body.append(chunk);
            return true;
        });
    // Handed back after success and failure alike. Nothing below may use the client, which is why
    // cap was copied out before.
    release(std::move(*client));
    if (head) {
        out.head = std::move(*head);
        if (out.head.success())
            out.body = std::move(body);
        else
            out.body = std::string();
        return out;
    }
    if (over) {
        out.body = std::unexpected(fmt::format("response body is larger than the limit of {} bytes", cap));
        return out;
    }
    if (head.error().kind == http::ErrorKind::Body) {
        out.body = std::unexpected(head.error().text);
        return out;
    }
    return std::unexpected(head.error().text);
}

ProviderConfig ProviderConfig::from(const Context& ctx) {
    ProviderConfig config;
    config.origin = ctx.settings.get("SKILL_REGISTRY_ORIGIN").value_or("");
    config.backend = ctx.settings.get("SKILL_REGISTRY_BACKEND").value_or("");
    config.clock = ctx.clock;
    config.http = ctx.http;
    config.extra_ca_file = ctx.settings.get("EXTRA_CA_FILE");
    return config;
}

// The context keeps ownership of its provider, so the reference must not outlive it. Without one,
// all callers share a single provider with an empty origin.
TessalyProvider& skill_registry(const Context& ctx) {
    if (ctx.skill_registry) return *ctx.skill_registry;
    // Never destroyed: calls on other threads may still use it at exit.
    static auto* unconfigured = new TessalyProvider(ProviderConfig{});
    return *unconfigured;
}

// Accepts whole seconds with an optional plus sign: "+5" gives 5. The empty text, a lone "+",
// surrounding blanks and an HTTP date give none, so retry_delay falls back to its own schedule.
std::optional<uint64_t> parse_retry_after(std::string_view value) {
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (!(c == '\t' || (u >= 0x20 && u <= 0x7E))) return std::nullopt;
    }
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so n * 10 + d cannot wrap: 18446744073709551615 is still
        // accepted, while the same number ending in 6 is rejected.
        if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::chrono::nanoseconds retry_delay(const http::ResponseHead& head, uint32_t attempt) {
    for (const auto& h : head.headers) {
        if (!iequals_ascii(h.name, "retry-after")) continue;
        // Only the first such header counts.
        if (auto secs = parse_retry_after(h.value)) {
            // Capped while still a plain integer, since a huge count of seconds would overflow
            // once converted to nanoseconds.
            uint64_t capped = std::min<uint64_t>(*secs, static_cast<uint64_t>(kMaxRetryAfter.count()));
            return std::chrono::seconds(capped);
        }
        break;
    }
    // Without a usable header the wait doubles: attempts 1, 2 and 3 give 1 s, 2 s and 4 s. The
    // shift stops at 30 because that delay, about 1.07e18 ns, still fits a signed 64-bit count.
    uint32_t shift = attempt == 0 ? 0 : std::min<uint32_t>(attempt - 1, 30);
    return std::chrono::milliseconds(1000ll << shift);
}

std::string duration_text(std::chrono::nanoseconds d) {
    auto ns = d.count();
    if (ns == 0) return "0ns";
    if (ns % 1'000'000'000 == 0) return fmt::format("{}s", ns / 1'000'000'000);
    if (ns >= 1'000'000'000) return fmt::format("{}s", static_cast<double>(ns) / 1e9);
    if (ns >= 1'000'000) return fmt::format("{}ms", static_cast<double>(ns) / 1e6);
    if (ns >= 1'000) return fmt::format("{}µs", static_cast<double>(ns) / 1e3);
    return fmt::format("{}ns", ns);
}

// The first send is not a retry, so max_retries of 3 allows four sends. Status 429 and anything
// outside 2xx and 4xx is repeated; a request error ends the loop at once. When the retries run
// out, the last response is returned as a value, so callers must check its status themselves.
std::expected<RegistryResponse, std::string> send_with_retry(TessalyProvider& provider, const std::string& url,
                                                             uint32_t max_retries) {
    uint32_t attempt = 0;
    http::Request request;
    request.url = url;
    for (;;) {
        auto response = provider.send(request);
        if (!response) return std::unexpected("请求失败: " + response.error());
        long status = response->head.status;
        if ((status >= 200 && status <= 299) || (status >= 400 && status <= 499 && status != 429)) return response;
        ++attempt;
        if (attempt > max_retries) return response;
        auto delay = retry_delay(response->head, attempt);
        diag(fmt::format("[Tessaly] HTTP {} for {}, retry {}/{} after {}", status, url, attempt, max_retries,
                         duration_text(delay)));
        provider.clock().sleep_for(delay);
    }
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Works on unsigned bytes, because a negative char would index outside kHex. UTF-8 "é"
        // becomes %C3%A9, one escape per byte.
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

void diag(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    // Standard error is unbuffered: one write per line where the system
    // allows it; no standard error, or a closed one, is silently skipped.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace halvane::tessaly
