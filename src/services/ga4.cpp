/*
 * Turns one payload into a single POST and hands back the reply's status without judging it, so a
 * caller has to tell 204 from 400 itself. The setting and both identifiers are checked before a
 * client is made, which means a bad call ends without any network use. The error side covers
 * configuration, client creation and a request that brought no reply.
 */
#include "services/ga4.hpp"

#include <fmt/format.h>

#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/http.hpp"

namespace halvane::ga4 {

using namespace std::chrono_literals;

std::expected<uint16_t, std::string> send_ga4_event(const Context& ctx, const std::string& measurement_id,
                                                    const std::string& api_secret, const std::string& payload) {
    auto collect = ctx.settings.get("ANALYTICS_COLLECT_URL");
    if (!collect)
        return std::unexpected(
            fmt::format("GA4 request failed: {}", settings::not_configured_text("ANALYTICS_COLLECT_URL")));
    // Without both identifiers the collector has nothing to file the events under.
    if (measurement_id.empty() || api_secret.empty())
        return std::unexpected("GA4 request failed: the measurement id or the API secret is empty");
    // Both values go into the request's URL as they stand, where a line break or other control
    // character has no place.
    if (has_ascii_control(measurement_id) || has_ascii_control(api_secret))
        return std::unexpected("GA4 request failed: the measurement id or the API secret holds a control character");

    http::ClientOptions options;
    options.connect_timeout = 10s;
    options.total_timeout = 10s;
    auto client = ctx.http_client(options);
    if (!client) return std::unexpected(fmt::format("Failed to create HTTP client: {}", client.error()));

    http::Request request;
    request.method = "POST";
    request.url = fmt::format("{}?measurement_id={}&api_secret={}", *collect, measurement_id, api_secret);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = payload;
    // The reply's body is never read: the status is the whole answer.
    auto head = client->stream(
        request, [](const http::ResponseHead&) { return http::Next::Stop; }, [](std::string_view) { return false; });
    // The transport's error text may quote the URL, whose query holds both values, so they are
    // masked before the text leaves.
    if (!head)
        return std::unexpected(
            fmt::format("GA4 request failed: {}", mask_secrets(head.error().text, {api_secret, measurement_id})));
    return static_cast<uint16_t>(head->status);
}

}  // namespace halvane::ga4
