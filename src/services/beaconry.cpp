/*
 * Posts a signed event report and turns the server's reply into one 32-bit number. send_beaconry
 * has report_body build the JSON; that calls compute_sig_k, which digests the text from
 * signature_input. The reply is decoded to text and read by parse_answer. A failed digest leaves
 * as an exception, while settings, transport and parse failures come back as error texts.
 */
#include "services/beaconry.hpp"

#include <openssl/evp.h>

#include <charconv>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/settings.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "platform/http.hpp"

namespace halvane::beaconry {

using namespace std::chrono_literals;

// The order is part of the signature: v "1.2", a 3, p "x", m 4 gives "1.23x4".
std::string signature_input(const Report& r) {
    return fmt::format("{}{}{}{}", r.v, r.a, r.p, r.m);
}

std::string compute_sig_k(const Report& report) {
    const std::string input = signature_input(report);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(input.data(), input.size(), md, &len, EVP_md5(), nullptr) != 1 || len != 16)
        throw std::runtime_error("MD5 is not available");
    // 16 digest bytes make 32 hex digits; the middle 16 kept here stand for bytes 4 to 11.
    return to_hex(md, len).substr(8, 16);
}

std::string report_body(const Report& r) {
    Json body = {{"v", r.v}, {"a", r.a}, {"u", r.u}, {"p", r.p}, {"m", r.m}, {"k", compute_sig_k(r)}};
    return body.dump();
}

std::optional<int32_t> parse_answer(std::string_view text) {
    std::string_view s = trim_unicode_space(text);
    bool negative = false;
    // One sign at most is taken off, so "+-5" fails the digit check below and a lone "-" counts as
    // empty.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    // Accumulate as a negative number so that the minimum fits.
    int64_t value = 0;
    for (char c : s) {
        value = value * 10 - (c - '0');
        // Checked after each digit, so a long run of digits stops here before the 64-bit value can
        // overflow.
        if (value < INT32_MIN) return std::nullopt;
    }
    if (!negative) {
        value = -value;
        // "2147483648" gets through the loop as -2147483648 and is refused here; with a "-" in
        // front it is the valid minimum.
        if (value > INT32_MAX) return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::expected<int32_t, std::string> send_beaconry(const Context& ctx, const std::string& endpoint,
                                                  const Report& report) {
    const std::string body = report_body(report);
    auto base = ctx.settings.get("EVENT_REPORT_URL");
    if (!base) return std::unexpected(settings::not_configured_text("EVENT_REPORT_URL"));
    std::string_view origin = *base;
    while (origin.ends_with('/')) origin.remove_suffix(1);

    http::ClientOptions options;
    options.connect_timeout = 8s;
    options.total_timeout = 8s;
    options.max_body_bytes = kMaxAnswerBytes;
    auto client = ctx.http_client(options);
    if (!client) return std::unexpected(fmt::format("Failed to create HTTP client: {}", client.error()));

    http::Request request;
    request.method = "POST";
    request.url = fmt::format("{}/api/{}", origin, endpoint);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body;
    // The callback accepts every head and the status is not looked at later either: the body alone
    // decides the outcome.
    auto response = client->fetch(request, [](const http::ResponseHead&) { return true; });
    if (!response) {
        if (response.error().kind == http::ErrorKind::NoResponse)
            return std::unexpected(fmt::format("Request failed: {}", response.error().text));
        return std::unexpected(fmt::format("Failed to read response: {}", response.error().text));
    }
    std::string text = http::decode_text(response->body, response->head.header("content-type").value_or(""));
    if (auto n = parse_answer(text)) return *n;
    return std::unexpected(fmt::format("Failed to parse response: {}", text));
}

}  // namespace halvane::beaconry
