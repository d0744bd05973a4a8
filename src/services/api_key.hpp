// API-key verification: one minimal generation request to an AI provider,
// turned into one short text. Two dialects: the native generate-content API
// of the Gemini host (chosen by the GEMINI_API_HOST setting occurring in the
// base URL) and the OpenAI-compatible chat-completions API for every other
// base URL.
//
// Threads: any thread; verify_api_key waits for one HTTP request within its
// client's limits; the rest are pure functions.
#pragma once

#include <string>
#include <string_view>

#include <expected>

#include "core/settings.hpp"
#include "platform/context.hpp"

namespace halvane::api_key {

// Response bodies read beyond this are not kept.
inline constexpr size_t kMaxBodyBytes = 1u << 20;
// How much of the body an error text shows.
inline constexpr size_t kExcerptBytes = 200;

// `base_url` without its trailing "/" characters.
std::string normalise_base(std::string_view base_url);

// The native API base of a normalised Gemini base: "/openai" endings, then
// "/openai/" endings, removed.
std::string gemini_base(std::string_view normalised);

// True when the normalised base selects the Gemini dialect.
bool is_gemini(const Settings& settings, std::string_view normalised);

// verify_api_key: the success text, or the classified error text. The key
// never appears in a text it answers; a key holding a control character is
// refused before anything is sent.
std::expected<std::string, std::string> verify_api_key(const Context& ctx, const std::string& base_url,
                                                       const std::string& api_key, const std::string& model_id);

}  // namespace halvane::api_key
