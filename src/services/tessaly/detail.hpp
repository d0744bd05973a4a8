// One skill's detail record and its SKILL.md readme from the registry.
//
// Threads: any thread; each call waits for registry requests (with the
// provider's retries on its clock).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "services/tessaly/provider.hpp"
#include "services/tessaly/records.hpp"

namespace halvane::tessaly {

std::expected<SkillDetail, std::string> get_skill_detail(TessalyProvider& provider, const std::string& slug);

// The readme decoded by its declared character set (UTF-8 by default), its
// front matter removed.
std::expected<std::string, std::string> get_skill_readme(TessalyProvider& provider, const std::string& slug);

// Removes a leading "---" ... "\n---" block and the line feeds after it;
// any other text comes back unchanged.
std::string strip_front_matter(std::string_view text);

}  // namespace halvane::tessaly
