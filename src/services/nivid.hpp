// The machine identifier (from the outside machine-identity library, cached
// in the profile folder) and the distribution-channel identifier (from the
// machine part of the registry store).
//
// Threads: any thread; generate_nivid loads the identity library and writes the
// cache file (atomically), the rest read files or the registry store.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "platform/context.hpp"

namespace halvane::nivid {

inline constexpr uint32_t kDefaultUnionId = 1111;

// <profile folder>/.korvex/nivid, or nullopt without a profile folder.
std::optional<std::filesystem::path> cache_path(const Paths& paths);

// The cached identifier when the file holds exactly 32 hexadecimal digits
// (either case, surrounding white space allowed), answered as stored.
std::optional<std::string> get_cached_nivid(const Paths& paths);

// Each byte as two upper-case hexadecimal digits.
std::string encode_hex(const unsigned char* bytes, size_t size);

// Where the library is looked for: the program's folder first, then the
// configured one.
struct LibrarySearch {
    std::expected<std::filesystem::path, std::string> exe_dir;  // the program's folder, or the error text
    std::filesystem::path fallback_dir;
    static LibrarySearch real(const Settings& settings);
};

// The cached identifier, else one computed by the library (and cached).
std::expected<std::string, std::string> generate_nivid(const Paths& paths, const LibrarySearch& search);
std::expected<std::string, std::string> generate_nivid(const Context& ctx);

// The "union_id" value of the machine's SOFTWARE\Quollen\Halvane key when it
// reads as a number from 1 to 65535, else 1111.
uint32_t read_union_id(const Paths& paths);

}  // namespace halvane::nivid
