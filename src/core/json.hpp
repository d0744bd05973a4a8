// JSON helpers shared by every module.
//
// `Json` (sorted keys) is used for documents and for JSON assembled at run
// time; `OJson` keeps insertion order and is used for result records whose
// member order is fixed.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace halvane {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// The deepest nesting of arrays and objects accepted from outside input.
inline constexpr size_t kMaxJsonDepth = 512;

// Parses a whole document strictly: no byte-order mark, no comments, only
// white space after the value, no number beyond double range, no nesting
// deeper than kMaxJsonDepth. The error text names line and column.
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// parse_json_strict keeping the members of objects in document order.
std::expected<OJson, std::string> parse_json_strict_ordered(std::string_view text);

// Like parse_json_strict, and additionally refuses an object that holds the
// same key twice.
std::expected<Json, std::string> parse_json_no_duplicates(std::string_view text);

// The stored form of configuration files: two-space indentation, keys sorted
// byte by byte, non-ASCII written as itself, no newline at the end.
// Throws nlohmann::json::type_error on invalid UTF-8.
std::string to_stored_form(const Json& doc);
std::string to_stored_form(const OJson& doc);

// Compact form (no white space).
std::string to_compact(const OJson& doc);

// Strips the "[json.exception.xxx] " prefix from a library message.
std::string json_error_text(const std::exception& e);

}  // namespace halvane
