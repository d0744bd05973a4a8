/*
 * Sends a one-word prompt to an AI provider and judges from the HTTP status whether the key works.
 * verify_api_key trims the base URL, lets is_gemini pick the dialect, builds the matching request
 * and hands it to exchange, which collects the answer. The dialect also decides where the key
 * travels (URL query or Authorization header) and which set of result texts is used. Client errors
 * and body excerpts pass through mask_secrets before they enter a message. Nothing is kept between
 * calls.
 */
#include "services/api_key.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/http.hpp"

namespace halvane::api_key {

namespace {

using namespace std::chrono_literals;

struct Answer {
    long status = 0;
    std::string body;  // decoded text; empty when it could not be read
};

// Sends one request. The error is the client's description when no answer
// arrived; a body that cannot be read is an empty body.
std::expected<Answer, std::string> exchange(http::Client& client, const http::Request& request) {
    std::optional<http::ResponseHead> head;
    std::string raw;
    // Tells a body cut off on purpose from one the transfer lost: after a deliberate stop the
    // bytes gathered so far are still decoded, even if the client reports the stop as an error.
    bool capped = false;
    auto result = client.stream(
        request,
        [&](const http::ResponseHead& h) {
            head = h;
            return http::Next::Read;
        },
        [&](std::string_view chunk) {
            // raw never grows past kMaxBodyBytes, so this subtraction cannot wrap. With 10 bytes
            // of room a 25-byte chunk adds its first 10 and ends the transfer; a chunk of exactly
            // 10 fits and reading goes on.
            size_t room = kMaxBodyBytes - raw.size();
            raw.append(chunk.substr(0, room));
            if (chunk.size() > room) {
                capped = true;
                return false;
            }
            return true;
        });
    // The head, not the result, decides whether there was an answer: a transfer that breaks later
    // still yields its status, so the caller can classify it.
    if (!head) return std::unexpected(result ? std::string() : result.error().text);
    Answer a;
    a.status = head->status;
    if (result || capped) a.body = http::decode_text(raw, head->header("content-type").value_or(""));
    return a;
}

}  // namespace

std::string normalise_base(std::string_view base_url) {
    while (base_url.ends_with("/")) base_url.remove_suffix(1);
    return std::string(base_url);
}

// Expects the output of normalise_base: "x/v1beta/openai" loses its last 7 characters and becomes
// "x/v1beta".
std::string gemini_base(std::string_view normalised) {
    std::string_view b = normalised;
    while (b.ends_with("/openai")) b.remove_suffix(7);
    while (b.ends_with("/openai/")) b.remove_suffix(8);
    return std::string(b);
}

// A case-sensitive match anywhere in the base, not a comparison of host names; without the setting
// no base counts as Gemini.
bool is_gemini(const Settings& settings, std::string_view normalised) {
    auto host = settings.get("GEMINI_API_HOST");
    return host && normalised.find(*host) != std::string_view::npos;
}

std::expected<std::string, std::string> verify_api_key(const Context& ctx, const std::string& base_url,
                                                       const std::string& api_key, const std::string& model_id) {
    http::ClientOptions options;
    options.total_timeout = 30s;
    options.max_body_bytes = kMaxBodyBytes;
    auto client = ctx.http_client(options);
    if (!client) return std::unexpected(fmt::format("HTTP client error: {}", client.error()));

    const std::string base = normalise_base(base_url);
    const bool gemini = is_gemini(ctx.settings, base);
    const char* send_failed = gemini ? "请求失败: {}" : "Request failed: {}";
    // The key goes into a URL or a header line, where a line break would change the request
    // itself.
    if (has_ascii_control(api_key))
        return std::unexpected(fmt::format(fmt::runtime(send_failed), "the API key holds a control character"));

    http::Request request;
    request.method = "POST";
    request.headers.push_back({"Content-Type", "application/json"});
    if (gemini) {
        request.url = fmt::format("{}/models/{}:generateContent?key={}", gemini_base(base), model_id, api_key);
        Json body = {{"contents", Json::array({{{"parts", Json::array({{{"text", "Hi"}}})}}})},
                     {"generationConfig", {{"maxOutputTokens", 5}}}};
        request.body = body.dump();
    } else {
        request.url = base + "/chat/completions";
        Json body = {{"max_tokens", 5},
                     {"messages", Json::array({{{"content", "Hi"}, {"role", "user"}}})},
                     {"model", model_id},
                     {"stream", false}};
        // model_id is the only caller's text in this body, and dump throws when it is not valid
        // UTF-8. The Gemini body holds constants only, so it has no such guard.
        try {
            request.body = body.dump();
        } catch (const std::exception& e) {
            return std::unexpected(fmt::format("JSON serialization error: {}", json_error_text(e)));
        }
        request.headers.push_back({"Authorization", "Bearer " + api_key});
    }

    auto answer = exchange(*client, request);
    if (!answer)
        return std::unexpected(fmt::format(fmt::runtime(send_failed), mask_secrets(answer.error(), {api_key})));

    // A provider may echo the key it refused: the excerpt never shows it.
    const long status = answer->status;
    // Masking comes before cutting: the other way round, a key lying across byte 200 would leave a
    // fragment that no longer matches and would be shown.
    const std::string excerpt = utf8_prefix(mask_secrets(answer->body, {api_key}), kExcerptBytes);
    const bool success = status >= 200 && status <= 299;
    if (gemini) {
        if (success) return (fmt::format("API 验证成功 (HTTP {})", status));
        // Searches the whole body, since the marker may lie beyond the excerpt; a 400 without it
        // gets the general failure text.
        if (status == 400 && answer->body.find("API_KEY_INVALID") != std::string::npos)
            return std::unexpected(fmt::format("API Key 无效 (HTTP {}): {}", status, excerpt));
        if (status == 403) return std::unexpected(fmt::format("API Key 无权限 (HTTP {}): {}", status, excerpt));
        return std::unexpected(fmt::format("API 请求失败 (HTTP {}): {}", status, excerpt));
    }
    if (success) return (fmt::format("API verification successful (HTTP {})", status));
    if (status == 401 || status == 403)
        return std::unexpected(fmt::format("API key invalid or expired (HTTP {}): {}", status, excerpt));
    return std::unexpected(fmt::format("API request failed (HTTP {}): {}", status, excerpt));
}

}  // namespace halvane::api_key
