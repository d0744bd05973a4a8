// Skill search (the registry's REST search) and browsing (one catalogue
// query to the registry backend, with a REST fall-back and, failing that,
// an empty page).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "services/tessaly/provider.hpp"
#include "services/tessaly/records.hpp"

namespace halvane::tessaly {

inline constexpr uint32_t kDefaultPageSize = 24;

enum class SortField { Downloads, Stars, UpdatedAt };

struct BrowseOptions {
    SortField sort = SortField::Downloads;
    bool highlightedOnly = false;
    bool nonSuspiciousOnly = false;
};

std::string_view sort_text(SortField f);
// The sort field of a text ("downloads", "stars", "updatedAt", exactly).
std::optional<SortField> sort_from_text(std::string_view text);

// Reads the page's options object: every member optional, other keys
// ignored; a member of another type (null included) or an unknown sort
// text is an error naming the member.
std::expected<BrowseOptions, std::string> browse_options_from_json(const Json& v);

// The catalogue query's body: {"path", "format", "args": [BrowseArgs]}.
std::string browse_request_body(uint32_t limit, const std::optional<std::string>& cursor, const BrowseOptions& options);

std::expected<SearchResponse, std::string> search_skills(TessalyProvider& provider, const std::string& query,
                                                         uint32_t limit, const std::optional<std::string>& cursor);

std::expected<SearchResponse, std::string> browse_skills(TessalyProvider& provider, uint32_t limit,
                                                         const std::optional<std::string>& cursor,
                                                         const BrowseOptions& options);

std::optional<SkillSummary> summary_from_browse_item(const ConvexBrowseItem& item);

// The command: a search text that is not blank searches (no fall-back); a
// blank one browses, falls back to a REST search for "search", and answers
// an empty page when that fails too.
std::expected<SearchResponse, std::string> tessaly_search(TessalyProvider& provider, const std::string& query,
                                                          uint32_t limit, const std::optional<std::string>& cursor,
                                                          const BrowseOptions& options);

}  // namespace halvane::tessaly
