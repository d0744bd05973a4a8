/*
 * Fetches a skill's record and its readme from the registry. Both calls need a configured origin,
 * send through send_with_retry, and then check in a fixed order: request error, HTTP status, body
 * error. Only after that is the body used, decoded into a SkillDetail in one case, turned into
 * text and stripped of its front matter in the other.
 */
#include "services/tessaly/detail.hpp"

#include "core/settings.hpp"
#include "core/text.hpp"

namespace halvane::tessaly {

std::expected<SkillDetail, std::string> get_skill_detail(TessalyProvider& provider, const std::string& slug) {
    if (provider.base_url().empty()) return std::unexpected(settings::not_configured_text("SKILL_REGISTRY_ORIGIN"));
    // Encoding turns a slash in the slug into %2F, so the slug stays one path segment and cannot
    // change which resource is asked for.
    auto response = send_with_retry(provider, provider.base_url() + "/skills/" + percent_encode(slug), kMaxRetries);
    if (!response) return std::unexpected(response.error());
    if (!response->head.success())
        return std::unexpected("获取详情返回 HTTP " + http::status_text(response->head.status));
    // A success status does not promise a body: send reports a broken or oversized one here,
    // beside the head.
    if (!response->body) return std::unexpected("解析详情失败: " + response->body.error());
    auto decoded = decode_detail_response(*response->body);
    if (!decoded) return std::unexpected("解析详情失败: " + decoded.error());

    // An answer without a skill object is no error: the record then carries the requested slug and
    // otherwise empty skill fields.
    DetailSkill skill = decoded->skill.value_or(DetailSkill{slug, {}, {}, {}, {}});
    SkillDetail d;
    d.slug = skill.slug;
    d.displayName = skill.displayName;
    d.summary = skill.summary;
    if (skill.stats) {
        if (skill.stats->downloads) d.downloadCount = count_from_float(*skill.stats->downloads);
        if (skill.stats->stars) d.stars = count_from_float(*skill.stats->stars);
    }
    d.author = author_of(decoded->owner);
    if (decoded->latestVersion) {
        d.license = decoded->latestVersion->license;
        d.version = decoded->latestVersion->version;
    }
    // The page link carries the slug as the page gave it.
    d.tessalyUrl = provider.origin() + "/skills/" + slug;
    return d;
}

std::expected<std::string, std::string> get_skill_readme(TessalyProvider& provider, const std::string& slug) {
    if (provider.base_url().empty()) return std::unexpected(settings::not_configured_text("SKILL_REGISTRY_ORIGIN"));
    auto response = send_with_retry(
        provider, provider.base_url() + "/skills/" + percent_encode(slug) + "/file?path=SKILL.md", kMaxRetries);
    if (!response) return std::unexpected(response.error());
    if (!response->head.success())
        return std::unexpected("获取 SKILL.md 返回 HTTP " + http::status_text(response->head.status));
    if (!response->body) return std::unexpected("读取响应失败: " + response->body.error());
    std::string text = http::decode_text(*response->body, response->head.header("content-type").value_or(""));
    return strip_front_matter(text);
}

// For "---\nname: x\n---\n\n# Title", the search after the first three dashes finds "\n---" at
// index 8, the rest of the closing line is dropped, then the line feeds, leaving "# Title". A
// block that never closes gives back the whole text, leading white space included. A closing line
// with nothing after it gives the empty text.
std::string strip_front_matter(std::string_view text) {
    // Leading Unicode white space, skipped for the test only.
    std::string_view t = text;
    while (!t.empty()) {
        size_t len = 0;
        auto c = utf8_decode_at(t, 0, len);
        if (!c || !is_unicode_white_space(*c)) break;
        t.remove_prefix(len);
    }
    if (!t.starts_with("---")) return std::string(text);
    std::string_view r = t.substr(3);
    size_t close = r.find("\n---");
    if (close == std::string_view::npos) return std::string(text);
    std::string_view a = r.substr(close + 4);
    size_t eol = a.find('\n');
    a = eol == std::string_view::npos ? std::string_view() : a.substr(eol);
    while (!a.empty() && a.front() == '\n') a.remove_prefix(1);
    return std::string(a);
}

}  // namespace halvane::tessaly
