// Files and folders that are prepared under a unique name and then moved
// into place, so that a failure part-way never damages what was there.
//
// Threads: any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvane::platform {

// Creates a new file <dir>/<stem>-<random><suffix> (never an existing one,
// mode 0600) holding `content`. A failure to create answers
// {false, text}; a failure to write answers {true, text} and removes the file.
struct UniqueFileError {
    bool created = false;
    std::string text;
};
std::expected<std::filesystem::path, UniqueFileError> write_unique_file(const std::filesystem::path& dir,
                                                                        std::string_view stem, std::string_view suffix,
                                                                        std::string_view content);

// Creates a new empty folder <parent>/<prefix><random> (mode 0755).
std::expected<std::filesystem::path, std::string> create_unique_dir(const std::filesystem::path& parent,
                                                                    std::string_view prefix);

// Puts the folder `staged` at `target` (same parent folder). An existing
// folder at `target` is exchanged with it in one step and then removed; a
// link there is removed (its target untouched). Anything else at `target`
// is refused. `cleared` tells whether the failure happened while taking the
// old entry away (nothing has changed at `target` then).
struct SwapError {
    bool cleared = false;
    std::string text;
};
std::expected<void, SwapError> replace_dir(const std::filesystem::path& staged, const std::filesystem::path& target);

}  // namespace halvane::platform
