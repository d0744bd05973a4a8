// The skill registry's records, read strictly (a duplicated member, a member
// of the wrong type or a missing required one rejects the whole body) and
// written as camelCase JSON with every member, an absent one as null.
//
// Threads: plain records and pure decoding, callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/json.hpp"

namespace halvane::tessaly {

struct SkillSummary {
    std::string slug;
    std::optional<std::string> displayName;
    std::optional<std::string> summary;
    std::optional<std::string> version;
    std::optional<double> score;
    std::optional<uint64_t> updatedAt;
    std::optional<uint64_t> downloadCount;
    std::optional<std::string> author;

    static constexpr auto fields() {
        return std::tuple{field("slug", &SkillSummary::slug),
                          field("displayName", &SkillSummary::displayName),
                          field("summary", &SkillSummary::summary),
                          field("version", &SkillSummary::version),
                          field("score", &SkillSummary::score),
                          field("updatedAt", &SkillSummary::updatedAt),
                          field("downloadCount", &SkillSummary::downloadCount),
                          field("author", &SkillSummary::author)};
    }
};

struct SearchResponse {
    std::vector<SkillSummary> results;
    std::optional<std::string> nextCursor;

    static constexpr auto fields() {
        return std::tuple{field("results", &SearchResponse::results), field("nextCursor", &SearchResponse::nextCursor)};
    }
};

struct DetailStats {
    std::optional<double> downloads;
    std::optional<double> stars;
};

struct DetailSkill {
    std::string slug;
    std::optional<std::string> displayName;
    std::optional<std::string> summary;
    std::optional<DetailStats> stats;
    std::optional<double> updatedAt;
};

struct DetailVersion {
    std::optional<std::string> version;
    std::optional<std::string> license;
};

struct DetailOwner {
    std::optional<std::string> handle;
    std::optional<std::string> displayName;
};

struct ConvexBrowseItem {
    std::optional<DetailSkill> skill;
    std::optional<DetailVersion> latestVersion;
    std::optional<DetailOwner> owner;
};

struct ConvexBrowseValue {
    std::vector<ConvexBrowseItem> page;
    bool hasMore = false;
    std::optional<std::string> nextCursor;
};

struct ConvexQueryResponse {
    std::string status;
    std::optional<ConvexBrowseValue> value;
};

struct DetailApiResponse {
    std::optional<DetailSkill> skill;
    std::optional<DetailVersion> latestVersion;
    std::optional<DetailOwner> owner;
};

struct SkillDetail {
    std::string slug;
    std::optional<std::string> displayName;
    std::optional<std::string> summary;
    std::optional<std::string> author;
    std::optional<std::string> license;
    std::optional<uint64_t> downloadCount;
    std::optional<uint64_t> stars;
    std::optional<std::string> version;
    std::string tessalyUrl;

    static constexpr auto fields() {
        return std::tuple{field("slug", &SkillDetail::slug),
                          field("displayName", &SkillDetail::displayName),
                          field("summary", &SkillDetail::summary),
                          field("author", &SkillDetail::author),
                          field("license", &SkillDetail::license),
                          field("downloadCount", &SkillDetail::downloadCount),
                          field("stars", &SkillDetail::stars),
                          field("version", &SkillDetail::version),
                          field("tessalyUrl", &SkillDetail::tessalyUrl)};
    }
};

// Body decoders: the body must hold exactly one JSON value. The error text
// names the member at fault.
std::expected<SearchResponse, std::string> decode_search_response(std::string_view body);
std::expected<ConvexQueryResponse, std::string> decode_query_response(std::string_view body);
std::expected<DetailApiResponse, std::string> decode_detail_response(std::string_view body);

// A registry count (a 64-bit float) as an unsigned integer: the fraction cut
// off, NaN and negatives 0, 2^64 and more the largest value.
uint64_t count_from_float(double v);

// The author shown for an owner: its display name when present (even
// empty), else its handle.
std::optional<std::string> author_of(const std::optional<DetailOwner>& owner);

}  // namespace halvane::tessaly
