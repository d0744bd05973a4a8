// Removing folder trees without ever following a link: a link met anywhere
// (the target itself included) is removed as a link, its target untouched.
//
// Threads: any thread but the GTK main thread (a tree can be large).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace halvane::platform {

// Removes `path`: a link is unlinked, a folder is removed with everything
// in it. Anything else (a regular file, a device) is refused with "Not a
// directory". A missing path succeeds. Answers the first error met.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// Like remove_tree, but first gives the owner full rights on every folder
// below (links not followed), so read-only folders no longer block it.
std::expected<void, std::string> force_remove_tree(const std::filesystem::path& path);

// The sum of the sizes of everything below the folder, links counted with
// their own size and never followed. 0 when it cannot be listed.
uint64_t tree_size_bytes(const std::filesystem::path& path);

// Settles what removing `candidate` would actually delete: its parent
// folder with every link resolved, plus its own last name (never followed).
// Refused, with a reason, when the candidate is not absolute, names "." or
// "..", or the result is "/", `home` itself or a folder that holds `home`.
std::expected<std::filesystem::path, std::string> removal_target(const std::filesystem::path& candidate,
                                                                 const std::filesystem::path& home);

}  // namespace halvane::platform
