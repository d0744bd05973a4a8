// Putting a folder on the user's PATH (the stored "Path" value of the current
// user's environment, and the running program's own PATH) and asking whether
// a folder is on it.
//
// Entry comparison: a stored entry is trimmed of white space, stripped of its
// trailing path separators and lower-cased (full Unicode rules); the folder
// looked for is lower-cased and stripped likewise, but not trimmed.
//
// Threads: any thread; writes of the stored value go through the registry store's
// lock, the program's PATH through its own; the text helpers are pure.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/context.hpp"

namespace halvane::user_path {

// Adds the folder (as given) to the stored user PATH and to the process PATH.
// true: added; false: already on the stored user PATH (nothing written).
// Emits one "deploy:log" line on success. Errors:
// "Failed to open registry HKCU\Environment: {}", "Failed to read registry PATH: {}",
// "Failed to write registry PATH: {}".
std::expected<bool, std::string> add_to_user_path(const Context& ctx, const std::string& dir);

// Checks that the folder exists ("Directory not found: {}"), canonicalises it
// (falling back to the text as given) and adds it with add_to_user_path.
std::expected<bool, std::string> ensure_path_env(const Context& ctx, const std::string& dir);

// Whether the stored user PATH holds the folder; any failure answers false.
bool is_dir_in_user_path(const Paths& paths, const std::filesystem::path& dir);

// Entry filter used when a folder is removed from the user PATH: true when
// the entry stays. `lowered_dir` is already lower-cased by the caller; empty
// entries and entries of only white space or separators are dropped.
bool path_entry_differs(std::string_view lowered_dir, std::string_view entry);

// The comparison forms: an entry (trimmed, trailing separators removed,
// lower-cased) and a folder looked for (lower-cased, trailing separators
// removed, not trimmed).
std::string normalize_entry(std::string_view entry);
std::string normalize_folder(std::string_view dir);

// Lower-cases UTF-8 text by the Unicode case mappings (invalid bytes kept).
std::string unicode_lower(std::string_view text);

}  // namespace halvane::user_path
