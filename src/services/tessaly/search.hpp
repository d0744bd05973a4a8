// Skill search (the registry's REST search) and browsing (one catalogue
// query to the registry backend, with a REST fall-back and, failing that,
// an empty page).
//
// Threads: any thread; each call waits for registry requests (with the
// provider's retries on its clock); the request and record helpers are pure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/command.hpp"
#include "services/tessaly/provider.hpp"
#include "services/tessaly/records.hpp"

namespace halvane::tessaly {

inline constexpr uint32_t kDefaultPageSize = 24;

enum class SortField { Downloads, Stars, UpdatedAt };

constexpr auto wire_texts(SortField) {
    return std::array{std::pair{SortField::Downloads, std::string_view("downloads")},
                      std::pair{SortField::Stars, std::string_view("stars")},
                      std::pair{SortField::UpdatedAt, std::string_view("updatedAt")}};
}

// The page's browse options: every member may be left out (its default
// holds), none may be null; other keys are ignored.
struct BrowseOptions {
    SortField sort = SortField::Downloads;
    bool highlightedOnly = false;
    bool nonSuspiciousOnly = false;
    static constexpr std::string_view record_name = "BrowseOptions";
    static constexpr auto fields() {
        return std::tuple{field_or_default("sort", &BrowseOptions::sort),
                          field_or_default("highlightedOnly", &BrowseOptions::highlightedOnly),
                          field_or_default("nonSuspiciousOnly", &BrowseOptions::nonSuspiciousOnly)};
    }
};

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
