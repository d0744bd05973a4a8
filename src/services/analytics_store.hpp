// The local analytics queue: "pending.ndjson" in the "analytics" folder of
// the application folder, where the page parks the events it could not
// send. The commands treat its content as opaque bytes; an append is dropped
// (and still succeeds) once the file holds kMaxQueueBytes or more.
//
// Threads: any thread; the calls take turns under one in-process lock and wait only
// for the queue file (the commands are sync, on the quick lane).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/paths.hpp"

namespace halvane::analytics_store {

inline constexpr uint64_t kMaxQueueBytes = 2'097'152;

// The queue file's path; creates the "analytics" folder on every call.
std::expected<std::filesystem::path, std::string> store_path(const Paths& paths);

// analytics_store_append: `lines` written at the end exactly as received.
// Appends from concurrent callers never interleave.
std::expected<void, std::string> append(const Paths& paths, const std::string& lines);

// analytics_store_read_pending: the file as text, "" when missing; a line
// that is not valid UTF-8 (an append cut short) is left out and logged.
std::expected<std::string, std::string> read_pending(const Paths& paths);

// analytics_store_clear: deletes the file.
std::expected<void, std::string> clear(const Paths& paths);

}  // namespace halvane::analytics_store
