// Files and folders named relative to an open folder, never through a
// symbolic link at the name itself: what unpacking an archive needs to keep
// every write inside its target folder. A name may hold several components
// ("a/b"); links among the leading ones are followed, the last one never.
// Errors are the system's codes (os_error_text makes the text).
//
// Threads: any thread; the calls keep no state of their own (a descriptor
// shared between threads stays open while any of them uses it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "platform/files.hpp"

namespace halvane::platform {

enum class NodeKind { File, Folder, Link, Other };
struct NodeInfo {
    NodeKind kind = NodeKind::Other;
    uint64_t size = 0;  // a link's: the length of its target text
};

// Opens the folder at `path` (links on the way are followed).
std::expected<UniqueFd, int> open_folder(const std::string& path);
// Opens the folder `name` in `dir`; a link there is not followed (ELOOP or
// ENOTDIR).
std::expected<UniqueFd, int> open_folder_at(int dir, const std::string& name);
// Makes the folder `name` in `dir`: 0, or the error (EEXIST when the name is
// taken by anything).
int make_folder_at(int dir, const std::string& name, unsigned mode);
// What `name` in `dir` is, a link not followed.
std::expected<NodeInfo, int> node_at(int dir, const std::string& name);
// Removes the name `name` in `dir` (not a folder): 0 or the error.
int remove_at(int dir, const std::string& name);
// Creates the file `name` in `dir` for writing only; fails with EEXIST when
// anything holds the name, a link included.
std::expected<UniqueFd, int> create_file_at(int dir, const std::string& name, unsigned mode);
// Writes all of [bytes, bytes + size) at `offset`, going on after partial
// and interrupted writes: 0 or the error.
int write_all_at(int fd, const void* bytes, size_t size, uint64_t offset);
// Sets the file's length (a longer one reads as zeros): 0 or the error.
int set_length(int fd, uint64_t length);
// Makes `name` in `dir` a symbolic link holding `target`: 0 or the error.
int make_symlink_at(const std::string& target, int dir, const std::string& name);
// Gives the file `from` in `from_dir` the second name `name` in `dir` (a
// link at `from` is not followed): 0 or the error.
int make_hardlink_at(int from_dir, const std::string& from, int dir, const std::string& name);
// The target text of the symbolic link `name` in `dir`.
std::expected<std::string, int> read_link_at(int dir, const std::string& name);

// Opens the file at `path` for reading.
std::expected<UniqueFd, int> open_for_reading(const std::string& path);
// Which file an open descriptor reads, and its size.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::expected<FileIdentity, int> identify(int fd);
// One read of up to `size` bytes at `offset`: the bytes read (0 at the end).
std::expected<size_t, int> read_at(int fd, void* buffer, size_t size, uint64_t offset);

}  // namespace halvane::platform
