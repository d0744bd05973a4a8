/*
 * Answers a skill query as one SearchResponse, whichever of two registry services supplied it.
 * tessaly_search chooses: text goes to search_skills, whose REST answer already has that shape,
 * and a blank query goes to browse_skills, whose catalogue items are flattened by
 * summary_from_browse_item. The REST path retries through send_with_retry, while the catalogue
 * query is sent once and leaves recovery to the fall-back in tessaly_search.
 */
#include "services/tessaly/search.hpp"

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

namespace halvane::tessaly {

std::string browse_request_body(uint32_t limit, const std::optional<std::string>& cursor,
                                const BrowseOptions& options) {
    // BrowseArgs is written with its keys sorted; Json keeps them so.
    Json args = Json::object();
    if (cursor) args["cursor"] = *cursor;
    args["dir"] = "desc";
    args["highlightedOnly"] = options.highlightedOnly;
    args["nonSuspiciousOnly"] = options.nonSuspiciousOnly;
    args["numItems"] = limit;
    args["sort"] = std::string(wire_text(options.sort));
    OJson req = OJson::object();
    req["path"] = "skills:listPublicPageV4";
    req["format"] = "convex_encoded_json";
    // Dumping and parsing moves the arguments from Json to OJson in their sorted order. With limit
    // 24, default options and no cursor the one array element is
    // {"dir":"desc","highlightedOnly":false,"nonSuspiciousOnly":false,"numItems":24,"sort":"downloads"}.
    req["args"] = OJson::array({OJson::parse(args.dump())});
    return to_compact(req);
}

std::expected<SearchResponse, std::string> search_skills(TessalyProvider& provider, const std::string& query,
                                                         uint32_t limit, const std::optional<std::string>& cursor) {
    if (provider.base_url().empty()) return std::unexpected(settings::not_configured_text("SKILL_REGISTRY_ORIGIN"));
    // Encoding keeps the query inside its parameter: "a&b" is sent as q=a%26b, where a bare &
    // would start a new one.
    std::string url = fmt::format("{}/search?q={}&limit={}", provider.base_url(), percent_encode(query), limit);
    if (cursor) url += "&cursor=" + percent_encode(*cursor);
    auto response = send_with_retry(provider, url, kMaxRetries);
    if (!response) return std::unexpected(response.error());
    // The status comes first because the body of a failed response is left empty, and decoding it
    // would report a parse error in place of the HTTP status.
    if (!response->head.success())
        return std::unexpected("搜索请求返回 HTTP " + http::status_text(response->head.status));
    if (!response->body) return std::unexpected("解析搜索结果失败: " + response->body.error());
    auto decoded = decode_search_response(*response->body);
    if (!decoded) return std::unexpected("解析搜索结果失败: " + decoded.error());
    return decoded;
}

std::optional<SkillSummary> summary_from_browse_item(const ConvexBrowseItem& item) {
    // Without a skill there is no slug, the one member a summary must have, so the item is skipped
    // and the page can come back shorter than the registry sent it.
    if (!item.skill) return std::nullopt;
    const DetailSkill& s = *item.skill;
    SkillSummary out;
    out.slug = s.slug;
    out.displayName = s.displayName;
    out.summary = s.summary;
    if (item.latestVersion) out.version = item.latestVersion->version;
    // The catalogue gives floats and a summary holds integers: 1234.0 becomes 1234. The score
    // stays empty, as a catalogue item has none.
    if (s.updatedAt) out.updatedAt = count_from_float(*s.updatedAt);
    if (s.stats && s.stats->downloads) out.downloadCount = count_from_float(*s.stats->downloads);
    out.author = author_of(item.owner);
    return out;
}

std::expected<SearchResponse, std::string> browse_skills(TessalyProvider& provider, uint32_t limit,
                                                         const std::optional<std::string>& cursor,
                                                         const BrowseOptions& options) {
    if (provider.backend().empty()) return std::unexpected(settings::not_configured_text("SKILL_REGISTRY_BACKEND"));
    http::Request request;
    request.method = "POST";
    request.url = provider.backend() + "/api/query";
    request.headers = {
        {"Accept", "*/*"},
        {"Accept-Language", std::string(kAcceptLanguage)},
        {"Convex-Client", "npm-1.34.1"},
        {"DNT", "1"},
        {"Origin", provider.origin()},
        {"Referer", provider.origin() + "/"},
        {"User-Agent", std::string(kBrowserUserAgent)},
        {"Content-Type", "application/json"},
    };
    request.body = browse_request_body(limit, cursor, options);
    auto response = provider.send(request);
    if (!response) return std::unexpected("浏览请求失败: " + response.error());
    if (!response->head.success())
        return std::unexpected("浏览请求返回 HTTP " + http::status_text(response->head.status));
    if (!response->body) return std::unexpected("解析浏览结果失败: " + response->body.error());
    auto decoded = decode_query_response(*response->body);
    if (!decoded) return std::unexpected("解析浏览结果失败: " + decoded.error());
    if (decoded->status != "success") return std::unexpected("Convex API 返回非 success 状态");
    if (!decoded->value) return std::unexpected("浏览结果为空");
    SearchResponse out;
    for (const auto& item : decoded->value->page)
        if (auto s = summary_from_browse_item(item)) out.results.push_back(std::move(*s));
    // A cursor sent along with the last page is dropped, so a caller that pages until nextCursor
    // is empty stops.
    if (decoded->value->hasMore) out.nextCursor = decoded->value->nextCursor;
    return out;
}

std::expected<SearchResponse, std::string> tessaly_search(TessalyProvider& provider, const std::string& query,
                                                          uint32_t limit, const std::optional<std::string>& cursor,
                                                          const BrowseOptions& options) {
    // Trimming only decides the route; the query is sent as given, outer spaces included.
    if (!trim_unicode_space(query).empty()) return search_skills(provider, query, limit, cursor);
    auto browsed = browse_skills(provider, limit, cursor, options);
    if (browsed) return browsed;
    diag("[SkillMarket] Convex browse failed, falling back to REST: " + browsed.error());
    // The cursor and the options are left out, so the fall-back asks for the first page. A backend
    // that is not configured also leads here.
    auto fallback = search_skills(provider, "search", limit, std::nullopt);
    if (fallback) return fallback;
    // The second error is dropped, so a blank query never answers with an error.
    return SearchResponse{};
}

}  // namespace halvane::tessaly
