// Files and folders that are prepared under a unique name and then moved
// into place, so that a failure part-way never damages what was there.
//
// Threads: any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"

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

// Renames `from` to `to` in one step, never replacing anything at `to`
// (std::errc::file_exists then). Links are renamed, not followed.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

// A folder in which something is assembled before it is moved into place:
// <parent>/<prefix><random>, held under a lock for as long as this object
// lives. The lock ends with the process, however it ends, so a folder left
// by a killed run is told from one in use (remove_abandoned_stagings).
// Whatever is still at the folder's path when the object goes is removed.
class LockedStaging {
public:
    static std::expected<LockedStaging, std::string> create(const std::filesystem::path& parent,
                                                            std::string_view prefix);
    LockedStaging(LockedStaging&& other) noexcept = default;
    LockedStaging& operator=(LockedStaging&&) = delete;
    LockedStaging(const LockedStaging&) = delete;
    ~LockedStaging();

    const std::filesystem::path& path() const { return path_; }

private:
    LockedStaging(std::filesystem::path path, UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    UniqueFd lock_;  // the folder itself, locked
};

// Removes every folder <parent>/<prefix>* that no process holds locked: what
// killed runs left behind. Links and files of that name are left alone.
// Answers how many were removed.
size_t remove_abandoned_stagings(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace halvane::platform
